-- The demo's news, delivered from the content hosts; the packaged build's copy.
local news = {}
function news.Text() return "content version 1 (packaged)" end
return news
