-- The sample game's scene objects: a small hierarchy built from the script API, a spinning object
-- (a timing helper placed by type name) and a pause that reports how far it turned.
local Log = require 'Core.Log'

local world = GameObject.New("World")
world.transform.position = Vector3.New(1, 2, 0)
local spinner = GameObject.New("Spinner", world)
spinner.transform.localPosition = Vector3.right * 3
spinner:AddComponent("RotateTransform")
Log.info(string.format("scene objects: %s under %s at %s, %d child", spinner.name, spinner.parent.name,
                       tostring(spinner.transform.position), world.childCount))

local pause = spinner:AddComponent("FighterPause")
pause.Continue = function()
  Log.info(string.format("scene objects: the spinner turned %.0f degrees in a second",
                         spinner.transform.localEulerAngles.y))
end
pause:Pause(1)
