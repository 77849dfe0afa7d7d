-- The title screen: a script component with a wired label and title string,
-- on a button whose clicks it counts.
local TitleScreen = {}
TitleScreen.__index = TitleScreen

function TitleScreen.New(sceneObject)
  return setmetatable({ sceneObject = sceneObject, seconds = 0, clicks = 0 }, TitleScreen)
end

function TitleScreen:Awake()
  self.label.text = self.title
  print("[Demo] TitleScreen Awake on " .. self.sceneObject.name .. ": " .. self.label.text)
  local trigger = self.sceneObject:GetComponent(Host.LuaEventTrigger)
  if trigger then
    trigger.OnLuaPointerClick = function(event) self:OnClick(event) end
  end
end

function TitleScreen:OnClick(event)
  self.clicks = self.clicks + 1
  print("[Demo] title button clicked (" .. self.clicks .. ") by pointer " .. event.pointerId)
end

function TitleScreen:Start() end

function TitleScreen:UpdatePerSecond()
  self.seconds = self.seconds + 1
  self.label.text = self.title .. " " .. self.seconds .. "s"
  if self.seconds == 2 then print("[Demo] TitleScreen label: " .. self.label.text) end
end

function TitleScreen:OnDestroy()
  print("[Demo] TitleScreen OnDestroy")
end

return TitleScreen
