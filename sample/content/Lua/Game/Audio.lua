-- The sample game's sound: the title tune from the audio manager, looping, and a chime that the
-- game rings every two seconds at changing pitches, off to the right. The first chime waits a second after its
-- clip arrives (a delay given before the clip is kept for it).
local Log = require 'Core.Log'

local Audio = {}

local holder = GameObject.Find('AudioManager')
local manager = holder and holder:GetComponent('AudioManager')
if not manager then
  Log.info("no audio manager: the game is silent")
  return Audio
end

manager.MusicVolume = 0.7
manager.SFXVolume = 0.8

local music = manager:CreateMusic()
music.audioSource.loop = true
music.AssetName = 'bgm_title'

local chime = manager:CreateSFX()
chime:Play(1.0)
chime.AssetName = 'sfx_chime'
-- The chime rings to the right of the music, so the stereo image shows in the recorded sound.
chime.audioSource.panStereo = 0.6

local pitches = { 1.0, 1.26, 1.5, 2.0 }
local rung = 0
local elapsed = 0
local nextChime = 3

local update = Update
function Update(dt, unscaledDt)
  update(dt, unscaledDt)
  elapsed = elapsed + unscaledDt
  if elapsed >= nextChime then
    nextChime = nextChime + 2
    rung = rung + 1
    chime.audioSource.pitch = pitches[rung % #pitches + 1]
    chime:Play(0)
  end
end

Log.info(string.format("sound: music '%s' at %.1f, effects at %.1f, music %s",
  music.AssetName, manager.MusicVolume, manager.SFXVolume, manager.IsMusicOn and "on" or "off"))
return Audio
