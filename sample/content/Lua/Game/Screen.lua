-- The sample game's interface screen: Chinese and Latin text (outlined, with a gradient), a picture
-- loaded by name, a button that reacts to taps and a list that scrolls under drags. The demo
-- taps and drags it through an input script and captures the screen.
local Log = require 'Core.Log'

local Screen = {}

local request = Assets.LoadAsset("Assets/UI/Prefab/Demo/DemoScreen.prefab", "GameObject")
if request == nil or request.asset == nil then
  Log.info("demo screen: the layout is missing")
  return Screen
end
local screen = GameObject.Instantiate(request.asset)
local root = screen.transform
Screen.object = screen

root:Find("badge"):GetComponent("ImageEx"):SetTexture("demo_badge")

local label = root:Find("tapButton/label"):GetComponent("Text")
local status = root:Find("status"):GetComponent("Text")
local taps = 0
local function ShowTaps()
  label.text = "已点击 · Tapped " .. taps
  status.text = "按钮收到点击 " .. taps .. " 次\nThe button heard " .. taps .. " tap(s)."
end
root:Find("tapButton"):GetComponent("Button"):AddListener(function()
  taps = taps + 1
  ShowTaps()
  Log.info("demo screen: the button was tapped (" .. taps .. ")")
end)

local lastShown = -1
root:Find("list"):GetComponent("ScrollRect"):AddValueChangedListener(function(x, y)
  local tenth = math.floor((1 - y) * 10 + 0.5)
  if tenth ~= lastShown then
    lastShown = tenth
    Log.info(string.format("demo screen: the list scrolled to %.0f%%", (1 - y) * 100))
  end
end)

function Screen.Taps()
  return taps
end

-- Reloaded while the game runs (moonport run --watch): this chunk has built a fresh screen from
-- the layout; the old one goes, and the taps counted so far carry over.
function Screen.OnReload(previous)
  if previous and previous.object then
    screen:SetActive(previous.object.activeSelf)
    GameObject.Destroy(previous.object)
  end
  if previous and previous.Taps and previous.Taps() > 0 then
    taps = previous.Taps()
    ShowTaps()
  end
end

Log.info("demo screen: shown")
return Screen
