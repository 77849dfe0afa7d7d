-- The title screen: a script component with a wired label and title string.
local TitleScreen = {}
TitleScreen.__index = TitleScreen

function TitleScreen.New(sceneObject)
  return setmetatable({ sceneObject = sceneObject, seconds = 0 }, TitleScreen)
end

function TitleScreen:Awake()
  self.label.text = self.title
  print("[Demo] TitleScreen Awake on " .. self.sceneObject.name .. ": " .. self.label.text)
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
