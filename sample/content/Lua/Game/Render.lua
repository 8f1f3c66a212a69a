-- The sample game's pictures: a small 3D scene with a light whose lens flares fade while a cube
-- passes in front of it, then a pop-up window over the blurred screen (BlurImg).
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
local elapsed = 0
local opened = false

local update = Update
function Update(dt, unscaledDt)
  update(dt, unscaledDt)
  elapsed = elapsed + dt
  -- The cube crosses the line from the camera to the light between 0.6 s and 0.8 s.
  local p = occluder.transform.position
  occluder.transform.position = Vector3.New(math.min(-4 + 8 * elapsed, 8), p.y, p.z)
  if elapsed >= 1.2 and not opened then
    opened = true
    popup:SetActive(true)
    popup:GetComponent('BlurImg'):ShowBlur(true, false)
    Log.info("render: pop-up open over the blurred screen (BlurImg.canShot = " .. tostring(BlurImg.canShot) .. ")")
  end
end

Log.info("render: a light with lens flares; the pop-up opens in 1.2 s")
return Render
