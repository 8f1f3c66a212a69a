// A small script of player input by frame, so that a run can be driven without a person: one
// action a line, '#' starts a comment. The same format is what a recorded session is written in
// (InputRecorder), so a recording plays back as a script.
//
//   <frame> tap <x> <y>                         finger 0 down at frame, up the next frame
//   <frame> drag <x0> <y0> <x1> <y1> <n>        finger 0 down, moved over n frames, up
//   <frame> touch down|move <finger> <x> <y>    one finger of a multi-touch gesture
//   <frame> touch up <finger>
//   <frame> mouse move|down|up <x> <y> [left|right|middle]   the mouse (down/up: a button, left
//                                                            when not named)
//   <frame> scroll <dx> <dy>                    the mouse wheel (dy > 0: away from the player)
//   <frame> key <name>                          a named key ("left", "escape", "return", "a", ...)
//   <frame> screen <width> <height>             the screen size (a resized window)
//   origin top-left | bottom-left               how the positions of the lines below are read
//
// Positions are screen pixels as measured on a capture: from the top-left corner, x to the
// right, y down (the default, `origin top-left`). After `origin bottom-left` they count from the
// bottom-left corner, y up, as the engine's pointer positions do. Each frame's input is in place
// when that frame starts; a top-left y is turned around with the screen height of that frame.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace engine {

class InputScript {
  public:
    // Throws std::runtime_error naming the file and line for a malformed script.
    static void Install(const std::filesystem::path& path);
    static void InstallText(std::string_view text, std::string_view origin);
    // Frames of input still to come.
    static int pending();
    // A number as the script format writes it: the shortest text that reads back as the same
    // value ("240", "12.5").
    static std::string FormatNumber(double value);
    // Forgets the steps still to come (tests).
    static void Reset();
};

}  // namespace engine
