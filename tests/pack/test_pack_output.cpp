// The content build's output, read back with the client's own readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "PackFixture.h"
#include "assets/Assets.h"
#include "assets/Manifest.h"
#include "boot/BootFiles.h"
#include "download/HashUtility.h"
#include "engine/content/AssetBundle.h"
#include "engine/core/BuildSettings.h"
#include "pack/PackError.h"
#include "patch/PatchFile.h"
#include "patch/PatchKeys.h"
#include "support/EngineFixture.h"
#include "updatestore/FileIO.h"
#include "updatestore/VDisk.h"
#include "updatestore/Versions.h"

namespace moonport::pack::test {
namespace {

// Hashes a file with the client's own function, so the result has the form that the records of
// "ver" carry. The view points into temporary bytes that live until the call is over.
std::string Crc(const fs::path& file) {
    return res::HashUtility::GetCRC32Hash(engine::ByteView(store::ReadWholeFile(file.string())));
}

// Keeps the bundle's own order, so comparing two results also compares the order of the entries.
std::vector<std::string> EntryNames(const std::shared_ptr<engine::AssetBundle>& bundle) {
    std::vector<std::string> names;
    for (const auto& e : bundle->entries()) {
        names.push_back(e.name);
    }
    return names;
}

// Builds three times and compares whole outputs: once as the reference, once from a copied source
// into a new folder, and once over the first output.
TEST_F(PackTest, SameSourceGivesTheSameBytes) {
    PackOptions options = Options(out_);
    // Brings the encrypted packs and the start-up archive into the comparison as well.
    options.firstStart = true;
    moonport::test::LogCapture log;  // the patch is signed with the development key
    ContentBuild::Pack(options);
    auto first = Snapshot(out_);

    // The same content elsewhere, written at another time, into a fresh output.
    fs::path copy = root_ / "copy";
    fs::copy(src_, copy, fs::copy_options::recursive);
    options.source = copy;
    options.output = root_ / "second";
    ContentBuild::Pack(options);
    EXPECT_EQ(first, Snapshot(root_ / "second"));

    // And again over the earlier output, which is replaced whole.
    Write(out_ / "stale.bndlpak", "left from an older build");
    options.output = out_;
    PackResult result = ContentBuild::Pack(options);
    // The stale file must be gone, since Snapshot would list it. The folder still counts as an
    // earlier build despite that extra file.
    EXPECT_EQ(first, Snapshot(out_));
    // The result names as many files as there are on disk, so nothing is written without being
    // reported.
    EXPECT_EQ(result.files.size(), first.size());
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_TRUE(log.Contains("development key", engine::LogLevel::Warning));
}

// Makes one full build and reads it back in the way the client does, from the version files to the
// first start. The sections share the static state of Versions and Assets, and the hooks are set
// only in the last one, so their order matters.
TEST_F(PackTest, ClientReadsEveryOutput) {
    moonport::test::LogCapture log;
    PackOptions options = Options(out_);
    options.firstStart = true;
    PackResult result = ContentBuild::Pack(options);
    // The count includes the three manifest bundles, as kBundles does.
    EXPECT_EQ(result.bundles, kBundles.size());
    EXPECT_TRUE(result.patch);
    // Names are appended to this as they are, so the slash at the end is needed.
    const std::string dir = out_.string() + "/";

    // "version" and "ver": record 0 is the disk, then every bundle with its CRC and update type.
    VersionInfo info = Versions::GetVersionInfo(out_.string(), false);
    EXPECT_EQ(info.Get("res"), 2);
    EXPECT_EQ(info.Get("dll"), 3);
    EXPECT_EQ(Versions::LoadVersion(dir + "ver"), 2);
    std::vector<VFile> list = Versions::LoadVer(dir + "ver");
    // One more than the bundles, for the record of the disk; bundle i is therefore record i + 1
    // below.
    ASSERT_EQ(list.size(), kBundles.size() + 1);
    EXPECT_EQ(list[0].name, "res");
    EXPECT_EQ(list[0].len, store::FileSize(dir + "res"));
    EXPECT_EQ(list[0].hash, Crc(out_ / "res"));
    // Holds only the exceptions. A bundle missing here must be builtIn, which covers the manifests
    // and the script families without a rule.
    const std::map<std::string, UpdateType> types = {{"assets/music.bndlpak", UpdateType::laterUpdate},
                                                     {"assets/ui/update/later.bndlpak", UpdateType::update},
                                                     {"lua/game.bndlpak", UpdateType::update}};
    for (std::size_t i = 0; i < kBundles.size(); ++i) {
        const VFile& record = list[i + 1];
        SCOPED_TRACE(record.name);
        EXPECT_EQ(record.name, kBundles[i]);
        EXPECT_EQ(record.len, store::FileSize(dir + record.name));
        EXPECT_EQ(record.hash, Crc(out_ / record.name));
        auto type = types.find(record.name);
        EXPECT_EQ(record.updateType, type == types.end() ? UpdateType::builtIn : type->second);
    }

    // The disk serves each bundle in place, with the same bytes as the loose file.
    VDisk disk;
    ASSERT_TRUE(disk.Load(dir + "res"));
    ASSERT_EQ(disk.count(), kBundles.size());
    for (const VFile& entry : disk.files()) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(disk.ReadBytes(entry), store::ReadWholeFile(dir + entry.name));
        // Opens the bundle inside "res" at the entry's offset, without extracting it first.
        auto inDisk =
            engine::AssetBundle::LoadFromFile(out_ / "res", 0, static_cast<std::uint64_t>(entry.offset));
        ASSERT_NE(inDisk, nullptr);
        auto loose = engine::AssetBundle::LoadFromFile(out_ / entry.name);
        ASSERT_NE(loose, nullptr);
        EXPECT_EQ(EntryNames(inDisk), EntryNames(loose));
        inDisk->Unload(true);
        loose->Unload(true);
    }

    // Scripts are text assets named by the rest of the module name.
    auto core = engine::AssetBundle::LoadFromFile(out_ / "lua/core.bndlpak");
    ASSERT_NE(core, nullptr);
    // Lua/Core/UI/Window.lua is the module Core.UI.Window: "Core" picks the bundle lua/core and
    // "UI.Window" is left as the asset name.
    EXPECT_EQ(EntryNames(core), (std::vector<std::string>{"Log", "UI.Window"}));
    auto window = core->LoadAsset<engine::TextAsset>("UI.Window");
    ASSERT_NE(window, nullptr);
    // The script is stored as its source text, unchanged.
    EXPECT_EQ(window->text(), "return { name = 'window' }\n");
    core->Unload(true);
    auto update = engine::AssetBundle::LoadFromFile(out_ / "assets/ui/update.bndlpak");
    ASSERT_NE(update, nullptr);
    // Files below Assets/ are named in lower case with their extension, so Icon.PNG is found as
    // "icon.png". Script names, by contrast, keep their case and lose the extension.
    EXPECT_NE(update->LoadAsset<engine::Texture2D>("icon.png"), nullptr);
    EXPECT_NE(update->LoadAsset<engine::GameObjectTemplate>("box.prefab"), nullptr);
    update->Unload(true);

    // The three manifests merge into the asset manager's tables.
    for (const auto& [bundle, asset] : {std::pair{Assets::ArtResManifestAbName, Assets::ArtResManifestBin},
                                        std::pair{Assets::UnResManifestAbName, Assets::UnResManifestBin},
                                        std::pair{Assets::ManifestAbName, Assets::ManifestBin}}) {
        auto loaded = engine::AssetBundle::LoadFromFile(out_ / bundle);
        ASSERT_NE(loaded, nullptr) << bundle;
        auto text = loaded->LoadAsset<engine::TextAsset>(asset);
        ASSERT_NE(text, nullptr) << bundle;
        // Each call adds to the same tables, so after the loop they hold the content of all three
        // manifests.
        Assets::OnLoadManifest(Manifest::LoadByteToManifest(*text));
        loaded->Unload(true);
    }
    // Has the five files below Assets/ by full lower-case path. Scripts and extra files must not
    // appear in the index.
    const std::map<std::string, std::string> expected = {
        {"assets/ui/update/box.prefab", "assets/ui/update.bndlpak"},
        {"assets/ui/update/icon.png", "assets/ui/update.bndlpak"},
        {"assets/ui/update/later/notes.txt", "assets/ui/update/later.bndlpak"},
        {"assets/ui/atlas/bar.png", "assets/ui/atlas.bndlpak"},
        {"assets/music/title.ogg", "assets/music.bndlpak"}};
    std::map<std::string, std::string> merged;
    Assets::assetIndex().ForEach(
        [&](const std::string& path, const std::string& bundle) { merged[path] = bundle; });
    EXPECT_EQ(merged, expected);
    // The rule names the dependency as a folder, assets/ui/atlas; the client gets it back as a
    // bundle name.
    EXPECT_EQ(Assets::GetAllDependencies("assets/ui/update.bndlpak"),
              std::vector<std::string>{"assets/ui/atlas.bndlpak"});
    EXPECT_TRUE(Assets::GetAllDependencies("lua/game.bndlpak").empty());

    // Extra files: the list and one bundle per file, whose asset the window finds by its stem.
    const std::string extraList = dir + ExtraFiles::Path(1);
    // The first line of the list is the resource version from the options.
    EXPECT_EQ(ExtraFiles::GetExtraVersion(extraList), 2);
    auto extras = ExtraFiles::ReadEntries(extraList);
    ASSERT_EQ(extras.size(), 1u);
    const std::string extraBundle = dir + ExtraFiles::DownloadName(1, "bg.png", Assets::Extension);
    EXPECT_EQ(extras[0].name, "bg.png");
    EXPECT_EQ(extras[0].size, store::FileSize(extraBundle));
    EXPECT_EQ(engine::ToText(store::ReadWholeFile(extraList)),
              "2\nbg.png " + std::to_string(extras[0].size) + "\n")
        << "the list keeps its two fields";
    // The list itself has no room for a CRC. The CRCs come from a file of their own, read for the
    // list's version 2, and are then joined to the entries.
    ExtraFiles::ApplyCrcs(extras, ExtraFiles::ReadCrcs(dir + ExtraFiles::CrcPath(1), 2));
    EXPECT_EQ(extras[0].hash, Crc(extraBundle));
    // Both lists and the CRC file carry detached signatures made with the code patch's key.
    for (const std::string& name : {std::string("ver"), ExtraFiles::Path(1), ExtraFiles::CrcPath(1)}) {
        // The file name goes into the check along with the bytes, the signature and the key.
        EXPECT_TRUE(VerifyDetached(name, store::ReadWholeFile(dir + name),
                                   store::ReadWholeFile(dir + name + ".sig"),
                                   PublicKeyFor(PrivateKeyFromSettings())))
            << name;
    }
    // The bytes and signature of "ver" are a matching pair, yet they fail under another file's
    // name. One signed file can therefore not stand in for another.
    EXPECT_FALSE(VerifyDetached(ExtraFiles::Path(1), store::ReadWholeFile(dir + "ver"),
                                store::ReadWholeFile(dir + "ver.sig"),
                                PublicKeyFor(PrivateKeyFromSettings())));
    auto extra = engine::AssetBundle::LoadFromFile(extraBundle);
    ASSERT_NE(extra, nullptr);
    EXPECT_NE(extra->LoadAsset<engine::Sprite>("bg"), nullptr);
    extra->Unload(true);

    // The code patch opens with the public key, for its "dll" version only.
    engine::Bytes patch = PatchFile::ReadFile(out_ / Versions::DllFilename());
    PatchContents contents = PatchFile::Open(patch, PublicKeyFromSettings(), 3);
    ASSERT_EQ(contents.chunks.size(), 1u);
    // A chunk keeps its file name without the Patch/ folder, and its text unchanged.
    EXPECT_EQ(contents.chunks[0], (PatchChunk{"01_fix.lua", "PatchApplied = true\n"}));
    // The key and the bytes are right here; the version alone makes it fail.
    EXPECT_THROW(PatchFile::Open(patch, PublicKeyFromSettings(), 4), PatchError);

    // First start: every bundle decrypts out of the packs, and the start-up archive unpacks.
    StoreHooks::Get().basePath = [dir] { return dir; };
    Versions::InitGameRes(dir);
    ASSERT_EQ(Versions::gameMap.size(), kBundles.size());
    for (const auto& name : kBundles) {
        // The loose file of the same name serves as the reference for the decrypted bytes.
        EXPECT_EQ(Versions::ReadFromFile(name), store::ReadWholeFile(dir + name)) << name;
    }
    // The packs are stored under the hash of their number, counted from 1.
    for (int k = 1; k <= Versions::ResNum; ++k) {
        EXPECT_TRUE(fs::exists(out_ / res::HashUtility::GetHashName(std::to_string(k)))) << k;
    }
    // Lies beside the output, so unpacking does not add files to it.
    const fs::path startup = root_ / "startup";
    fs::create_directories(startup);
    UnZipFile(out_ / res::HashUtility::GetHashName(Versions::OtherFile), startup.string() + "/");
    // The archive keeps paths relative to the output. sdkConfig.txt comes from Raw/ and sits at
    // the top level, without that folder.
    for (const std::string name : {"version", "ver", "sdkConfig.txt", "extra/1/extra_version"}) {
        EXPECT_EQ(store::ReadWholeFile((startup / name).string()), store::ReadWholeFile(dir + name)) << name;
    }
    // The capture has been open since the first line, so this covers the build as well as every
    // read.
    EXPECT_EQ(log.ErrorCount(), 0);
}

// With vfs set, bundles are served from "res" and most loose files are left out. The test checks
// which files remain, then loads an asset through the disk.
TEST_F(PackTest, VfsPackageKeepsBundlesInTheDiskOnly) {
    // The fixture's tree has no shader bundle, so the rule and its one file are added here.
    Write(src_ / "bundles.txt", std::string(kRules) + "assets/ui/material builtIn\n");
    Write(src_ / "Assets/UI/Material/UIGray.shader", "Custom/UIGray");
    PackOptions options = Options(out_);
    options.vfs = true;
    moonport::test::LogCapture log;
    ContentBuild::Pack(options);
    for (const auto& name : kBundles) {
        // The suffix fits artresmanifest, manifest and unresmanifest, the three bundles of
        // kBundles that stay loose.
        EXPECT_EQ(fs::exists(out_ / name), name.ends_with("manifest.bndlpak")) << name;
    }
    // A folder whose bundles are all in the disk is not left behind empty.
    EXPECT_FALSE(fs::exists(out_ / "lua"));
    // Start-up opens the shader bundle before the disk.
    EXPECT_TRUE(fs::exists(out_ / "assets/ui/material.bndlpak"));

    // The asset manager finds an asset through the manifest and reads its bundle from the disk.
    const std::string dir = out_.string() + "/";
    StoreHooks::Get().basePath = [dir] { return dir; };
    StoreHooks::Get().enableVFS = [] { return true; };
    Assets::basePath = dir;
    // The hooks, the base path and the disk have to be in place before an asset is asked for.
    ASSERT_TRUE(Versions::LoadDisk(dir + "res"));
    auto bundle = engine::AssetBundle::LoadFromFile(out_ / Assets::ManifestAbName);
    ASSERT_NE(bundle, nullptr);
    // This one manifest is enough, because the rule for assets/ui/update has no manifest option.
    // Files of the atlas or the music would need the other two.
    Assets::OnLoadManifest(
        Manifest::LoadByteToManifest(*bundle->LoadAsset<engine::TextAsset>(Assets::ManifestBin)));
    bundle->Unload(true);
    // Asks with the spelling of the source file, while the index holds lower-case paths.
    auto request = Assets::LoadAsset("Assets/UI/Update/Icon.PNG", engine::Texture2D::kTypeName);
    ASSERT_NE(request, nullptr);
    // The request is complete on return; no frame has to pass.
    EXPECT_TRUE(request->isDone());
    EXPECT_EQ(request->error(), "");
    EXPECT_NE(engine::AssetCast<engine::Texture2D>(request->asset), nullptr);
    Assets::UnloadAsset(request);
}

// Uses a new key pair and other hash settings, so a build or a client that fell back to the
// defaults would fail here.
TEST_F(PackTest, KeyFileIsSharedWithTheClient) {
    PatchKeyPair pair = GenerateKeyPair();
    const fs::path keys = root_ / "keys.txt";
    Write(keys, FormatKeyFile(pair) + "\nhash.aes_key = 00112233445566778899aabbccddeeff\n" +
                    "hash.name_suffix = Other#Sx\n");
    PackOptions options = Options(out_);
    options.firstStart = true;
    options.keys = keys;
    ContentBuild::Pack(options);

    // The client, given the same key file, opens the patch and the first-start index.
    engine::Bytes patch = PatchFile::ReadFile(out_ / Versions::DllFilename());
    // Takes the key from the pair itself, which shows that the patch was signed with the file's
    // key.
    EXPECT_NO_THROW(PatchFile::Open(patch, pair.publicKey, 3));
    EXPECT_THROW(PatchFile::Open(patch, GenerateKeyPair().publicKey, 3), PatchError);
    const std::string dir = out_.string() + "/";
    StoreHooks::Get().basePath = [dir] { return dir; };
    // Nothing here reads the key file for the client: the hash settings that the build took from
    // it are still in force in this process.
    Versions::InitGameRes(dir);
    EXPECT_EQ(Versions::gameMap.size(), kBundles.size());
    EXPECT_EQ(Versions::ReadFromFile("lua/core.bndlpak"), store::ReadWholeFile(dir + "lua/core.bndlpak"));

    // Without the key file the names and the cipher differ.
    ResetState();
    EXPECT_FALSE(fs::exists(out_ / res::HashUtility::GetHashName(Versions::IndexFile)));
}

}  // namespace
}  // namespace moonport::pack::test
