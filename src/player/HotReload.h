// Hot reload for moonport run --source --watch: at the end of every frame it looks at what
// changed in the content tree (inotify, so nothing is scanned) and applies it without a restart.
//   - A changed module under Lua/ is reloaded in the running environment (lua/ScriptReload.h
//     has the rule).
//   - Any other change (a layout, picture, sound, bundles.txt, Raw/) rebuilds the tree into the
//     source package; the bundles whose bytes changed are forgotten by the asset manager, so the
//     next scene or asset load reads them anew (what is on the screen stays until then); the
//     manifests are read again at once (a file added, moved or removed is found by its path). A
//     tree that does not build is reported and the game goes on with the package it has.
// Each reload is one log line. Files whose names start with '.' or end with '~' (editors' own)
// are not changes.
#pragma once

#include "player/SourcePackage.h"

namespace moonport::player {

class HotReload {
  public:
    // Throws std::runtime_error when the tree cannot be watched.
    static void Install(const SourcePackage& built);
    // One look at the tree (the frame hook's work; tests may call it). Answers the reloads done.
    static int Poll();
};

}  // namespace moonport::player
