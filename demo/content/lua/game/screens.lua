-- Screens are scene objects built from templates, driven by script components.
-- The title screen is a button on the UI canvas: its label counts the seconds,
-- and a click (or tap) on it is reported.
local screens = {}

function screens.Show(name)
  print("[Demo] screen " .. name)
  local template = json.encode({
    name = "Screen_" .. name,
    position = { 0, -420, 0 },
    components = {
      { type = "RectTransform", fields = { sizeDelta = { 520, 140 } } },
      { type = "Image", fields = { color = { 0.1, 0.42, 0.3, 1 } } },
      { type = "LuaEventTrigger" },
      { type = "LuaComponent", fields = {
          m_type = "TitleScreen",
          m_objectReference = { { name = "label", value = { ref = 2, component = "Text" } } },
          m_strings = { { name = "title", value = "Tembra Shop" } } } },
    },
    children = { {
      id = 2,
      name = "Label",
      components = {
        { type = "RectTransform", fields = { sizeDelta = { 520, 140 } } },
        { type = "Text", fields = { text = "", fontSize = 48, alignment = 4, color = { 1, 0.86, 0.35, 1 } } },
      },
    } },
    id = 1,
  })
  local root = Host.SceneObject.Find("UIRoot")
  return Host.SceneManager.InstantiateJson(template, root and root.transform or nil)
end

return screens
