// The shell's composition root: the one place that builds and installs every subsystem's hooks
// and component types, used by `moonport run` (and so `moonport demo`) and by the tests.
//
// How a subsystem joins: give the library ONE install function that sets all of its hooks and
// registers its component types (for example `void InstallAudio();` declared in the library's
// header), link the library to mp_shell in src/shell/CMakeLists.txt, and call it from one
// line in `Shell::Install` (Shell.cpp), in the libraries' dependency order. Hooks are
// `engine::Hook` values (engine/core/Hook.h); the start-up check names every hook nobody
// installed, so a subsystem whose install line is missing is reported instead of silently
// falling back.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "shell/UpdatePhase.h"

namespace moonport::app {

struct ShellOptions {
    // How the dialogs of the update phase are answered (terminal prompt, --yes, --no).
    DialogAnswer dialogs = DialogAnswer::Prompt;
    // Where the update window's terminal view draws its progress line (none: no terminal view).
    std::FILE* terminal = nullptr;
    // Where the dialogs of the update phase are shown (null: standard output).
    std::FILE* prompts = nullptr;
};

class Shell {
  public:
    Shell() = delete;

    // Installs every subsystem's hooks and component types. Safe to call again (tests).
    static void Install(const ShellOptions& options);
    // Back to the process before Install and before any run: the Lua environment closed, the
    // engine reset (engine::FrameLoop::Reset), then every subsystem's process-wide state and
    // hooks (asset manager and its paths, script bundles, store, versions, the installed check,
    // downloads, the code patch, texts, dialogs, the facade, the start-up's stop reason). Tests
    // that run the game through the root call it between cases, so a case never starts on what
    // an earlier one left.
    static void Reset();

    // Why start-up stopped without reaching the game (no phase started, or the entry module
    // failed; the run then quits), or empty.
    static const std::string& StartUpStopped();

    // The start-up check: the hooks that nobody installed, sorted.
    static std::vector<std::string> UninstalledHooks();
    // Logs one warning naming the uninstalled hooks; answers whether there were none.
    static bool CheckHooks();

    // Hooks whose subsystem this build does not provide yet (their callers fall back on purpose).
    // A subsystem that joins removes its names here.
    static const std::vector<std::string>& NotYetProvided();
};

}  // namespace moonport::app
