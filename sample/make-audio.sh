#!/usr/bin/env bash
# Makes the sample game's sounds with sox (apt-get install sox; run once, the .ogg files are
# checked in):
# a 12-second looping tune (streamed by the player) and a short chime.
set -euo pipefail
out="$(dirname "$0")/content/Assets/ArtResources/Audio"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
notes=(C4 E4 G4 C5 A3 C4 E4 A4 F3 A3 C4 F4 G3 B3 D4 G4)
bass=(C3 C3 C3 C3 A2 A2 A2 A2 F2 F2 F2 F2 G2 G2 G2 G2)
files=()
for i in "${!notes[@]}"; do
  sox -n -r 22050 -c 1 "$tmp/n$i.wav" synth 0.75 pluck "${notes[$i]}" synth 0.75 sine mix "${bass[$i]}" \
    fade 0.005 0.75 0.2 vol 0.5
  files+=("$tmp/n$i.wav")
done
sox "${files[@]}" -C 0 "$out/bgm_title.ogg"
sox -n -r 44100 -c 1 -C 2 "$out/sfx_chime.ogg" synth 0.6 sine 1318.5 synth 0.6 sine mix 1975.5 \
  fade 0.002 0.6 0.5 vol 0.6
