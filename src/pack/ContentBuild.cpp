/*
 * Builds a content output folder from a source tree: bundles, their manifests, the virtual disk
 * with its version list, extra files and signatures, and on request a code patch and first-start
 * packs. Pack checks the options and paths, lets Write fill a staging folder beside the output and
 * then swaps the two by renaming, so a failure inside Write leaves the earlier output untouched.
 * The steps in Write depend on their order, because later ones read back files that earlier ones
 * wrote. The bundles found there are checked with the client's decoders before they are written.
 */
#include "pack/ContentBuild.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "assets/Assets.h"
#include "assets/Manifest.h"
#include "download/HashUtility.h"
#include "engine/content/Asset.h"
#include "engine/content/BundleFile.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "lua/LuaBridge.h"
#include "pack/Defaults.h"
#include "pack/PackError.h"
#include "pack/StartupArchive.h"
#include "patch/PatchFile.h"
#include "patch/PatchKeys.h"
#include "ui/Defaults.h"
#include "updatestore/FileIO.h"
#include "updatestore/Versions.h"

namespace moonport::pack {
namespace fs = std::filesystem;
namespace {

using res::HashUtility;

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string Tag() {
    return std::string(defaults::kTag);
}

// `reason` must come without a full stop, as one is added here. Being [[noreturn]], this lets
// ReadSource end in its catch block without a return.
[[noreturn]] void FailFile(const fs::path& file, const std::string& reason) {
    throw PackError(Tag() + " Failed to pack '" + file.string() + "': " + reason + ".");
}

[[noreturn]] void FailWrite(const fs::path& file, const std::string& reason) {
    throw PackError(Tag() + " Failed to write '" + file.string() + "': " + reason + ".");
}

engine::Bytes ReadSource(const SourceEntry& entry) {
    try {
        return store::ReadWholeFile(entry.file.string());
    } catch (const std::exception& e) {
        FailFile(entry.file, e.what());
    }
}

// Names may contain folders, as in "assets/ui/update.bndlpak", so the parent folders are made
// first. An exception from the write leaves as a PackError that names the target.
void WriteOutput(const fs::path& file, engine::ByteView bytes) {
    try {
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        store::WriteFileAtomically(file.string(), bytes);
    } catch (const std::exception& e) {
        FailWrite(file, e.what());
    }
}

std::string_view FileNamePart(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Together with FileNamePart this splits a name at its last slash: "assets/ui/a.png" gives
// "assets/ui" and "a.png". A name without a slash has an empty folder part. Both results are views
// into `path`.
std::string_view DirPart(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// Expects a name without folders, since a dot in a folder name would be taken for the extension.
// "a.tar.gz" gives "a.tar"; a name whose only dot comes first, such as ".cfg", stays whole.
std::string_view StemPart(std::string_view fileName) {
    std::size_t dot = fileName.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? fileName : fileName.substr(0, dot);
}

// Compiles Lua sources without running them, so that a syntax error fails the build and not the
// first `require` on a device.
class LuaSyntax {
  public:
    // One state serves the whole build: Write creates it and hands it down to the bundles and the
    // patch.
    LuaSyntax() {
        try {
            state_ = std::make_unique<lua::State>();
        } catch (const std::exception&) {
            throw PackError(Tag() + " Failed to check Lua sources: cannot create a Lua state.");
        }
    }

    void Check(const SourceEntry& entry, engine::ByteView code) {
        try {
            // The leading "@" is Lua's mark for a chunk name that is a file name, so a syntax
            // error is reported with the origin and its line.
            state_->Compile(std::string_view(reinterpret_cast<const char*>(code.data()), code.size()),
                            "@" + entry.origin);
        } catch (const lua::LuaError& e) {
            FailFile(entry.file, "it is not valid Lua: " + e.message());
        }
        state_->Tick();  // gives back the compiled chunk's slot
    }

  private:
    std::unique_ptr<lua::State> state_;
};

// `source` points into the entry list given to WriteBundle, which must stay alive and unchanged.
// `bytes` is moved out once the checks are over.
struct LoadedEntry {
    const SourceEntry* source;
    engine::Bytes bytes;
};

// Decodes an entry with the client's own decoder, so content that would fail on a device fails
// the build instead. Siblings (the texture of an atlas, a material or a bitmap font) are found
// in the same bundle the way the bundle finds them.
void CheckEntry(const LoadedEntry& entry, const std::vector<LoadedEntry>& bundle, LuaSyntax& lua) {
    const SourceEntry& source = *entry.source;
    if (source.type == engine::TextAsset::kTypeName) {
        // Goes by the origin, not by the name in the bundle. Other text assets have no format to
        // check and pass as they are.
        if (Lower(source.origin).ends_with(".lua")) {
            lua.Check(source, entry.bytes);
        }
        return;
    }
    if (source.type == engine::SceneAsset::kTypeName) {
        // With exceptions turned off, broken JSON comes back as a discarded value, which the next
        // line tests.
        auto doc = nlohmann::json::parse(engine::ToText(entry.bytes), nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) {
            FailFile(source.file, "it is not a scene (a JSON object with \"objects\")");
        }
        return;
    }
    // A match on the full name, exact or apart from case, wins at once. Otherwise the first entry
    // with the same file name is taken, and after that the first with the same stem.
    auto findSibling = [&](std::string_view name) -> const LoadedEntry* {
        std::string lower = Lower(name);
        std::string lowerFile = Lower(FileNamePart(name));
        const LoadedEntry* byFile = nullptr;
        const LoadedEntry* byStem = nullptr;
        for (const auto& other : bundle) {
            const std::string& n = other.source->name;
            if (n == name || Lower(n) == lower) {
                return &other;
            }
            if (byFile == nullptr && Lower(FileNamePart(n)) == lowerFile) {
                byFile = &other;
            }
            if (byStem == nullptr && Lower(StemPart(FileNamePart(n))) == lowerFile) {
                byStem = &other;
            }
        }
        // The stem counts only when the wanted name has no dot: "icons" may find
        // "assets/ui/icons.png", but "icons.png" must not settle for "icons.png.txt", whose stem
        // is also "icons.png".
        return byFile != nullptr ? byFile : (lowerFile.find('.') == std::string::npos ? byStem : nullptr);
    };
    // A sibling is decoded without siblings of its own, so two entries that refer to each other
    // cannot recurse without end.
    std::function<std::shared_ptr<engine::Asset>(std::string_view, engine::AssetTypeName)> noSiblings =
        [](std::string_view, engine::AssetTypeName) { return std::shared_ptr<engine::Asset>(); };
    auto siblings = [&](std::string_view name, engine::AssetTypeName type) -> std::shared_ptr<engine::Asset> {
        const LoadedEntry* other = findSibling(name);
        // An entry is never its own sibling, and one of an unsuitable type counts as not found.
        if (other == nullptr || other == &entry || !engine::AssetTypes::Serves(other->source->type, type)) {
            return nullptr;
        }
        return engine::AssetTypes::Decode(other->source->type,
                                          {other->source->name, other->bytes, noSiblings});
    };
    try {
        // Only the success of decoding matters, so the asset is destroyed at once. The `bytes` of
        // the other entries must still be in place here, as a decoder may ask for them.
        auto asset = engine::AssetTypes::Decode(source.type, {source.name, entry.bytes, siblings});
        asset->Destroy();
    } catch (const std::exception& e) {
        FailFile(source.file, "it is not a valid " + source.type + ": " + e.what());
    }
}

// WriteBundle fills in name, len and hash; plan and id are left to the caller. MakeManifest
// follows `plan` without a test, so each bundle handed to it needs one.
struct BuiltBundle {
    const PlannedBundle* plan = nullptr;  // none for the manifest bundles
    std::string name;
    std::int32_t id = 0;
    std::int64_t len = 0;
    std::string hash;
};

// Reads, checks and writes one bundle; answers its size and CRC-32 text.
BuiltBundle WriteBundle(const std::string& name, const std::vector<SourceEntry>& entries, const fs::path& dir,
                        LuaSyntax& lua) {
    // Everything is read before the first check, because an entry may refer to one that comes
    // later in the bundle.
    std::vector<LoadedEntry> loaded;
    loaded.reserve(entries.size());
    for (const auto& entry : entries) {
        loaded.push_back({&entry, ReadSource(entry)});
    }
    engine::BundleWriter writer;
    for (auto& entry : loaded) {
        CheckEntry(entry, loaded, lua);
    }
    // A loop of its own, since this moves the bytes away: joined with the checks above, a later
    // entry would find its earlier siblings empty.
    for (auto& entry : loaded) {
        writer.Add(entry.source->name, entry.source->type, std::move(entry.bytes));
    }
    engine::Bytes bytes = writer.Build();
    WriteOutput(dir / name, bytes);
    BuiltBundle built;
    built.name = name;
    // Size and hash are those of the finished bundle file, not of the assets in it.
    built.len = static_cast<std::int64_t>(bytes.size());
    built.hash = HashUtility::GetCRC32Hash(engine::ByteView(bytes));
    return built;
}

// One manifest: its bundles (and every bundle they need, so that positions resolve), and the
// assets of the bundles assigned to it, all in name order.
Manifest MakeManifest(ManifestKind kind, const std::vector<BuiltBundle>& built) {
    // Points into `built`, which must not change while the manifest is made. Dependencies are
    // looked up here by bundle name, and at() throws for one that was not built.
    std::map<std::string, const BuiltBundle*> byName;
    for (const auto& b : built) {
        byName[b.name] = &b;
    }
    std::set<std::string> members;
    std::function<void(const BuiltBundle&)> add = [&](const BuiltBundle& b) {
        // The insertion doubles as the visited test, so a bundle that several others need is added
        // and followed once.
        if (!members.insert(b.name).second) {
            return;
        }
        for (const auto& dep : b.plan->deps) {
            add(*byName.at(dep));
        }
    };
    for (const auto& b : built) {
        // The manifest setting counts for assets bundles only; the other kinds go to the main
        // manifest.
        bool own = b.plan->kind == PlannedBundle::Kind::Assets ? b.plan->manifest == kind
                                                               : kind == ManifestKind::Main;
        if (own) {
            add(b);
        }
    }
    Manifest manifest;
    std::map<std::string, std::int32_t> position;
    // The set yields its names in sorted order, and a bundle's place in that order becomes its
    // position in the manifest.
    for (const auto& name : members) {
        position[name] = static_cast<std::int32_t>(manifest.bundles.size());
        const BuiltBundle& b = *byName.at(name);
        BundleRef ref;
        ref.name = b.name;
        ref.id = b.id;
        ref.len = b.len;
        ref.hash = b.hash;
        manifest.bundles.push_back(std::move(ref));
    }
    // Needs a pass of its own, because a dependency may sort after the bundle that needs it. With
    // bundles a, b and c at 0, 1 and 2, an a that needs c gets the deps {2}. The load order of the
    // plan is kept.
    for (auto& ref : manifest.bundles) {
        for (const auto& dep : byName.at(ref.name)->plan->deps) {
            ref.deps.push_back(position.at(dep));
        }
    }
    std::map<std::string, std::int32_t> dirIndex;
    std::vector<std::pair<std::string, std::pair<std::string, std::int32_t>>> assets;  // dir, (name, bundle)
    for (const auto& b : built) {
        // A bundle that is here only because another needs it keeps its place in the bundle list,
        // but its assets are listed by its own manifest.
        if (b.plan->kind != PlannedBundle::Kind::Assets || b.plan->manifest != kind) {
            continue;
        }
        for (const auto& entry : b.plan->entries) {
            assets.push_back({std::string(DirPart(entry.name)),
                              {std::string(FileNamePart(entry.name)), position.at(b.name)}});
            // The 0 is a placeholder; the real index follows once all folders are known and the
            // map has sorted them.
            dirIndex.emplace(std::string(DirPart(entry.name)), 0);
        }
    }
    for (auto& [dirName, index] : dirIndex) {
        index = static_cast<std::int32_t>(manifest.dirs.size());
        manifest.dirs.push_back(dirName);
    }
    // Orders by folder, then file name, then bundle position, so the order of the plans does not
    // show in the manifest.
    std::sort(assets.begin(), assets.end());
    for (const auto& [dirName, asset] : assets) {
        manifest.assets.push_back({asset.first, asset.second, dirIndex.at(dirName)});
    }
    return manifest;
}

// Restores the process-wide update types once the disk is built.
class UpdateTypesScope {
  public:
    // Swaps the new types in and keeps the earlier ones for the destructor, which also runs when
    // the build throws. Copying is deleted because a second destructor would overwrite the list
    // again.
    explicit UpdateTypesScope(std::unordered_map<std::string, std::int32_t> types)
        : saved_(std::exchange(Versions::updateTypeList, std::move(types))) {}
    ~UpdateTypesScope() { Versions::updateTypeList = std::move(saved_); }
    UpdateTypesScope(const UpdateTypesScope&) = delete;
    UpdateTypesScope& operator=(const UpdateTypesScope&) = delete;

  private:
    std::unordered_map<std::string, std::int32_t> saved_;
};

std::vector<std::string> ListOutput(const fs::path& dir) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files.push_back(fs::relative(entry.path(), dir).generic_string());
        }
    }
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

void RemoveEmptyDirectories(const fs::path& dir) {
    // Collected first, so that nothing is removed underneath the running iterator.
    std::vector<fs::path> dirs;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_directory()) {
            dirs.push_back(entry.path());
        }
    }
    // Deepest first, so a parent left empty by its children goes too.
    std::sort(dirs.begin(), dirs.end(),
              [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
    for (const auto& d : dirs) {
        std::error_code ec;
        if (fs::is_empty(d, ec) && !ec) {
            fs::remove(d, ec);
        }
    }
}

// The option given for this build goes before the setting, and the setting before the default.
std::int32_t PackageOf(const PackOptions& options) {
    if (options.package) {
        return *options.package;
    }
    return static_cast<std::int32_t>(
        engine::BuildSettings::GetInt(defaults::kPackageSetting, defaults::kPackage));
}

void WritePatch(const SourceTree& tree, const PackOptions& options, const fs::path& dir, LuaSyntax& lua) {
    // Pack lets version 0 through, which is enough for content without a patch; with patch sources
    // the version must be above 0.
    if (options.dllVersion <= 0) {
        FailFile(tree.root / defaults::kPatchDir,
                 "a code patch is built for a \"dll\" version: give --dll-version N (N > 0)");
    }
    std::vector<PatchChunk> chunks;
    for (const auto& entry : tree.patch) {
        engine::Bytes code = ReadSource(entry);
        // Each chunk is compiled before the patch is built, so a syntax error is reported with its
        // source file and leaves no patch behind.
        lua.Check(entry, code);
        chunks.push_back({entry.name, engine::ToText(code)});
    }
    const fs::path file = dir / Versions::DllFilename();
    try {
        engine::Bytes key = PrivateKeyFromSettings();
        // Only a warning: the patch is still built and signed with this key.
        if (IsDevelopmentKey(PublicKeyFor(key))) {
            engine::Log::Warning(Tag() + " The code patch '" + file.filename().string() +
                                 "' is signed with the development key; a release needs its own key file.");
        }
        WriteOutput(file, PatchFile::Build(chunks, options.dllVersion, key));
    } catch (const PackError&) {
        // WriteOutput has already named the file, so its error passes unchanged and is not wrapped
        // a second time.
        throw;
    } catch (const std::exception& e) {
        FailWrite(file, e.what());
    }
}

// Needs the loose bundles, the version files and the extra-files list to be in `dir` already, as
// it reads them back from there.
void WriteFirstStart(const std::vector<std::string>& bundles, std::int32_t package, const fs::path& dir,
                     const SourceTree& tree) {
    // Each bundle goes to the pack that is smallest so far, so the 19 packs stay even in size.
    std::vector<engine::Bytes> packs(Versions::ResNum);
    std::vector<GameResEntry> index;
    for (const auto& name : bundles) {
        engine::Bytes bytes;
        try {
            bytes = store::ReadWholeFile((dir / name).string());
        } catch (const std::exception& e) {
            FailWrite(dir / name, e.what());
        }
        // min_element answers the first of equals: for sizes 5, 0, 0 it picks the second pack, so
        // k is 1 and the pack is named by the hash of "2". Empty packs are thus filled before any
        // pack gets a second bundle.
        auto smallest = std::min_element(
            packs.begin(), packs.end(),
            [](const engine::Bytes& a, const engine::Bytes& b) { return a.size() < b.size(); });
        std::size_t k = static_cast<std::size_t>(smallest - packs.begin());
        index.push_back(
            Versions::AppendToPack(*smallest, name, HashUtility::GetHashName(std::to_string(k + 1)), bytes));
    }
    // The names must be formed exactly as for the index above, or the entries would point to other
    // files. All packs are written, including those that stay empty when there are few bundles.
    for (std::size_t k = 0; k < packs.size(); ++k) {
        WriteOutput(dir / HashUtility::GetHashName(std::to_string(k + 1)), packs[k]);
    }
    try {
        Versions::WriteGameResIndex(dir.string(), index);
    } catch (const std::exception& e) {
        FailWrite(dir / HashUtility::GetHashName(Versions::IndexFile), e.what());
    }
    // The start-up folder: the files start-up and the update read from it.
    std::vector<std::pair<std::string, engine::Bytes>> archive;
    // Taken from the source tree because Write copies the raw files to the output only after this
    // step. The file is optional.
    if (auto sdk = std::find_if(tree.raw.begin(), tree.raw.end(),
                                [](const SourceEntry& e) { return e.name == defaults::kSdkConfigFile; });
        sdk != tree.raw.end()) {
        archive.emplace_back(std::string(defaults::kSdkConfigFile), ReadSource(*sdk));
    }
    for (const std::string& name :
         {std::string(Versions::VersionFile), std::string(Versions::Filename), ExtraFiles::Path(package)}) {
        archive.emplace_back(name, store::ReadWholeFile((dir / name).string()));
    }
    StartupArchive::Write(dir / HashUtility::GetHashName(Versions::OtherFile), archive);
}

}  // namespace

// Expects `dir` to exist and be empty: whatever it holds at the end is reported as output, and a
// file already there would clash with a raw file of the same name.
PackResult ContentBuild::Write(const SourceTree& tree, const PackOptions& options, const fs::path& dir) {
    const std::int32_t package = PackageOf(options);
    LuaSyntax lua;
    PackResult result;

    // Script and assets bundles.
    std::vector<BuiltBundle> built;
    for (const auto& plan : tree.bundles) {
        BuiltBundle b = WriteBundle(plan.name, plan.entries, dir, lua);
        // Points into `tree`, which outlives `built`. The id is the place in plan order, which may
        // differ from the bundle's position in a manifest, where names are sorted.
        b.plan = &plan;
        b.id = static_cast<std::int32_t>(built.size());
        built.push_back(std::move(b));
    }

    // The three manifests, each a text asset in its own bundle; the main one also carries the
    // update type of every bundle for the build's own records.
    struct ManifestBundle {
        ManifestKind kind;
        const std::string& bundle;
        const std::string& asset;
    };
    const ManifestBundle manifestBundles[] = {
        {ManifestKind::ArtRes, Assets::ArtResManifestAbName, Assets::ArtResManifestBin},
        {ManifestKind::UnRes, Assets::UnResManifestAbName, Assets::UnResManifestBin},
        {ManifestKind::Main, Assets::ManifestAbName, Assets::ManifestBin},
    };
    std::unordered_map<std::string, std::int32_t> updateTypes;
    std::vector<std::string> listed;
    for (const auto& b : built) {
        updateTypes[b.name] = static_cast<std::int32_t>(b.plan->updateType);
        listed.push_back(b.name);
    }
    for (const auto& m : manifestBundles) {
        updateTypes[m.bundle] = static_cast<std::int32_t>(UpdateType::builtIn);
        listed.push_back(m.bundle);
    }
    // This order carries over to the update-type records and to the sharing out among the
    // first-start packs.
    std::sort(listed.begin(), listed.end());
    for (const auto& m : manifestBundles) {
        Manifest manifest = MakeManifest(m.kind, built);
        try {
            // Checked before anything is written, with a failure reported against the bundle that
            // would have held the manifest.
            manifest.Validate(m.bundle);
        } catch (const std::exception& e) {
            FailWrite(dir / m.bundle, e.what());
        }
        engine::BundleWriter writer;
        writer.Add(m.asset, engine::TextAsset::kTypeName, manifest.ToBytes());
        // `listed` and `updateTypes` were completed before this loop, so the records include the
        // manifest bundles, even the one being written.
        if (m.kind == ManifestKind::Main) {
            UpdateTypeManifest types;
            for (const auto& name : listed) {
                types.bundles.push_back({name, updateTypes.at(name)});
            }
            writer.Add(Assets::UpdateTypeManifestBin, engine::TextAsset::kTypeName, types.ToBytes());
        }
        WriteOutput(dir / m.bundle, writer.Build());
    }

    // The virtual disk and its version list, then the version information.
    try {
        // updateTypes is moved from here and must not be used afterwards. The scope ends with the
        // try block, so the earlier types are back before the extra files are built.
        UpdateTypesScope scope(std::move(updateTypes));
        Versions::BuildVersions(dir.string(), listed, options.resVersion);
        VersionInfo info;
        info.Set("res", options.resVersion);
        info.Set("dll", options.dllVersion);
        Versions::UpdateVersionInfo(info, dir.string());
    } catch (const std::exception& e) {
        FailWrite(dir / Versions::Dataname, e.what());
    }
    result.bundles = listed.size();
    result.diskBytes = store::FileSize((dir / Versions::Dataname).string());

    // Extra files: one bundle each, outside the lists, named in the extra-files list.
    std::vector<ExtraFiles::Entry> extraEntries;
    // These come after the version list and stay out of `listed`, so they are neither shared out
    // to the first-start packs nor removed with the loose bundles below.
    for (const auto& extra : tree.extras) {
        std::string name = ExtraFiles::DownloadName(package, extra.name, Assets::Extension);
        BuiltBundle b = WriteBundle(name, {extra}, dir, lua);
        extraEntries.push_back({extra.name, b.len, b.hash});
    }
    try {
        ExtraFiles::Write((dir / ExtraFiles::Path(package)).string(), options.resVersion, extraEntries);
    } catch (const std::exception& e) {
        FailWrite(dir / ExtraFiles::Path(package), e.what());
    }
    // Detached signatures of the lists (and of the extra files' CRC-32s) with the code patch's
    // key, so that a server or network in between cannot swap bundles and rewrite their CRC-32s
    // too. The lists are unchanged.
    {
        // Signing has to wait until both lists are in their final form, since a signature covers
        // the bytes of the file: changing a list after this would make its signature invalid.
        const engine::Bytes key = PrivateKeyFromSettings();
        std::vector<std::string> signedFiles = {std::string(Versions::Filename), ExtraFiles::Path(package)};
        if (fs::exists(dir / ExtraFiles::CrcPath(package))) {
            signedFiles.push_back(ExtraFiles::CrcPath(package));
        }
        for (const std::string& name : signedFiles) {
            const fs::path list = dir / name;
            try {
                WriteOutput(dir / (name + ".sig"),
                            SignDetached(name, store::ReadWholeFile(list.string()), key));
            } catch (const PackError&) {
                throw;
            } catch (const std::exception& e) {
                FailWrite(dir / (name + ".sig"), e.what());
            }
        }
    }

    if (!tree.patch.empty()) {
        WritePatch(tree, options, dir, lua);
        result.patch = true;
    }

    // Has to run before the loose bundles are removed, because the packs are filled from them.
    if (options.firstStart) {
        WriteFirstStart(listed, package, dir, tree);
    }

    // The disk has been built by now, so the loose bundles can go, apart from those needed before
    // it is open.
    if (options.vfs) {
        for (const auto& name : listed) {
            // Start-up opens the manifests and the shader bundle before it opens the disk.
            bool early = name == std::string(ui::kShaderBundle) + Assets::Extension ||
                         std::any_of(std::begin(manifestBundles), std::end(manifestBundles),
                                     [&](const ManifestBundle& m) { return m.bundle == name; });
            if (!early) {
                std::error_code ec;
                fs::remove(dir / name, ec);
            }
        }
        // Bundle names contain folders, and removing the files leaves those folders behind.
        RemoveEmptyDirectories(dir);
    }

    // Raw files come last so that the check sees everything the build wrote. The search in
    // `listed` is needed as well: with the vfs option a bundle's loose file may already be gone,
    // yet its name is still taken.
    for (const auto& raw : tree.raw) {
        const fs::path target = dir / raw.name;
        if (fs::exists(target) || std::find(listed.begin(), listed.end(), raw.name) != listed.end()) {
            FailFile(raw.file, "the build writes '" + raw.name + "' itself");
        }
        WriteOutput(target, ReadSource(raw));
    }

    result.files = ListOutput(dir);
    return result;
}

// Does all its checks before it creates anything, then builds in staging and swaps the result in.
PackResult ContentBuild::Pack(const PackOptions& options) {
    // Comes first because later steps read the settings: the signing key, the package number and
    // the hashing, which is reloaded for that reason.
    if (options.keys) {
        try {
            engine::BuildSettings::LoadFile(*options.keys);
            HashUtility::ReloadSettings();
        } catch (const PackError&) {
            throw;
        } catch (const std::exception& e) {
            throw PackError(Tag() + " Failed to read the key file '" + options.keys->string() +
                            "': " + e.what());
        }
    }
    if (options.resVersion < 0 || options.dllVersion < 0) {
        throw PackError(Tag() + " Failed to pack '" + options.source.string() +
                        "': versions are not negative.");
    }
    SourceTree tree = SourceTree::Read(options.source);

    std::error_code ec;
    // Gives both paths a comparable form. "out/" has an empty last component, so its parent "out"
    // is taken. weakly_canonical follows links in the part that exists and accepts a remainder
    // that does not, as with an output folder not yet made.
    auto resolve = [&ec](const fs::path& path) {
        fs::path p = fs::absolute(path).lexically_normal();
        if (!p.has_filename()) {
            p = p.parent_path();
        }
        return fs::weakly_canonical(p, ec);
    };
    const fs::path output = resolve(options.output);
    const fs::path source = resolve(options.source);
    // Compares whole components: when all of `outer` has been matched, `inner` lies in it. "/a/b"
    // holds "/a/b/c" and itself, but not "/a/bc".
    auto inside = [](const fs::path& inner, const fs::path& outer) {
        auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
        return o == outer.end();
    };
    // An empty file name means the root folder. Both directions matter: a source inside the output
    // would be moved aside and deleted along with the earlier build.
    if (output.filename().empty() || inside(output, source) || inside(source, output)) {
        FailWrite(options.output, "the output must be a folder of its own, outside the source '" +
                                      options.source.string() + "'");
    }
    if (fs::exists(output)) {
        if (!fs::is_directory(output)) {
            FailWrite(output, "it exists and is not a folder");
        }
        bool empty = fs::is_empty(output, ec);
        // The swap deletes the old folder with everything in it, so a folder with files in it is
        // accepted only when it has both version files of an earlier build.
        bool earlier = fs::is_regular_file(output / Versions::Filename) &&
                       fs::is_regular_file(output / Versions::VersionFile);
        if (!empty && !earlier) {
            FailWrite(output, "it holds files that are not an earlier build's output; remove it first");
        }
    }
    const fs::path parent = output.parent_path();
    fs::create_directories(parent, ec);
    if (ec) {
        FailWrite(parent, ec.message());
    }
    const std::string suffix = std::to_string(::getpid());
    // Staging sits in the output's parent folder because a rename works only within one file
    // system. The process id keeps two builds running at the same time apart.
    const fs::path staging =
        parent / ("." + output.filename().string() + std::string(defaults::kStagingInfix) + suffix);
    const fs::path retired =
        parent / ("." + output.filename().string() + std::string(defaults::kRetiredInfix) + suffix);
    // Clears what an interrupted build with the same process id may have left.
    fs::remove_all(staging, ec);
    fs::create_directory(staging, ec);
    if (ec) {
        FailWrite(staging, ec.message());
    }
    PackResult result;
    try {
        result = Write(tree, options, staging);
    } catch (...) {
        // Catches everything, so that no half-built folder stays behind, and passes the error on
        // as it was.
        fs::remove_all(staging, ec);
        throw;
    }

    // Put the new output in place; the old one is kept until the new one is there.
    bool hadOutput = fs::exists(output);
    if (hadOutput) {
        // A leftover folder with files in it would make the rename below fail.
        fs::remove_all(retired, ec);
        fs::rename(output, retired, ec);
        if (ec) {
            // Kept before the clean-up, which reuses `ec` and would overwrite the message.
            std::string reason = ec.message();
            fs::remove_all(staging, ec);
            FailWrite(output, "cannot move the earlier output aside: " + reason);
        }
    }
    // Between the two renames no folder stands at the output path, so a reader may briefly find
    // nothing there.
    fs::rename(staging, output, ec);
    if (ec) {
        std::string reason = ec.message();
        if (hadOutput) {
            // Brings the earlier output back, so a failed swap does not cost the last good build.
            fs::rename(retired, output, ec);
        }
        fs::remove_all(staging, ec);
        FailWrite(output, "cannot put the new output in place: " + reason);
    }
    if (hadOutput) {
        // The new output already stands, so an error here does not fail the build; at worst the
        // retired folder stays behind.
        fs::remove_all(retired, ec);
    }
    return result;
}

}  // namespace moonport::pack
