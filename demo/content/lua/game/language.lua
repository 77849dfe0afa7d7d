-- The demo's language switch: with TEMBRA_DEMO_LANGUAGE set to a language
-- name ("DE", "JA", ...) other than the one running, the game changes the
-- player's choice and restarts in it; the next screen shows its texts.
local language = {}

function language.Report()
  local model = Host.LocalizationModel.Instance
  local label = Host.SceneObject.Find("Welcome"):GetComponent(Host.Text)
  print("[Demo] welcome (" .. model:GetCurLanguageInString() .. ", " .. label.fontSize .. " pt): " .. label.text)
end

function language.SwitchIfAsked()
  local wanted = os.getenv("TEMBRA_DEMO_LANGUAGE")
  local model = Host.LocalizationModel.Instance
  if wanted == nil or wanted == "" or wanted == model:GetCurLanguageInString() then return false end
  print("[Demo] switching language " .. model:GetCurLanguageInString() .. " -> " .. wanted)
  model:ChangeLanguageWithString(wanted)
  Host.ApplicationManager.Instance:LocalizationRestart()
  return true
end

return language
