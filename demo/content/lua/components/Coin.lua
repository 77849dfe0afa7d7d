-- A coin from the object pool: it hears when it goes into the pool and when
-- it comes back out.
local Coin = {}
Coin.__index = Coin

function Coin.New(sceneObject)
  return setmetatable({ sceneObject = sceneObject, uses = 1 }, Coin)
end

function Coin:OnDestroy()
  print("[Demo] coin " .. self.uses .. " goes into the pool")
end

function Coin:ReinitFromPool()
  self.uses = self.uses + 1
  print("[Demo] coin back from the pool for use " .. self.uses)
end

return Coin
