// A console into the running game (moonport run --console): lines of Lua read from a file
// descriptor (standard input) between frames, each run in the game's environment as soon as it
// is complete, its results (or its error) written out. An expression is evaluated ("1 + 2"
// answers 3), anything else runs as a statement; a line that leaves a chunk open ("function f()")
// waits for the lines that close it. With --watch, files saved before a line arrived are applied
// before it runs. Lines that arrive before the game has started (its entry
// module ran) wait for it. The end of the input ends the console, not the game.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace moonport::player {

class LuaConsole {
  public:
    // Reads `fd` (only what is there: it never waits) at the end of every frame and writes to `out`.
    static void Install(int fd, std::FILE* out);
    // Runs one chunk in the game's environment: its results separated by tabs (empty when it
    // answers nothing), "error: <message>" when it fails, nothing when the chunk is not complete
    // yet. Throws std::runtime_error when there is no Lua environment.
    static std::optional<std::string> Evaluate(const std::string& chunk);
};

}  // namespace moonport::player
