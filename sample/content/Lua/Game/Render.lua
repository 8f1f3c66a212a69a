-- The sample game's pictures, in the game's first frames: a small 3D scene with a light whose lens
-- flares fade while a cube passes in front of it, then a pop-up window over the blurred screen
-- (BlurImg). The interface screen is put aside meanwhile and comes back when the show ends; its
-- canvas is drawn by the interface camera ("UIRoot"), so a while later the same pop-up opens over
-- the interface screen, which is seen blurred behind it.
local Log = require 'Core.Log'

local Render = {}

local request = Assets.LoadAsset('Assets/Render/Prefab/RenderDemo.prefab', 'GameObject')
if not request or not request.asset then
  Log.info("no render demo in the content")
  return Render
end
local root = GameObject.Instantiate(request.asset)
local occluder = root:FindChild('Occluder')
local uiRoot = root:FindChild('UIRoot')
local popup = root:FindChild('UIRoot/Popup')
local blur = popup:GetComponent('BlurImg')
local screen = GameObject.Find('DemoScreen')
if screen then screen:SetActive(false) end

-- By frame, from frame 50 of the run (or the game's first frame, if it starts later): the cube
-- crosses the line to the light in frames 5 to 9 (the flares fade out, stay out while it covers the
-- light, and come back), the pop-up shows from frame 14; the show ends at frame 74 of the run at the latest, before the interface screen's
-- own scripted taps and captures. Until frame 50 the cube waits beside the light, so the show falls
-- on the same frames of the run however many frames the start-up and the update took (the demo's
-- captures rely on it). The pop-up over the interface screen is open in frames 100 to 129 of the run.
local SHOW_START = 50
local first = math.max(Time.frameCount, SHOW_START)
local last = math.max(first + 16, 74)
local OVER_SCREEN_OPEN, OVER_SCREEN_CLOSE = 100, 130
local stage = "show"
local opened = false

-- The 3D scene goes; the interface camera (with the pop-up, closed) stays for the interface.
local function EndShow(why)
  blur:ShowBlur(false, false)
  popup:SetActive(false)
  for i = root.childCount - 1, 0, -1 do
    local child = root:GetChild(i)
    if child ~= uiRoot then child:SetActive(false) end
  end
  if screen then screen:SetActive(true) end
  Log.info(why)
end

-- The screen a run is for (the demo gives each of its runs its own): unset, the show and then
-- the interface screen; "interface", the interface screen from the first frame, with the pop-up
-- over it in frames 100 to 129; "lists", the list screen's run, without the show or the pop-up.
local mode = os.getenv("MOONPORT_SAMPLE_SCREEN")
if mode == "interface" or mode == "lists" then
  EndShow("render: no show in this run (MOONPORT_SAMPLE_SCREEN=" .. mode .. ")")
  stage = mode == "interface" and "screen" or "done"
end

local update = Update
function Update(dt, unscaledDt)
  update(dt, unscaledDt)
  local frame = math.max(Time.frameCount - first, 0)
  if stage == "show" then
    local p = occluder.transform.position
    occluder.transform.position = Vector3.New(math.min(-1 + 0.375 * frame, 8), p.y, p.z)
    if frame >= 14 and not opened then
      opened = true
      popup:SetActive(true)
      blur:ShowBlur(true, false)
      Log.info("render: pop-up open over the blurred screen (BlurImg.canShot = " .. tostring(BlurImg.canShot) .. ")")
    elseif Time.frameCount >= last then
      EndShow("render: the show is over; back to the interface screen")
      stage = "screen"
    end
  elseif stage == "screen" and Time.frameCount >= OVER_SCREEN_OPEN and screen and screen.activeInHierarchy then
    popup:SetActive(true)
    blur:ShowBlur(true, false)
    stage = "over screen"
    Log.info("render: pop-up open over the interface screen, which is blurred behind it")
  elseif stage == "over screen" and Time.frameCount >= OVER_SCREEN_CLOSE then
    popup:SetActive(false)
    blur:ShowBlur(false, false)
    stage = "done"
    Log.info("render: the pop-up over the interface screen is closed")
  end
end

if stage == "show" then
  Log.info("render: a light with lens flares; the pop-up opens at frame " .. (first + 14))
end
return Render
