-- Talking to the game's servers through the gateway: sign in, send a signed
-- request on the business-logic service, and a signed datagram on its
-- datagram service. The answers arrive in later frames, in the callbacks.
local net = {}

local Succeeded = Host.NetLib.ResultCode.Succeeded

-- The business-logic service's virtual address ("http://bl.…").
local function ServiceBase()
  return (Host.NetLibManager.GetCheckHotfixUrl():gsub("/api/checkupdate$", ""))
end

local function SendSigned(gateway, account)
  local req = gateway:CreateHttpRequest(ServiceBase() .. "/api/signed?demo=1", "POST", 5000)
  req:SetHeader("Content-Type", "application/json")
  local writer = gateway:CreateHttpWriter(req, 256)
  writer:write(json.encode({ item = "apple", count = 3 }))
  gateway:ReleaseHttpWriter(writer)
  req:SetCallback(function(resp)
    print("[Demo] signed request answered " .. resp.Status .. ": " .. resp:GetBody())
    return true
  end)
  Host.NetLibManager.HttpSignature(req, "X-Sign", os.time(), account.secret, account.id, "")
  req:Send()
end

local function SendDatagram(gateway, account)
  local url = ServiceBase():gsub("^http://", "udp://")
  local req = gateway:CreateUdpRequest(url, 3000)
  local writer = gateway:CreateUdpWriter(req)
  writer:writeMessageId(req.MessageId)
  writer:write("ping")
  gateway:ReleaseUdpWriter(writer)
  Host.NetLibManager.UdpSignature(req, account.secret)
  req:SetCallback(function(resp)
    if resp.Rcode ~= Succeeded then
      print("[Demo] datagram failed: " .. resp.ErrorMsg)
      return true
    end
    local reader = gateway:CreateUdpReader(resp)
    local id = reader:readMessageId()
    local answer = reader:read(reader:getLeftBytes())
    gateway:ReleaseUdpReader(reader)
    print("[Demo] datagram " .. id .. " answered: " .. answer:sub(1, 9))
    return true
  end)
  req:Send()
end

function net.Run()
  local gateway = Host.NetLibManager.Instance
  if not gateway then
    print("[Demo] no gateway in the start scene")
    return
  end
  local login = gateway:CreateHttpRequest(ServiceBase() .. "/api/login", "GET", 5000)
  login:SetCallback(function(resp)
    if resp.Rcode ~= Succeeded then
      print("[Demo] sign-in failed: " .. resp.ErrorMsg)
      return true
    end
    local account = json.decode(resp:GetBody())
    print("[Demo] signed in as account " .. account.id)
    SendSigned(gateway, account)
    SendDatagram(gateway, account)
    return true
  end)
  login:Send()
end

return net
