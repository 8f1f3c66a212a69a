-- The sample game's entry module: defines the shell's entry points, follows the deferred
-- downloads, and ends once they are done (or after a while).
local Log = require 'Core.Log'
local Settings = require 'Config.Settings'
local Net = require 'Game.Net'
require 'Game.SceneObjects'
require 'Game.Bridges'
require 'Game.Screen'

Game = Game or {}

local elapsed = 0
local frames = 0
local fixedSteps = 0
local lastReport = 0

function Update(dt, unscaledDt)
  elapsed = elapsed + unscaledDt
  frames = frames + 1
  if elapsed - lastReport >= 1 then
    lastReport = elapsed
    Log.info(string.format("running %.1f s, %d frames, %d physics steps", elapsed, frames, fixedSteps))
  end
  local waitingForDownloads = Game.laterStarted and not Game.laterDone and elapsed < 60
  if elapsed >= Settings.runSeconds and not waitingForDownloads and not Game.quitting then
    Game.quitting = true
    Log.info("the sample game is done; quitting")
    Game.Quit()
  end
end

function LateUpdate() end

function FixedUpdate(step)
  fixedSteps = fixedSteps + 1
end

function Game.ClickEffect() Log.info("tap") end
function Game.ResetClickEffect() Log.info("release") end
function Game.OnLowMemory() Log.info("low memory: dropping caches") end

function Game.Quit()
  if Application and Application.Quit then
    Application.Quit()
  else
    os.exit(0)
  end
end

local lastShare = -1

function GDispatchNotify(event, ...)
  if event == "GAME_LaterUpdate_Progress" then
    local done, total, speed = ...
    Game.laterStarted = true
    local share = total > 0 and math.floor(done * 4 / total) or 0
    if share ~= lastShare then
      lastShare = share
      Log.info(string.format("GAME_LaterUpdate_Progress: %d of %d bytes, %.0f KB/s", done, total, speed / 1024))
    end
  elseif event == "GAME_LaterUpdate_Complete" then
    Game.laterDone = true
    Log.info("GAME_LaterUpdate_Complete: the deferred downloads are installed")
  else
    Log.info("notify " .. tostring(event) .. " " .. table.concat({...}, ", "))
  end
end

Net.Connect(EnvConfig.Instance.otherParam)

local json = require 'rapidjson'
Log.info("sample game started with " .. json.encode({ version = Settings.version, families = { "Game", "Core", "Config" } }))
require 'Game.Audio'
require 'Game.Render'
require 'Game.Lists'
return Game
