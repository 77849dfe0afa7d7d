-- Content through the asset loader: a sprite shown in an image, and a coin
-- template instantiated through the object pool, recycled and taken back.
local pool = {}

local coin = Host.ResConfig()
coin.shortName = "coin"
coin.fileKey = "Assets/Prefabs/Demo/Coin.prefab"
coin.assetReference = "Assets/Prefabs/Demo/Coin.prefab"

local function ShowSprite()
  Host.AddressableLoader.LoadSprite("Assets/Art/Demo/coin.png", nil, function(sprite)
    if not sprite then
      print("[Demo] the coin sprite is missing")
      return
    end
    local image = Host.SceneObject.New("CoinIcon"):AddComponent("Image")
    image.sprite = sprite
    -- The loader gives the sprite back to the catalog once the image is gone.
    Host.AddressableLoader.TrackSprite(image)
    print("[Demo] sprite " .. sprite.texture.width .. "x" .. sprite.texture.height .. " shown through the asset loader")
  end)
end

local function CycleThroughPool()
  local objects = Host.SceneObjectPool.Instance
  objects.recycleEnabled = true
  objects:LoadPrefab(coin, nil, Host.Vector3(0, 0, 0), function(first)
    if not first then
      print("[Demo] the coin template is missing")
      return
    end
    print("[Demo] template " .. first.name .. " instantiated by the asset loader")
    objects:Recycle(first)
    objects:LoadPrefab(coin, nil, Host.Vector3(0, 20, 0), function(again)
      print("[Demo] the pool gave back the same coin: " .. tostring(again == first))
    end)
  end)
end

function pool.Run()
  ShowSprite()
  CycleThroughPool()
end

return pool
