-- The demo's entry script (LuaEntry): the host runs it once, then calls the
-- globals it defines. Game modules come through require and the script map.
local main = require("main")

local frames = 0
local seconds = 0

function Awake()
  print("[Demo] Awake: entry script running on " .. _VERSION)
  main.Start()
end

function LuaUpdate(dt)
  frames = frames + 1
end

function LuaFixedUpdate() end

function LuaLateUpdate()
  main.LateUpdate(frames)
end

function LuaDestroy()
  print("[Demo] LuaDestroy after " .. frames .. " frames")
end

function LuaOnApplicationFocus(focused) end

function LuaOnApplicationPause(paused)
  if paused then print("[Demo] paused") end
end

function CreateLuaComponentByName(sceneObject, typeName)
  return main.CreateComponent(sceneObject, typeName)
end

function HostCallLuaMethod(scriptName, funcName, argv)
  return main.HostCall(scriptName, funcName, argv)
end
