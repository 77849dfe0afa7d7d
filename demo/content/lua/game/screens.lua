-- Screens are scene objects built from templates, driven by script components.
local screens = {}

function screens.Show(name)
  print("[Demo] screen " .. name)
  local template = json.encode({
    name = "Screen_" .. name,
    components = {
      { type = "Text", fields = { text = "" } },
      { type = "LuaComponent", fields = {
          m_type = "TitleScreen",
          m_objectReference = { { name = "label", value = { ref = 1, component = "Text" } } },
          m_strings = { { name = "title", value = "Tembra Shop" } } } },
    },
    id = 1,
  })
  return Host.SceneManager.InstantiateJson(template, nil)
end

return screens
