-- The demo game's entry script.
local rules = require("game.rules")
local screens = require("game.screens")

function Start()
  print("[Demo] game started: " .. rules.Describe())
  screens.Show("title")
end
