-- The demo game's main module.
local rules = require("game.rules")
local screens = require("game.screens")

local main = {}

function main.Start()
  print("[Demo] game started: " .. rules.Describe())
  print("[Demo] json: " .. json.encode({ shop = "open", customers = 3 }))
  screens.Show("title")
end

function main.LateUpdate(frames) end

-- Script components: each type name is a module under "components".
function main.CreateComponent(sceneObject, typeName)
  local ok, class = pcall(require, "components." .. typeName)
  if not ok then
    print("[Demo] no component type " .. typeName .. ": " .. tostring(class))
    return nil
  end
  return class.New(sceneObject)
end

function main.HostCall(scriptName, funcName, argv)
  local module = require(scriptName)
  local f = module[funcName]
  if f then return f(table.unpack(argv or {})) end
end

return main
