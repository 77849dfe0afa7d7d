-- The demo's news, delivered from the content hosts: the newer version that
-- the dev server offers, so a run shows it was downloaded and used.
local news = {}
function news.Text() return "content version 2, downloaded from the delivery hosts" end
return news
