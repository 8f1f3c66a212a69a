// A content source read into the plan of a build: the script bundles of Lua/, the bundles that
// bundles.txt makes of Assets/, the extra files of Extra/, the patch chunks of Patch/ and the
// files of Raw/, each with the source file it comes from. Reading checks names and layout only;
// the bytes are read and checked when the build writes them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pack/BundleRules.h"
#include "updatestore/VFile.h"

namespace moonport::pack {

// One file of the source and the entry it becomes.
struct SourceEntry {
    std::string name;    // entry name: "UI.Window", "Assets/UI/Prefab/Update/MessageBox.prefab"
    std::string type;    // engine asset type: "TextAsset", "Texture2D", "GameObject", ...
    std::string origin;  // the file relative to the source root, for messages: "Lua/Core/UI/Window.lua"
    std::filesystem::path file;
};

struct PlannedBundle {
    enum class Kind { Script, Assets };
    Kind kind = Kind::Assets;
    std::string name;  // "lua/core.bndlpak", "assets/ui/update.bndlpak"
    UpdateType updateType = UpdateType::builtIn;
    ManifestKind manifest = ManifestKind::Main;
    std::vector<std::string> deps;     // bundle names, in load order
    std::vector<SourceEntry> entries;  // sorted by entry name
};

struct SourceTree {
    std::filesystem::path root;
    std::vector<PlannedBundle> bundles;  // script and assets bundles, sorted by name
    std::vector<SourceEntry> extras;     // Extra/<file>: name = file name; sorted
    std::vector<SourceEntry> patch;      // Patch/**.lua: name = path under Patch/; sorted
    std::vector<SourceEntry> raw;        // Raw/**: name = path under Raw/; sorted

    // Reads the tree at `root`. Raises PackError naming the file for: a file under no folder of
    // bundles.txt, an unknown file type, two entries of one bundle that the client could not
    // tell apart, asset paths that differ only in case, a rule whose folder holds nothing, an
    // unknown folder at the root, and names the client would refuse.
    static SourceTree Read(const std::filesystem::path& root);

    // The engine asset type of a file name by its extension ("" when unknown), and the list of
    // known extensions for messages.
    static std::string AssetTypeOf(std::string_view fileName);
    static std::string KnownExtensions();
};

}  // namespace moonport::pack
