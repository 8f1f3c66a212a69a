-- The sample game's entry module: defines the shell's entry points and ends after a while.
local Log = require 'Core.Log'
local Settings = require 'Config.Settings'
local Net = require 'Game.Net'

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
  if elapsed >= Settings.runSeconds and not Game.quitting then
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

function GDispatchNotify(event, ...)
  Log.info("notify " .. tostring(event) .. " " .. table.concat({...}, ", "))
end

Net.Connect(EnvConfig.Instance.otherParam)

local json = require 'rapidjson'
Log.info("sample game started with " .. json.encode({ version = Settings.version, families = { "Game", "Core", "Config" } }))
return Game
