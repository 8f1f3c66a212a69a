-- The sample game's pictures, in the game's first frames: a small 3D scene with a light whose lens
-- flares fade while a cube passes in front of it, then a pop-up window over the blurred screen
-- (BlurImg). The interface screen is put aside meanwhile and comes back when the show ends.
local Log = require 'Core.Log'

local Render = {}

local request = Assets.LoadAsset('Assets/Render/Prefab/RenderDemo.prefab', 'GameObject')
if not request or not request.asset then
  Log.info("no render demo in the content")
  return Render
end
local root = GameObject.Instantiate(request.asset)
local occluder = root:FindChild('Occluder')
local popup = root:FindChild('UIRoot/Popup')
local screen = GameObject.Find('DemoScreen')
if screen then screen:SetActive(false) end

-- By frame, from the game's first frame: the cube crosses the line to the light in frames 2 to
-- 6 (the flares fade out and back), the pop-up shows from frame 9; the show ends at frame 74 of
-- the run at the latest, before the interface screen's own scripted taps and captures.
local first = Time.frameCount
local last = math.max(first + 16, 74)
local opened = false
local update = Update
function Update(dt, unscaledDt)
  update(dt, unscaledDt)
  local frame = Time.frameCount - first
  if not root.activeSelf then
    return
  end
  local p = occluder.transform.position
  occluder.transform.position = Vector3.New(math.min(-1 + 0.75 * frame, 8), p.y, p.z)
  if frame >= 9 and not opened then
    opened = true
    popup:SetActive(true)
    popup:GetComponent('BlurImg'):ShowBlur(true, false)
    Log.info("render: pop-up open over the blurred screen (BlurImg.canShot = " .. tostring(BlurImg.canShot) .. ")")
  elseif Time.frameCount >= last then
    popup:GetComponent('BlurImg'):ShowBlur(false, false)
    root:SetActive(false)
    if screen then screen:SetActive(true) end
    Log.info("render: the show is over; back to the interface screen")
  end
end

Log.info("render: a light with lens flares; the pop-up opens in 9 frames")
return Render
