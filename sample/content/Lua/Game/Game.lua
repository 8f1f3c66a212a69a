-- The sample game's entry module: defines the shell's entry points and follows the deferred
-- downloads. Run by hand it goes on until the run's frame bound (--frames) or its window closes;
-- with MOONPORT_SAMPLE_QUIT=1 (the demo, the tests) it ends by itself after Settings.runSeconds,
-- once its deferred downloads are in.
local Log = require 'Core.Log'
local Settings = require 'Config.Settings'
local Net = require 'Game.Net'
require 'Game.SceneObjects'
require 'Game.Bridges'
require 'Game.Screen'

Game = Game or {}
Game.quitsByItself = os.getenv("MOONPORT_SAMPLE_QUIT") == "1"

-- The frame's work. The global Update only calls it, so when this module is reloaded while the
-- game runs (moonport run --watch) the new Tick takes over and the modules that wrap Update keep
-- their wrappers. The counters live in Game, so a reload carries them over.
function Game.Tick(dt, unscaledDt)
  Game.elapsed = (Game.elapsed or 0) + unscaledDt
  Game.frames = (Game.frames or 0) + 1
  if Game.elapsed - (Game.lastReport or 0) >= 1 then
    Game.lastReport = Game.elapsed
    Log.info(string.format("running %.1f s, %d frames, %d physics steps", Game.elapsed, Game.frames,
                           Game.fixedSteps or 0))
  end
  local waitingForDownloads = Game.laterStarted and not Game.laterDone and Game.elapsed < 60
  if Game.quitsByItself and Game.elapsed >= Settings.runSeconds and not waitingForDownloads and
      not Game.quitting then
    Game.quitting = true
    Log.info("the sample game is done; quitting")
    Game.Quit()
  end
end

if not Game.started then
  function Update(dt, unscaledDt)
    Game.Tick(dt, unscaledDt)
  end
end

function LateUpdate() end

function FixedUpdate(step)
  Game.fixedSteps = (Game.fixedSteps or 0) + 1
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

if not Game.started then
  Game.started = true
  Net.Connect(EnvConfig.Instance.otherParam)
  local json = require 'rapidjson'
  Log.info("sample game started with " .. json.encode({ version = Settings.version, families = { "Game", "Core", "Config" } }))
end
require 'Game.Audio'
require 'Game.Render'
require 'Game.Lists'
return Game
