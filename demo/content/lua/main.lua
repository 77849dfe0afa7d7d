-- The demo game's main module: shows the host at work through Host.
local rules = require("game.rules")
local screens = require("game.screens")
local storage = require("game.storage")
local net = require("game.net")
local ads = require("game.ads")
local social = require("game.social")
local language = require("game.language")
local pool = require("game.pool")
local banner = require("game.banner")

local main = {}
local frames = 0
local ticks = 0

local function OnSecond()
  ticks = ticks + 1
  if ticks <= 3 then print("[Demo] per-second tick " .. ticks .. " after " .. frames .. " frames") end
  if ticks == 1 then
    language.Report()
    language.SwitchIfAsked()
  end
end

local function OnFrame(dt)
  frames = frames + 1
  -- Escape on a desktop, the back button on a phone.
  if Host.Input.GetKeyDown(Host.KeyCode.Escape) then print("[Demo] back key") end
end

function main.Start()
  print("[Demo] game started: " .. rules.Describe())
  -- The title in the language the game runs in (the system's, or the player's choice).
  local language = Host.LocalizationModel.Instance:GetCurLanguageInString()
  print("[Demo] title (" .. language .. "): " .. Host.GameTextModel.Instance:GetText("demo_title"))
  -- The news module comes from the delivery hosts; without them it may be missing.
  local hasNews, news = pcall(require, "game.news")
  print("[Demo] news: " .. (hasNews and news.Text() or "not downloaded"))
  print("[Demo] json: " .. json.encode({ shop = "open", customers = 3 }))
  local host = Host.LuaManager.Instance
  host:RegisterUpdate(OnFrame)
  host:RegisterUpdatePerSecond(OnSecond)

  -- A scene object of the initial scene, found and changed.
  local info = Host.SceneObject.Find("DebugInfo")
  local label = info:GetComponent(Host.Text)
  info:GetComponent(Host.DebugInfo):SetInfo("demo " .. Host.ProjectConfig.CLIENT_CODE_VERSION)
  info.transform.localPosition = Host.Vector3(0, -100, 0)
  print("[Demo] DebugInfo label now: " .. label.text .. " at y=" .. info.transform.localPosition.y)

  -- The loading background sits behind the window, blurred by the camera's blur pass.
  Host.Shader.SetGlobalFloat("_G_BLUR_SIZE_FACTOR", 1)
  screens.Show("title")
  storage.Run()
  net.Run()
  ads.Run()
  social.Run()
  pool.Run()
  banner.Run()
end

function main.LateUpdate(frameCount) end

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
