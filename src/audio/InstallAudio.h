// Wires the audio subsystem into the program: the start-up's "AudioManager" object gets the audio
// manager, and layouts may carry AudioButtonClickComponent (field "audioName").
#pragma once

namespace moonport {

void InstallAudio();

}  // namespace moonport
