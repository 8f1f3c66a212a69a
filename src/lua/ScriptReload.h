// Hot reload of the game's modules while it runs, from a folder laid out like a content source's
// Lua folder (Game/Screen.lua is the module 'Game.Screen'). The rule, for a changed file whose
// module is loaded (in package.loaded, under its name in any letter case):
//   1. The new text is compiled; a module that does not compile is reported with its file and
//      line and nothing changes: the game goes on with the old code.
//   2. Its chunk runs again, as require runs it (the module name and the file as arguments).
//      Globals it assigns (function Update() ...) are replaced by that; an error while it runs is
//      reported and the module's table stays as it was (what the chunk assigned before the error
//      stays too).
//   3. When the module's table and the new chunk's table are two tables, the old table takes the
//      new one's fields and metatable and keeps its identity: whoever holds the module (local M =
//      require 'X') sees the new functions, and the new functions see that same table as their
//      module table. Otherwise the new value (if not nil) becomes the module.
//   4. If the module's table then has a function OnReload, it is called with a copy of the
//      table's fields from before the reload (nil when the module was no table), so the new code
//      can carry state over: function M.OnReload(previous) M.count = previous.count end.
// Each reload, or its failure, is one log line. A changed file whose module is not loaded is only
// noted: the next require reads it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace engine {
class FileWatcher;
}

namespace moonport {

class ScriptReloader {
  public:
    // Watches `luaFolder`. Throws std::runtime_error when it cannot be watched.
    explicit ScriptReloader(std::filesystem::path luaFolder);
    ~ScriptReloader();

    // Reloads the loaded modules whose files changed since the last call; answers how many
    // reloads succeeded. Never throws.
    int Poll();

    // The module a file under the Lua folder holds: "Game/Screen.lua" -> "Game.Screen"; empty
    // for a file that holds no module (not .lua, .txt or .bytes).
    static std::string ModuleName(std::string_view relativePath);
    // Reloads `module` from `text` by the rule above; `file` names it in messages. Answers
    // whether it was reloaded (logs either way). Never throws.
    static bool Reload(const std::string& module, std::string_view text, const std::string& file);

  private:
    std::filesystem::path folder_;
    std::unique_ptr<engine::FileWatcher> watcher_;
};

}  // namespace moonport
