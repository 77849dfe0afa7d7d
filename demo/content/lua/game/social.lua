-- Sign-in and analytics through the services hub: sign in with the social
-- stand-in, greet the player by the profile name the hub hands over on a
-- later frame, and log an analytics event (recorded in the data folder's
-- sdk/analytics.log). The access token stays with the game, never printed.
local social = {}

function social.Run()
  local hub = Host.SDKManager.Instance
  local analytics = Host.AnalyticsManager.Instance
  hub.LuaOnLogin:Add(function(_, e)
    print("[Demo] signed in: " .. tostring(e.Result) .. " as " .. e.Name .. " (" .. e.Log:match("^%S+ %S+") .. ")")
    if e.Result then
      analytics:SetUserId(e.UserId)
      analytics:LogEvent("demo_signed_in", "frame", Host.Time.frameCount)
      print("[Demo] analytics event logged: demo_signed_in")
    end
  end)
  analytics:LogEvent("demo_started")
  Host.SocialLoginManager.Instance:Login(false)
  print("[Demo] signing in through the social stand-in")
end

return social
