-- Log helpers of the sample game.
local Log = {}
function Log.info(text) print("[Sample] " .. text) end
return Log
