// moonport new: a minimal content source tree to start a game from, which `moonport run --source`
// plays at once (offline: no content server, no game server).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/Cli.h"
#include "app/Commands.h"

namespace moonport::app {
namespace fs = std::filesystem;
namespace {

// Keeps a small starter game as string constants and writes them out as a content tree, then
// prints the command that plays it. The constants depend on one another: module names, asset paths
// and the names of layout children must agree between the scripts, the layout, the bundle list and
// the file table in New, so a rename in one has to be followed in the others. An unsuitable target
// is refused with status 2 before anything is written, while a failed write stops with status 1
// and leaves the earlier files in place.
struct NewOptions {
    std::string dir;
    bool force = false;
};

// The deepest listed folder takes a file, so UIGray.shader goes to the assets/ui/material bundle
// and StartScreen.prefab to assets/ui. The text starts right after the opening parenthesis of the
// raw string, which keeps a blank first line out of the written file.
constexpr const char* kBundles =
    R"text(# Which folder of Assets/ goes into which bundle, and how it is delivered (see docs/content.md).
assets/ui           builtIn
# The interface shaders the shell looks up by name.
assets/ui/material  builtIn  manifest=art
)text";

constexpr const char* kGrayShader =
    R"text({ "name": "Custom/UIGray", "passes": 1, "properties": ["_MainTex", "_Color"] }
)text";

constexpr const char* kOutlineShader =
    R"text({ "name": "Custom/OutlineEx", "passes": 1, "properties": ["_MainTex", "_OutlineColor", "_OutlineWidth"] }
)text";

// Screen.lua requires this as Config.Settings and shows its title, so the module's path and the
// field name are both fixed by that script.
constexpr const char* kSettings =
    R"text(-- The game's tunables (the family Config: the shell loads Game, Core and Config).
return { title = "Hello from a new Moonport game" }
)text";

// Required as Core.Log by both game scripts, which follows from its place at Lua/Core/Log.lua. It
// must return the table, or the callers' Log.info would have nothing to index.
constexpr const char* kLog =
    R"text(-- Log helpers (the family Core): print goes to the shell's log under the tag "Lua".
local Log = {}
function Log.info(text) print("[Game] " .. text) end
return Log
)text";

// The table Game is global and kept with "Game or {}", so the started flag survives a second run
// of the chunk and the greeting is logged once. Requiring Game.Screen is what puts the first
// screen up, because that module builds it while loading.
constexpr const char* kGame =
    R"text(-- A Moonport game, made by moonport new. Play it in a window, applying saved changes while it runs:
--   moonport run --source GAME --data GAME-data --window --watch
-- (the data directory lies outside the tree). moonport pack GAME OUT builds a package.
--
-- The entry module: the shell runs require 'Game.Game' once it has started. It defines the
-- functions the shell calls and shows the first screen. Under --watch a saved change runs this
-- chunk again (see "Hot reload" in moonport's docs/content.md), so what must happen once is
-- guarded.
local Log = require 'Core.Log'
local Screen = require 'Game.Screen'

Game = Game or {}

-- Every frame, after every frame, and at every physics step (0.02 s of game time).
function Update(dt, unscaledDt) end
function LateUpdate() end
function FixedUpdate(step) end

-- A tap anywhere on the screen, and its release.
function Game.ClickEffect() end
function Game.ResetClickEffect() end
-- The device is short of memory: drop what can be loaded again.
function Game.OnLowMemory() end

-- The shell's notifications ("GAME_LaterUpdate_Progress", "GAME_LaterUpdate_Complete", ...).
function GDispatchNotify(event, ...)
  Log.info("notification " .. tostring(event))
end

if not Game.started then
  Game.started = true
  Log.info("the game started; the screen says: " .. Screen.Text())
end
return Game
)text";

// Loading the module creates the screen, and taps is local to the chunk, so a reload starts with a
// new object and a count of 0. OnReload then destroys the old object and reads the old count
// through previous.Taps. With 3 taps before a reload, the new text becomes "Tapped 3 times"; with
// none, the title stays.
constexpr const char* kScreen =
    R"text(-- The first screen: a text and a button that counts its taps. Edit the layout
-- (Assets/UI/Start/StartScreen.prefab) or this file while the game runs under moonport run --watch:
-- the screen is built again and keeps its count (OnReload).
local Log = require 'Core.Log'
local Settings = require 'Config.Settings'

local Screen = {}

local request = Assets.LoadAsset("Assets/UI/Start/StartScreen.prefab", "GameObject")
local screen = GameObject.Instantiate(request.asset)
Screen.object = screen
local text = screen.transform:Find("text"):GetComponent("Text")
text.text = Settings.title
local taps = 0

local function ShowTaps()
  text.text = "Tapped " .. taps .. (taps == 1 and " time" or " times")
end

screen.transform:Find("button"):GetComponent("Button"):AddListener(function()
  taps = taps + 1
  ShowTaps()
  Log.info("the button was tapped (" .. taps .. ")")
end)

function Screen.Text()
  return text.text
end

function Screen.Taps()
  return taps
end

-- After a reload: the new screen replaces the old one and takes over its count.
function Screen.OnReload(previous)
  if previous and previous.object then
    GameObject.Destroy(previous.object)
  end
  taps = previous and previous.Taps and previous.Taps() or 0
  if taps > 0 then
    ShowTaps()
  end
end

return Screen
)text";

// The children named "text" and "button" are looked up by Screen.lua, as are their Text and Button
// components. The text given here is replaced by the title from Settings.lua as soon as the script
// runs, so a lasting change of the greeting belongs there.
constexpr const char* kLayout = R"text({
  "name": "StartScreen",
  "components": [{ "type": "Canvas" }],
  "children": [
    {
      "name": "text",
      "anchorMin": [0.5, 0.5],
      "anchorMax": [0.5, 0.5],
      "anchoredPosition": [0, 120],
      "sizeDelta": [1000, 80],
      "components": [
        { "type": "Text", "fields": { "text": "Hello from a new Moonport game", "fontSize": 48, "alignment": "MiddleCenter" } }
      ]
    },
    {
      "name": "button",
      "anchorMin": [0.5, 0.5],
      "anchorMax": [0.5, 0.5],
      "anchoredPosition": [0, -60],
      "sizeDelta": [360, 100],
      "components": [
        { "type": "Image", "fields": { "color": [0.2, 0.45, 0.85, 1] } },
        { "type": "Button" }
      ],
      "children": [
        {
          "name": "label",
          "anchorMin": [0, 0],
          "anchorMax": [1, 1],
          "sizeDelta": [0, 0],
          "components": [
            { "type": "Text", "fields": { "text": "Tap me", "fontSize": 36, "alignment": "MiddleCenter", "raycastTarget": false } }
          ]
        }
      ]
    }
  ]
}
)text";

// Written under Raw, whose files are copied unchanged, so it needs no line in bundles.txt. The
// server type "none" and the version check switched off go with a game that is played offline.
constexpr const char* kScene = R"text({
  "name": "Start",
  "objects": [
    {
      "name": "GameInit",
      "components": [
        {
          "type": "GameInit",
          "fields": {
            "centerServerType": "none",
            "config": {
              "checkVersion": false,
              "enableVFS": false,
              "isDebug": true,
              "version": "1.0.0",
              "channel": "nosdk",
              "package": 1
            }
          }
        },
        { "type": "HUDFPS" }
      ]
    }
  ]
}
)text";

// Returns 0 when the whole tree was written, 1 when a file could not be written and 2 when the
// target is refused.
int New(const NewOptions& options) {
    const fs::path dir = options.dir;
    std::error_code ec;
    // This test comes first and ignores --force, which replaces files in a folder but never turns
    // a file into one. The overloads with an error code report a missing path as false instead of
    // throwing.
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) {
        std::fprintf(stderr, "moonport new: Failed to write a game to '%s': it is a file, not a folder.\n",
                     options.dir.c_str());
        return 2;
    }
    // A missing folder passes here, since is_directory is false for it, and is created in the loop
    // below.
    if (fs::is_directory(dir, ec) && !fs::is_empty(dir, ec) && !options.force) {
        std::fprintf(stderr,
                     "moonport new: Failed to write a game to '%s': the folder is not empty; nothing was "
                     "written (--force writes the starter files over what is there).\n",
                     options.dir.c_str());
        return 2;
    }
    // Paths are relative to the target. Those under Lua also name the modules: Lua/Core/Log.lua is
    // what the scripts require as Core.Log.
    const std::vector<std::pair<const char*, const char*>> files = {
        {"bundles.txt", kBundles},
        {"Lua/Game/Game.lua", kGame},
        {"Lua/Game/Screen.lua", kScreen},
        {"Lua/Core/Log.lua", kLog},
        {"Lua/Config/Settings.lua", kSettings},
        {"Assets/UI/Material/UIGray.shader", kGrayShader},
        {"Assets/UI/Material/OutlineEx.shader", kOutlineShader},
        {"Assets/UI/Start/StartScreen.prefab", kLayout},
        {"Raw/Start.scene", kScene},
    };
    for (const auto& [name, text] : files) {
        const fs::path path = dir / name;
        // A failure is not handled here: the file cannot be opened either, and the message below
        // then prefers this error code as the real cause.
        fs::create_directories(path.parent_path(), ec);
        // Cleared so that an error left by an earlier call is not reported as the reason for this
        // file.
        errno = 0;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const int openError = out ? 0 : errno;
        out << text;
        // Closed before the test, so that a failure to flush the last bytes is noticed too.
        out.close();
        if (!out) {
            std::fprintf(stderr, "moonport new: Failed to write '%s': %s.\n", path.c_str(),
                         ec               ? ec.message().c_str()
                         : openError != 0 ? std::strerror(openError)
                                          : "the write did not complete");
            return 1;
        }
    }
    // The data directory must lie outside the tree (the build refuses to write into its source).
    fs::path data = fs::absolute(dir, ec).lexically_normal();
    // A trailing slash or "." leaves an empty last element. For example, "game/" in /home/u
    // becomes /home/u/game/, and its parent path is /home/u/game. Without this step the suffix
    // would give /home/u/game/-data, inside the tree.
    if (!data.has_filename()) {
        data = data.parent_path();
    }
    // += appends to the last name without a separator, so /home/u/game becomes /home/u/game-data,
    // a sibling of the tree; /= would make a folder within it.
    data += "-data";
    std::printf(
        "moonport new: wrote a game to %s; play it with\n"
        "  moonport run --source %s --data %s --window --watch\n",
        dir.c_str(), dir.c_str(), data.c_str());
    return 0;
}

}  // namespace

Verb AddNewVerb(CLI::App& root) {
    auto o = std::make_shared<NewOptions>();
    CLI::App* cmd = AddVerbCommand(
        root, "new", "write a minimal game's content tree to start from",
        "Writes a content source tree that moonport run --source plays at once, offline: bundles.txt,\n"
        "Lua/Game/Game.lua with the entry points, Lua/Game/Screen.lua with a screen of a text and a\n"
        "button (layout Assets/UI/Start/StartScreen.prefab), the Core and Config script families, the\n"
        "interface shaders (Assets/UI/Material) and the first scene Raw/Start.scene (the start-up\n"
        "component, offline, and the frame readout). Then:\n"
        "  moonport run --source DIR --data DIR-data --window --watch");
    cmd->add_option("DIR", o->dir, "the folder to write (made if missing; it must be empty)")->required();
    // Only lifts the refusal of a folder with content. Files in it that are not part of the
    // starter set are left alone.
    cmd->add_flag("--force", o->force,
                  "write into a folder that is not empty (the starter files are replaced)");
    return {cmd, [o] { return New(*o); }};
}

}  // namespace moonport::app
