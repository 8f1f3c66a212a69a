// Writes valid Ogg Vorbis streams of silence (any channel count, rate and length), for content
// and tests that need audio files without an encoder.
#pragma once

#include "engine/core/Bytes.h"

namespace engine {

class SilentOgg {
  public:
    // A stream that decodes to exactly `frames` sample frames of silence. Throws std::invalid_argument for
    // channels outside 1..255, a zero frequency or a negative length.
    static Bytes Encode(int channels, int frequency, int frames);
    // Frames per audio packet of the streams written here.
    static constexpr int kFramesPerPacket = 128;
};

}  // namespace engine
