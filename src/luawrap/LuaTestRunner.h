// Runs Lua test files inside the shell: each file gets a fresh engine on a manual clock and a
// fresh Lua environment with every script binding, registers its cases with test(name, fn), and
// each case runs in order and is reported (name, pass or fail, the error with its traceback).
//
// What a test file sees besides the script API:
//   test(name, fn)              registers a case
//   frames(n [, dt])            advances the manual clock by dt (default 1/60 s) and runs a frame,
//                               n times ("Update", "LateUpdate", "FixedUpdate" are called as in the
//                               game)
//   wait_until(fn [, maxFrames [, what]])
//                               runs frames until fn() is true (default at most 2000), letting
//                               loopback I/O progress between frames; answers true, or fails the
//                               case naming `what` (default: where fn is defined) and the frames
//   expect(cond [, message])    fails the case when cond is false or nil
//   expect_eq(actual, expected [, message])
//   expect_error(fn, text)      fails unless fn() raises an error whose message contains text
//   logged(text)                the number of log lines of this case containing text
//   tap(x, y)                   a finger down at (x, y) for a frame, then up for a frame
//   drag(x, y, dx, dy [, frames]) down at (x, y) for a frame, moved by (dx, dy) in even steps
//                               over `frames` frames (default 10), then up for a frame
//   press(x, y), move(x, y), release()  the finger down, moved, up; one frame each
//   key(name)                   a named key pressed for one frame
//   pixel(x, y)                 the screen image's pixel as a Color
//   scripts_dir()               the scripts folder (SetScriptsDir), or nil
// Input goes through the engine's input and the interface's event system, as a device's touches
// do; positions are capture pixels (the screen image, as --capture writes it) from the top-left
// corner. With SetWatch, a module file changed in the scripts folder is reloaded before the next
// frame, as moonport run --watch reloads it (lua/ScriptReload.h), so a test can save a new
// version of a module and see what the running game would.
// The scene component types of the boot, the interface toolkit and the timing helpers are
// registered, so GameObject:AddComponent can place them (moonport test-lua installs the whole
// shell first: every subsystem's hooks and component types). Between cases the scene objects a case
// created are destroyed, the finger is lifted, the globals "Update", "LateUpdate", "FixedUpdate",
// "GDispatchNotify", "Game" and "Network" are cleared and the time scale is 1 again. A case's log lines are
// printed only when it fails. With a scripts folder, require finds the game's modules in it as the shell
// finds them in the script bundles.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace moonport {

struct LuaTestResult {
    std::string file;
    std::string name;
    bool passed = false;
    std::string error;  // the message and traceback of a failed case
};

class LuaTestRunner {
  public:
    explicit LuaTestRunner(std::ostream& out) : out_(out) {}

    // Only cases whose name contains `filter` run (empty: all).
    void SetFilter(std::string filter) { filter_ = std::move(filter); }
    // Where `require` finds the game's modules: a folder laid out like a content source's Lua
    // folder (Game/Game.lua is Game.Game, Core/UI/Window.lua is Core.UI.Window). Empty: none.
    void SetScriptsDir(std::filesystem::path dir) { scriptsDir_ = std::move(dir); }
    // Reloads changed modules of the scripts folder between frames.
    void SetWatch(bool watch) { watch_ = watch; }
    // Runs each file, or every "*.lua" file of a directory (sorted by name, not recursive), then
    // prints the summary. Answers false when a path or file could not be run or a case failed.
    bool Run(const std::vector<std::filesystem::path>& paths);
    bool Run(const std::filesystem::path& path) { return Run(std::vector<std::filesystem::path>{path}); }

    const std::vector<LuaTestResult>& results() const { return results_; }
    int failures() const;

  private:
    bool RunFile(const std::filesystem::path& file);

    std::ostream& out_;
    std::string filter_;
    std::filesystem::path scriptsDir_;
    bool watch_ = false;
    std::vector<LuaTestResult> results_;
};

}  // namespace moonport
