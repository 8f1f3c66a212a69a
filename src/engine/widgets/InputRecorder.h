// Writes the player's input of a run as an input script (engine/widgets/InputScript.h): at the
// start of every frame it compares what the input holds (touches, the mouse, the wheel, the keys
// pressed, the screen size) with the frame before and writes one line per change, with the frame
// number, positions from the top-left corner. Whatever feeds the input (the window, a script, a
// test) is recorded alike, so playing the file back gives every frame the same input.
#pragma once

#include <filesystem>

namespace engine {

class InputRecorder {
  public:
    // Starts writing to `path` (replaced). Throws std::runtime_error when it cannot be created.
    static void Start(const std::filesystem::path& path);
    // Closes the file (the lines are flushed after every frame anyway).
    static void Stop();
    static bool recording();
};

}  // namespace engine
