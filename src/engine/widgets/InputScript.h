// A small script of player input by frame, so that a headless run can be driven: one action a
// line, '#' starts a comment.
//
//   <frame> tap <x> <y>                      press at frame, release the next frame
//   <frame> drag <x0> <y0> <x1> <y1> <n>    press, move over n frames, release
//   <frame> key <name>                      a named key ("left", "escape", "return", ...)
//
// Positions are screen pixels from the bottom-left corner. Each frame's input is in place when
// that frame starts.
#pragma once

#include <filesystem>
#include <string_view>

namespace engine {

class InputScript {
  public:
    // Throws std::runtime_error naming the file and line for a malformed script.
    static void Install(const std::filesystem::path& path);
    static void InstallText(std::string_view text, std::string_view origin);
    // Frames of input still to come.
    static int pending();
};

}  // namespace engine
