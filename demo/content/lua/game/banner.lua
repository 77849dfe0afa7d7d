-- An image from a web address that the game's server names (/api/banner):
-- LoadUrlImage downloads it on the first run and keeps it in the CDN folder,
-- and later runs show it from there without asking the server again.
local banner = {}

local Succeeded = Host.NetLib.ResultCode.Succeeded

local function ServiceBase()
  return (Host.NetLibManager.GetCheckHotfixUrl():gsub("/api/checkupdate$", ""))
end

-- The file LoadUrlImage keeps an address's image in.
local function CacheFile(url)
  return Host.PathHelper.GetCdnPath() .. "URLImage/" .. Host.EncryptionHandler.GetMD5(url) .. ".png"
end

local function Show(url)
  local file = io.open(CacheFile(url), "rb")
  local from = file and "the disk cache" or "the server"
  if file then file:close() end
  local image = Host.SceneObject.New("Banner"):AddComponent("Image")
  Host.LoadUrlImage.Instance:LoadSprite(url, function(ok, sprite, status)
    if not ok then
      print("[Demo] banner image failed with status " .. status)
      return
    end
    image.sprite = sprite
    print("[Demo] banner image " .. sprite.texture.width .. "x" .. sprite.texture.height .. " shown, from " .. from)
  end, true)
end

function banner.Run()
  local gateway = Host.NetLibManager.Instance
  if not gateway then return end
  local req = gateway:CreateHttpRequest(ServiceBase() .. "/api/banner", "GET", 5000)
  req:SetCallback(function(resp)
    if resp.Rcode ~= Succeeded then
      print("[Demo] banner address failed: " .. resp.ErrorMsg)
      return true
    end
    Show(json.decode(resp:GetBody()).url)
    return true
  end)
  req:Send()
end

return banner
