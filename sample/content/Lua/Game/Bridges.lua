-- The sample game's side of the platform bridges: on a channel with a publisher SDK it logs in
-- through SDKManager and takes the answer in SDKInterface.OnMessage; after the login answer a
-- deliberate script error shows the way such errors reach the crash-report service.
local Log = require 'Core.Log'
local json = require 'rapidjson'

SDKInterface = SDKInterface or {}

function SDKInterface.OnMessage(msg)
  Log.info("SDKInterface.OnMessage: " .. msg)
  local answer = json.decode(msg)
  if type(answer) == "table" and answer.event == "login" then
    BuglyManager.Instance:SetUserId(tostring(answer.uid))
    error("deliberate script error after the SDK login (it becomes a crash report)")
  end
end

if not EnvConfig.Instance.isNoSDK then
  Log.info("channel " .. EnvConfig.Instance.channel .. ": logging in through the publisher SDK")
  local ok, err = pcall(SDKManager.Login)
  if not ok then
    Log.info("the SDK login failed: " .. tostring(err))
  end
end
