#include "pack/SourceTree.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "assets/Assets.h"
#include "engine/core/Log.h"
#include "pack/Defaults.h"
#include "pack/PackError.h"
#include "updatestore/FileIO.h"

namespace moonport::pack {
namespace fs = std::filesystem;
namespace {

struct TypeByExtension {
    std::string_view extension;
    std::string_view type;
};

// Asset types by file extension. Pictures become textures (which also answer sprite loads),
// layouts are scene-object templates, and every text-like file is a text asset.
constexpr std::array<TypeByExtension, 19> kTypes = {{
    {".png", "Texture2D"},
    {".jpg", "Texture2D"},
    {".jpeg", "Texture2D"},
    {".ogg", "AudioClip"},
    {".prefab", "GameObject"},
    {".scene", "Scene"},
    {".txt", "TextAsset"},
    {".bytes", "TextAsset"},
    {".json", "TextAsset"},
    {".csv", "TextAsset"},
    {".xml", "TextAsset"},
    {".lua", "TextAsset"},
    {".mat", "Material"},
    {".shader", "Shader"},
    {".spriteatlas", "SpriteAtlas"},
    {".fontsettings", "BitmapFont"},
    {".font", "Font"},
    {".ttf", "Font"},
    {".otf", "Font"},
}};

// Files of a script family: Lua sources and the data files that scripts load like modules.
constexpr std::array<std::string_view, 3> kScriptExtensions = {".lua", ".txt", ".bytes"};

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string ExtensionOf(std::string_view fileName) {
    std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return Lower(fileName.substr(dot));
}

std::string_view FileNamePart(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void Fail(const fs::path& file, const std::string& reason) {
    throw PackError(std::string(defaults::kTag) + " Failed to pack '" + file.string() + "': " + reason + ".");
}

struct Listed {
    std::string rel;  // relative to the listed folder, "/" separated
    fs::path path;
};

// Every regular file below `dir`, sorted by relative path, so that builds do not depend on the
// order the file system lists entries in. Hidden entries (".git", ".DS_Store") are skipped.
std::vector<Listed> ListFiles(const fs::path& dir) {
    std::vector<Listed> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    if (ec) {
        Fail(dir, "cannot list it: " + ec.message());
    }
    for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            Fail(dir, "cannot list it: " + ec.message());
        }
        const fs::path& path = it->path();
        if (path.filename().string().starts_with('.')) {
            if (it->is_directory(ec)) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (it->is_directory(ec)) {
            continue;
        }
        if (!it->is_regular_file(ec)) {
            Fail(path, "it is neither a regular file nor a folder");
        }
        files.push_back({fs::relative(path, dir).generic_string(), path});
    }
    if (ec) {
        Fail(dir, "cannot list it: " + ec.message());
    }
    std::sort(files.begin(), files.end(), [](const Listed& a, const Listed& b) { return a.rel < b.rel; });
    return files;
}

void CheckSafe(const fs::path& file, std::string_view name) {
    if (auto reason = store::UnsafeNameReason(name); !reason.empty()) {
        Fail(file, "its name " + reason);
    }
}

BundleRules ReadRules(const fs::path& root) {
    fs::path file = root / defaults::kBundleRulesFile;
    if (!fs::exists(file)) {
        return {};
    }
    engine::Bytes bytes;
    try {
        bytes = store::ReadWholeFile(file.string());
    } catch (const std::exception& e) {
        Fail(file, e.what());
    }
    return BundleRules::Parse(engine::ToText(bytes), file.string());
}

void ReadScripts(const fs::path& root, const BundleRules& rules, std::vector<PlannedBundle>& bundles) {
    const fs::path luaDir = root / defaults::kLuaDir;
    std::map<std::string, fs::path> families;  // lower-case family -> folder
    if (fs::is_directory(luaDir)) {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(luaDir)) {
            if (!entry.path().filename().string().starts_with('.')) {
                entries.push_back(entry.path());
            }
        }
        std::sort(entries.begin(), entries.end());
        for (const auto& path : entries) {
            std::string family = path.filename().string();
            if (!fs::is_directory(path)) {
                Fail(path,
                     "scripts live in a family folder, " + std::string(defaults::kLuaDir) + "/<Family>/");
            }
            if (family.find_first_of(". \t") != std::string::npos) {
                Fail(path,
                     "a family name holds no dot or space (the module name's first part names the family)");
            }
            auto [seen, added] = families.emplace(Lower(family), path);
            if (!added) {
                Fail(path, "its family name differs only in case from '" + seen->second.string() +
                               "', and both would make the bundle '" +
                               std::string(defaults::kLuaBundlePrefix) + Lower(family) + Assets::Extension +
                               "'");
            }
        }
    }
    for (const auto& rule : rules.rules()) {
        if (rule.IsLuaFamily() && !families.contains(rule.folder.substr(defaults::kLuaBundlePrefix.size()))) {
            Fail(root / defaults::kBundleRulesFile,
                 "line " + std::to_string(rule.line) + " names the script family '" + rule.folder +
                     "', which has no folder under " + std::string(defaults::kLuaDir) + "/");
        }
    }
    for (const auto& [lowerFamily, dir] : families) {
        PlannedBundle bundle;
        bundle.kind = PlannedBundle::Kind::Script;
        bundle.name = std::string(defaults::kLuaBundlePrefix) + lowerFamily + Assets::Extension;
        if (const BundleRule* rule = rules.Find(std::string(defaults::kLuaBundlePrefix) + lowerFamily)) {
            bundle.updateType = rule->updateType;
        }
        std::map<std::string, std::string> byLowerName;  // lower-case entry name -> origin
        for (const auto& file : ListFiles(dir)) {
            std::string origin =
                std::string(defaults::kLuaDir) + "/" + dir.filename().string() + "/" + file.rel;
            std::string ext = ExtensionOf(FileNamePart(file.rel));
            if (std::find(kScriptExtensions.begin(), kScriptExtensions.end(), ext) ==
                kScriptExtensions.end()) {
                Fail(file.path, "a script family holds .lua, .txt and .bytes files only");
            }
            // Lua/Core/UI/Window.lua is required as Core.UI.Window: the entry is "UI.Window".
            std::string name = file.rel.substr(0, file.rel.size() - ext.size());
            std::replace(name.begin(), name.end(), '/', '.');
            auto [seen, added] = byLowerName.emplace(Lower(name), origin);
            if (!added) {
                Fail(file.path, "it is the module '" + dir.filename().string() + "." + name + "', like '" +
                                    seen->second + "' (module names are compared ignoring case)");
            }
            bundle.entries.push_back({std::move(name), "TextAsset", std::move(origin), file.path});
        }
        if (bundle.entries.empty()) {
            Fail(dir, "the script family holds no scripts");
        }
        std::sort(bundle.entries.begin(), bundle.entries.end(),
                  [](const SourceEntry& a, const SourceEntry& b) { return a.name < b.name; });
        bundles.push_back(std::move(bundle));
    }
}

void ReadAssets(const fs::path& root, const BundleRules& rules, std::vector<PlannedBundle>& bundles) {
    std::map<std::string, PlannedBundle> byFolder;
    const fs::path assetsDir = root / defaults::kAssetsDir;
    if (fs::is_directory(assetsDir)) {
        std::map<std::string, std::string> byLowerPath;  // lower-case asset path -> path as written
        std::map<std::string, std::map<std::string, std::string>>
            fileNames;  // bundle -> lower file name -> path
        for (const auto& file : ListFiles(assetsDir)) {
            std::string path = std::string(defaults::kAssetsDir) + "/" + file.rel;
            CheckSafe(file.path, path);
            const BundleRule* rule = rules.Owner(path);
            if (rule == nullptr) {
                Fail(file.path, "no folder of " + std::string(defaults::kBundleRulesFile) +
                                    " holds it (list its folder there, with an update type)");
            }
            std::string type = SourceTree::AssetTypeOf(FileNamePart(path));
            if (type.empty()) {
                Fail(file.path, "its type is unknown (known: " + SourceTree::KnownExtensions() + ")");
            }
            auto [seenPath, addedPath] = byLowerPath.emplace(Lower(path), path);
            if (!addedPath) {
                Fail(file.path, "its path differs only in case from '" + seenPath->second +
                                    "' (asset paths are looked up in lower case)");
            }
            // The client loads an asset from its bundle by file name.
            auto& names = fileNames[rule->folder];
            auto [seenName, addedName] = names.emplace(Lower(FileNamePart(path)), path);
            if (!addedName) {
                Fail(file.path, "it has the same file name as '" + seenName->second + "' in the bundle '" +
                                    rule->BundleName() + "' (assets are found in a bundle by file name)");
            }
            PlannedBundle& bundle = byFolder[rule->folder];
            bundle.entries.push_back({path, std::move(type), path, file.path});
        }
    }
    for (const auto& rule : rules.rules()) {
        if (rule.IsLuaFamily()) {
            continue;
        }
        auto found = byFolder.find(rule.folder);
        if (found == byFolder.end()) {
            Fail(root / defaults::kBundleRulesFile,
                 "line " + std::to_string(rule.line) + " lists '" + rule.folder + "', which holds no files");
        }
        PlannedBundle& bundle = found->second;
        bundle.kind = PlannedBundle::Kind::Assets;
        bundle.name = rule.BundleName();
        bundle.updateType = rule.updateType;
        bundle.manifest = rule.manifest;
        for (const auto& dep : rule.deps) {
            bundle.deps.push_back(rules.Find(dep)->BundleName());
        }
        std::sort(bundle.entries.begin(), bundle.entries.end(),
                  [](const SourceEntry& a, const SourceEntry& b) { return a.name < b.name; });
        bundles.push_back(std::move(bundle));
    }
}

std::vector<SourceEntry> ReadExtras(const fs::path& root) {
    std::vector<SourceEntry> extras;
    const fs::path dir = root / defaults::kExtraDir;
    if (!fs::is_directory(dir)) {
        return extras;
    }
    std::set<std::string> lowerNames;
    for (const auto& file : ListFiles(dir)) {
        if (file.rel.find('/') != std::string::npos) {
            Fail(file.path,
                 "extra files lie directly in " + std::string(defaults::kExtraDir) + "/, without folders");
        }
        if (file.rel.find_first_of(" \t") != std::string::npos) {
            Fail(file.path,
                 "the name of an extra file holds no space (the extra-files list separates by spaces)");
        }
        std::string type = SourceTree::AssetTypeOf(file.rel);
        if (type.empty()) {
            Fail(file.path, "its type is unknown (known: " + SourceTree::KnownExtensions() + ")");
        }
        if (!lowerNames.insert(Lower(file.rel)).second) {
            Fail(file.path, "another extra file has the same name ignoring case");
        }
        extras.push_back(
            {file.rel, std::move(type), std::string(defaults::kExtraDir) + "/" + file.rel, file.path});
    }
    return extras;
}

std::vector<SourceEntry> ReadPatch(const fs::path& root) {
    std::vector<SourceEntry> chunks;
    const fs::path dir = root / defaults::kPatchDir;
    if (!fs::is_directory(dir)) {
        return chunks;
    }
    for (const auto& file : ListFiles(dir)) {
        if (ExtensionOf(FileNamePart(file.rel)) != ".lua") {
            Fail(file.path, "a code patch holds Lua chunks (.lua files) only");
        }
        chunks.push_back({file.rel, "Lua", std::string(defaults::kPatchDir) + "/" + file.rel, file.path});
    }
    return chunks;
}

std::vector<SourceEntry> ReadRaw(const fs::path& root) {
    std::vector<SourceEntry> raw;
    const fs::path dir = root / defaults::kRawDir;
    if (!fs::is_directory(dir)) {
        return raw;
    }
    for (const auto& file : ListFiles(dir)) {
        CheckSafe(file.path, file.rel);
        raw.push_back({file.rel, "", std::string(defaults::kRawDir) + "/" + file.rel, file.path});
    }
    return raw;
}

}  // namespace

std::string SourceTree::AssetTypeOf(std::string_view fileName) {
    std::string ext = ExtensionOf(fileName);
    for (const auto& t : kTypes) {
        if (t.extension == ext) {
            return std::string(t.type);
        }
    }
    return {};
}

std::string SourceTree::KnownExtensions() {
    std::string text;
    for (const auto& t : kTypes) {
        text += (text.empty() ? "" : " ") + std::string(t.extension);
    }
    return text;
}

SourceTree SourceTree::Read(const fs::path& rootIn) {
    std::error_code ec;
    if (!fs::is_directory(rootIn, ec)) {
        Fail(rootIn, "it is not a folder");
    }
    SourceTree tree;
    tree.root = rootIn;
    const std::set<std::string, std::less<>> known = {
        std::string(defaults::kLuaDir), std::string(defaults::kAssetsDir), std::string(defaults::kExtraDir),
        std::string(defaults::kPatchDir), std::string(defaults::kRawDir)};
    std::vector<fs::path> top;
    for (const auto& entry : fs::directory_iterator(rootIn)) {
        top.push_back(entry.path());
    }
    std::sort(top.begin(), top.end());
    for (const auto& path : top) {
        std::string name = path.filename().string();
        if (name.starts_with('.')) {
            continue;
        }
        if (fs::is_directory(path)) {
            if (!known.contains(name)) {
                Fail(path, "a content source holds the folders Lua/, Assets/, Extra/, Patch/ and Raw/ only");
            }
        } else if (name != defaults::kBundleRulesFile) {
            engine::Log::Warning(std::string(defaults::kTag) + " Ignoring '" + path.string() +
                                 "': not part of a content source.");
        }
    }
    BundleRules rules = ReadRules(rootIn);
    ReadScripts(rootIn, rules, tree.bundles);
    ReadAssets(rootIn, rules, tree.bundles);
    std::sort(tree.bundles.begin(), tree.bundles.end(),
              [](const PlannedBundle& a, const PlannedBundle& b) { return a.name < b.name; });
    tree.extras = ReadExtras(rootIn);
    tree.patch = ReadPatch(rootIn);
    tree.raw = ReadRaw(rootIn);
    return tree;
}

}  // namespace moonport::pack
