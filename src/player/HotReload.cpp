/*
 * Applies edits in a content tree to the running game. Install keeps the package's paths, starts a
 * file watcher and hooks Poll to the end of each frame; the console also calls Poll before it runs
 * a line. Poll splits the changes: scripts go one by one to ScriptReloader, everything else is
 * gathered for a single Rebuild. Rebuild compares the package before and after the build, so that
 * only bundles that differ are forgotten by the asset manager.
 */
#include "player/HotReload.h"

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/Assets.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/io/FileWatcher.h"
#include "lua/ScriptReload.h"

namespace moonport::player {
namespace fs = std::filesystem;
namespace {

struct State {
    SourcePackage built;
    std::unique_ptr<engine::FileWatcher> watcher;
    // Keeps a second Install from adding a second frame hook; it only replaces the paths and the
    // watcher.
    bool hooked = false;
};

State& S() {
    static State s;
    return s;
}

// Looks at the last part of the path only: "UI/.a.swp" and "UI/a.txt~" are skipped, but
// "UI/.tmp/a.txt" is not.
bool EditorFile(const std::string& relative) {
    const std::string name = fs::path(relative).filename().string();
    return name.empty() || name.front() == '.' || name.back() == '~';
}

// Every file of the package by its path, with a hash of its bytes (the build writes the same
// bytes for the same source, so a changed hash is a changed bundle).
std::map<std::string, std::size_t> Census(const fs::path& package) {
    std::map<std::string, std::size_t> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(package, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink(ec)) {
            // Scripts are reloaded one by one from the tree, so an edited script must not show up
            // here as a changed bundle.
            it.disable_recursion_pending();  // the scripts' link
            continue;
        }
        if (!it->is_regular_file(ec)) {
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        files[fs::relative(it->path(), package, ec).generic_string()] = std::hash<std::string>{}(bytes.str());
    }
    return files;
}

bool IsManifest(const std::string& bundle) {
    return bundle == Assets::ManifestAbName || bundle == Assets::ArtResManifestAbName ||
           bundle == Assets::UnResManifestAbName;
}

int Rebuild(const std::vector<std::string>& changed) {
    State& s = S();
    std::string names;
    for (std::size_t i = 0; i < changed.size() && i < 3; ++i) {
        names += (i == 0 ? "" : ", ") + changed[i];
    }
    // With five changes a, b, c, d, e the text becomes "a, b, c and 2 more".
    if (changed.size() > 3) {
        names += " and " + std::to_string(changed.size() - 3) + " more";
    }
    // Must be taken before the build, which writes into the same folder.
    const auto before = Census(s.built.package);
    try {
        RebuildSourcePackage(s.built);
    } catch (const std::exception& e) {
        engine::Log::Error("[App] Failed to rebuild '" + s.built.tree.string() + "' after changes to " +
                           names + ": " + e.what() + " The game goes on with the package it has.");
        return 0;
    }
    const auto after = Census(s.built.package);
    std::vector<std::string> bundles;
    bool manifests = false;
    // Finds files that are new or whose hash differs; the loop after it finds those that are gone.
    // Together they give every path whose cached bundle may be out of date.
    for (const auto& [file, hash] : after) {
        auto was = before.find(file);
        if (was == before.end() || was->second != hash) {
            bundles.push_back(file);
            manifests = manifests || IsManifest(file);
        }
    }
    for (const auto& [file, hash] : before) {
        if (after.count(file) == 0) {
            bundles.push_back(file);
            manifests = manifests || IsManifest(file);
        }
    }
    Assets::ForgetBundles(bundles);
    std::string manifestProblem;
    if (manifests) {
        try {
            Assets::ReloadManifests();
        } catch (const std::exception& e) {
            // Kept for the log line below. The rebuild itself succeeded, so it still counts as one
            // reload.
            manifestProblem = e.what();
        }
    }
    if (!manifestProblem.empty()) {
        engine::Log::Error("[App] Rebuilt '" + s.built.tree.string() + "' after changes to " + names +
                           ", but its manifests cannot be read again: " + manifestProblem);
        return 1;
    }
    engine::Log::Info("[App] Rebuilt '" + s.built.tree.string() + "' after changes to " + names + ": " +
                      std::to_string(bundles.size()) + " file" + (bundles.size() == 1 ? "" : "s") +
                      " of the package changed, loaded anew at their next load.");
    return 1;
}

}  // namespace

void HotReload::Install(const SourcePackage& built) {
    State& s = S();
    s.built = built;
    s.watcher = std::make_unique<engine::FileWatcher>(built.tree);
    if (!s.hooked) {
        s.hooked = true;
        engine::Application::Instance().AddFrameHook(engine::FramePhase::DrawEnd, [] { Poll(); });
    }
    engine::Log::Info("[App] Watching '" + built.tree.string() +
                      "': changes are applied while the game runs.");
}

// A watcher that was never installed answers 0, so callers need not know whether watching is on.
// Errors from the watcher are logged, not thrown, and the next frame tries again.
int HotReload::Poll() {
    State& s = S();
    if (!s.watcher) {
        return 0;
    }
    std::vector<std::string> changed;
    try {
        changed = s.watcher->Poll();
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("[App] Failed to watch the source tree: ") + e.what());
        return 0;
    }
    int reloads = 0;
    std::vector<std::string> assets;
    for (const std::string& file : changed) {
        if (EditorFile(file)) {
            continue;
        }
        // "Lua/ui/Main.lua" is passed to ModuleName as "ui/Main.lua", since the prefix has four
        // characters.
        if (file.rfind("Lua/", 0) == 0) {
            const std::string module = ScriptReloader::ModuleName(file.substr(4));
            std::ifstream in(s.built.tree / file, std::ios::binary);
            // Skips files that give no module name and files that cannot be opened, such as a
            // script just deleted; a deleted script's module is not reloaded.
            if (module.empty() || !in) {
                continue;
            }
            std::stringstream text;
            text << in.rdbuf();
            reloads += ScriptReloader::Reload(module, text.str(), (s.built.tree / file).string()) ? 1 : 0;
        } else {
            assets.push_back(file);
        }
    }
    // One build covers all the other changes of this look, so ten pictures saved together cost one
    // rebuild. It runs after the scripts were reloaded.
    if (!assets.empty()) {
        reloads += Rebuild(assets);
    }
    return reloads;
}

}  // namespace moonport::player
