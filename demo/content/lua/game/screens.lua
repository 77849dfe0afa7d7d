local screens = {}

function screens.Show(name)
  print("[Demo] screen " .. name)
end

return screens
