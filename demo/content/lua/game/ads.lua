-- Rewarded ads through the services hub: once an ad has loaded, show it, and
-- print what the hub hands over on the frames after: the revenue the show
-- reported and how it ended (the reward status).
local ads = {}

local statusNames = {}
for name, value in pairs(Host.RVShowStatus) do statusNames[value] = name end

function ads.Run()
  local hub = Host.SDKManager.Instance
  local started = false
  hub.LuaOnAdReady:Add(function(_, e)
    print("[Demo] ad ready: " .. tostring(e.Ready) .. " (" .. hub.adManager:GetLoadedNetwork() .. ")")
    if e.Ready and not started then
      started = hub.adManager:ShowRV()
      print("[Demo] ad show started: " .. tostring(started) .. " at frame " .. Host.Time.frameCount)
    end
  end)
  hub.LuaOnAdEarned:Add(function(_, e)
    print(string.format("[Demo] ad revenue %.3f %s from %s", e.revenue, e.currency, e.network))
  end)
  hub.LuaOnAdClose:Add(function(_, e)
    print("[Demo] ad closed: reward " .. (statusNames[e.Reward] or "?") .. " (" .. e.Reward .. ") at frame "
      .. Host.Time.frameCount)
  end)
  print("[Demo] waiting for a rewarded ad (device: " .. Host.PlatformInterface.Instance:GetOSName() .. ")")
end

return ads
