-- The sample game's conversation with the game server: log in, echo, ask for pushes.
local Log = require 'Core.Log'

local Net = {}
local LOGIN, ECHO, PUSH_REQUEST, NOTICE, PUSH = 1001, 1002, 1003, 2001, 2002

Network = Network or {}
Net.pushes = 0
Net.replies = 0

function Network.OnConnect(id, body, err)
  Log.info("connected to the game server")
  NetManager.Instance:SendMessage(LOGIN, "sample-player")
end

function Network.OnDisconnect(id, body, err)
  Log.info("disconnected from the game server (error " .. tostring(err) .. ")")
end

function Network.OnSocket(id, body, err)
  Net.replies = Net.replies + 1
  if id == LOGIN then
    Log.info("login answer: " .. tostring(body) .. " (error " .. err .. ")")
    NetManager.Instance:SendMessage(ECHO, "hello from the sample game")
  elseif id == ECHO then
    Log.info("echo: " .. tostring(body))
    NetManager.Instance:SendMessage(PUSH_REQUEST, string.pack("<i4", 3))
  elseif id == NOTICE then
    Log.info("notice: " .. tostring(body))
  elseif id == PUSH then
    Net.pushes = Net.pushes + 1
    if Net.pushes == 3 then Log.info("received 3 pushes") end
  end
end

function Net.Connect(address)
  local host, port = string.match(address or "", "^([^:]+):(%d+)$")
  if not host then
    Log.info("no game server address given; playing offline")
    return
  end
  Log.info("connecting to " .. host .. ":" .. port)
  NetManager.Instance:SendConnect(host, tonumber(port))
end

return Net
