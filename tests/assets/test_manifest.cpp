// The manifest record stream, its JSON development form, and the merge into the asset manager's
// tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "AssetsFixture.h"
#include "assets/AssetIndex.h"
#include "assets/Assets.h"
#include "assets/Manifest.h"
#include "engine/content/Asset.h"

namespace moonport::test {
namespace {

using nlohmann::json;

// Checks that a manifest survives its binary, JSON and on-disk forms, that malformed input raises
// ManifestError, and that merging fills the lookup tables behind Assets. Sample supplies a
// two-bundle manifest that the codec and loader tests encode, read back and, in copies, damage.
// Hand-written json documents go through Cbor to act as streams from another writer. The merge
// test works on the static tables of Assets through its fixture, while the index test fills a
// local AssetIndex and needs no fixture.
Manifest Sample() {
    Manifest m;
    m.activeVariants = {"assets/ui/skin.hd", "hd"};
    m.dirs = {"Assets/UI", "Assets/Audio"};
    m.bundles.push_back({"assets/ui/common.bndlpak", 7, {}, 1234, "0a1b2c3d"});
    // The length does not fit in 32 bits, so a codec that narrowed it would fail the round trip.
    // The dependency 0 is a position in the bundles list, here common.bndlpak, and not that
    // bundle's id 7.
    m.bundles.push_back({"assets/ui/main.bndlpak", 8, {0}, 99999999999LL, "ffffffff"});
    // After the name come the bundle position and the directory position. Icon.PNG is (1, 0) and
    // bgm.ogg is (0, 1), so swapping the two fields on either side of the codec would show.
    m.assets.push_back({"Icon.PNG", 1, 0});
    m.assets.push_back({"bgm.ogg", 0, 1});
    return m;
}

// Encodes with the json library instead of ToBytes, which lets a test write streams that ToBytes
// itself would not produce.
engine::Bytes Cbor(const json& doc) {
    auto v = json::to_cbor(doc);
    return engine::Bytes(v.begin(), v.end());
}

TEST(ManifestCodec, RoundTripsThroughEveryForm) {
    const Manifest m = Sample();
    const UBinder binder;
    EXPECT_EQ(Manifest::FromBytes(m.ToBytes(), "m", &binder), m);
    EXPECT_EQ(Manifest::FromBytes(m.ToBytes(), "m", nullptr), m);
    EXPECT_EQ(Manifest::FromJson(m.ToJson(), "m"), m);
    EXPECT_EQ(m.ToBytes(), m.ToBytes());  // deterministic
    // A manifest with no entries still encodes to a readable stream. Zero bytes are a different
    // matter and are refused, as the "empty" case further down shows.
    EXPECT_EQ(Manifest::FromBytes(Manifest{}.ToBytes(), "empty", &binder), Manifest{});

    UpdateTypeManifest u;
    u.bundles = {{"assets/ui/main.bndlpak", 1}, {"lua/game.bndlpak", 3}};
    EXPECT_EQ(UpdateTypeManifest::FromBytes(u.ToBytes(), "u", &binder), u);
}

TEST(ManifestCodec, ResolverIgnoresTheModuleOfTheWriter) {
    const Manifest m = Sample();
    // The argument replaces the module name written into the stream. With a UBinder the reader
    // disregards it; without one the name must match, and the error quotes the foreign name.
    const engine::Bytes foreign = m.ToBytes("Assembly-CSharp-Editor");
    const UBinder binder;
    EXPECT_EQ(Manifest::FromBytes(foreign, "foreign", &binder), m);
    try {
        Manifest::FromBytes(foreign, "foreign", nullptr);
        // FAIL records the failure and returns from the test, so the catch below does not hide it.
        FAIL() << "a foreign module read without the resolver";
    } catch (const ManifestError& e) {
        EXPECT_NE(std::string(e.what()).find("Assembly-CSharp-Editor"), std::string::npos) << e.what();
    }
}

// The stream names classes and fields: another writer's field order, extra fields and a
// namespace-qualified class name read the same.
TEST(ManifestCodec, ReadsFieldsByNameNotByPosition) {
    // The first value of each record is its position in the class table: 0 is the manifest, 1
    // AssetRef, 2 BundleRef. The remaining values follow that class's own field list, so in the
    // bundle record "h" is the hash, 10 the len, 5 the id, and "x" belongs to the unknown field
    // note and is dropped.
    json doc = {
        {"format", "moonport.records/1"},
        {"classes",
         {{"Build", "Game.Content.Manifest", {"bundles", "extra", "assets", "dirs", "activeVariants"}},
          {"Build", "AssetRef", {"dir", "name", "bundle"}},
          {"Build", "BundleRef", {"hash", "len", "deps", "id", "name", "note"}}}},
        {"root",
         {0,
          {{2, "h", 10, json::array(), 5, "b.bndlpak", "x"}},
          "ignored",
          {{1, 0, "icon.png", 0}},
          {"Assets/UI"},
          json::array()}},
    };
    const UBinder binder;
    Manifest m = Manifest::FromBytes(Cbor(doc), "other-writer", &binder);
    ASSERT_EQ(m.bundles.size(), 1u);
    EXPECT_EQ(m.bundles[0].name, "b.bndlpak");
    EXPECT_EQ(m.bundles[0].len, 10);
    EXPECT_EQ(m.bundles[0].id, 5);
    ASSERT_EQ(m.assets.size(), 1u);
    EXPECT_EQ(m.assets[0].name, "icon.png");
    EXPECT_EQ(m.dirs, std::vector<std::string>{"Assets/UI"});
}

TEST(ManifestCodec, BadInputNamesTheFileAndTheFault) {
    const engine::Bytes good = Sample().ToBytes();
    // Builds a manifest with one bundle, one directory and one asset, so that a case can spoil a
    // single name while the positions stay valid. Writing does not reject bad names; the refusal
    // is expected from FromBytes.
    auto withName = [](std::string bundle, std::string dir, std::string asset) {
        Manifest m;
        m.dirs = {std::move(dir)};
        m.bundles.push_back({std::move(bundle), 0, {}, 0, ""});
        m.assets.push_back({std::move(asset), 0, 0});
        return m.ToBytes();
    };
    Manifest badDir = Sample();
    // Two directories allow positions 0 and 1, so 2 is the first value out of range.
    badDir.assets[0].dir = 2;
    Manifest badDep = Sample();
    badDep.bundles[1].deps = {5};
    // The class leaves out activeVariants and the root record has three values to match, so the
    // stream is consistent in itself and only the field is absent.
    json noField = {{"format", "moonport.records/1"},
                    {"classes", {{"Moonport.Content", "Manifest", {"dirs", "assets", "bundles"}}}},
                    {"root", {0, json::array(), json::array(), json::array()}}};
    // Class 0 is a well-formed AssetRef; the fault is that it stands at the root.
    json wrongRoot = {{"format", "moonport.records/1"},
                      {"classes", {{"Moonport.Content", "AssetRef", {"name", "bundle", "dir"}}}},
                      {"root", {0, "a", 0, 0}}};
    // The string sits in the second place of the field list, which is why the expected message
    // names dirs.
    json wrongKind = {
        {"format", "moonport.records/1"},
        {"classes", {{"Moonport.Content", "Manifest", {"activeVariants", "dirs", "assets", "bundles"}}}},
        {"root", {0, json::array(), "not an array", json::array(), json::array()}}};
    // In CBOR 0x81 opens an array of one element. The final 0x00, the integer zero, completes the
    // innermost array, so the input is whole and the refusal has to come from the depth limit, not
    // from truncation.
    engine::Bytes deep(100000, 0x81);  // arrays nested 100 000 deep
    deep.push_back(0x00);

    // The reason is a fragment that must occur in the error text, so a case cannot pass by failing
    // for some other cause.
    struct Case {
        const char* what;
        engine::Bytes bytes;
        const char* reason;
    } cases[] = {
        {"empty", {}, "empty"},
        {"cut in the middle", engine::Bytes(good.begin(), good.begin() + good.size() / 2),
         "not a record stream"},
        {"cut at the end", engine::Bytes(good.begin(), good.end() - 1), "not a record stream"},
        {"not CBOR", engine::ToBytes("{\"dirs\": []}"), "not a record stream"},
        {"another format", Cbor(json{{"format", "x"}}), "format"},
        {"missing field", Cbor(noField), "lacks the field 'activeVariants'"},
        {"wrong root class", Cbor(wrongRoot), "where a 'Manifest' belongs"},
        {"wrong value kind", Cbor(wrongKind), "dirs is not an array"},
        {"deep nesting", deep, "nest deeper"},
        {"absolute bundle", withName("/etc/x.bndlpak", "Assets", "a.png"), "absolute"},
        {"bundle with ..", withName("assets/../../x.bndlpak", "Assets", "a.png"), "'..'"},
        {"directory with ..", withName("a.bndlpak", "Assets/../..", "a.png"), "'..'"},
        {"asset with drive", withName("a.bndlpak", "Assets", "C:/a.png"), "drive letter"},
        {"directory position", badDir.ToBytes(), "directory 2 of 2"},
        {"dependency position", badDep.ToBytes(), "needs bundle 5 of 2"},
    };
    const UBinder binder;
    for (const auto& c : cases) {
        try {
            Manifest::FromBytes(c.bytes, "/pkg/manifest.bndlpak:Assets/Manifest.bytes", &binder);
            // ADD_FAILURE does not leave the function, unlike FAIL, so the remaining cases still
            // run.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ManifestError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("'/pkg/manifest.bndlpak:Assets/Manifest.bytes'"), std::string::npos)
                << c.what << ": " << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << c.what << ": " << text;
        }
    }
    // Every cut of a good stream is refused, never read as something else.
    for (std::size_t n = 0; n < good.size(); ++n) {
        EXPECT_THROW(Manifest::FromBytes(engine::ByteView(good.data(), n), "cut", &binder), ManifestError)
            << n;
    }
}

TEST(ManifestCodec, JsonFormKeepsMissingKeysEmptyAndRefusesWrongKinds) {
    Manifest m = Manifest::FromJson(R"({"dirs": ["Assets"], "assets": [{"name": "a.png", "bundle": 0}],
                                        "bundles": [{"name": "a.bndlpak"}]})",
                                    "j");
    EXPECT_TRUE(m.activeVariants.empty());
    ASSERT_EQ(m.assets.size(), 1u);
    // The asset has no "dir" key, so its directory position reads as 0, which is "Assets" here.
    EXPECT_EQ(m.assets[0].dir, 0);
    EXPECT_TRUE(m.bundles[0].deps.empty());
    EXPECT_THROW(Manifest::FromJson(R"({"assets": [{"name": 3}]})", "j"), ManifestError);
    // Text that ends early must surface as ManifestError too, not as the json library's own
    // exception.
    EXPECT_THROW(Manifest::FromJson(R"({"dirs": [)", "j"), ManifestError);
}

// Moves the process into a work directory below root_, because the development loaders use
// relative paths. The working directory belongs to the whole process, so the old one is kept in
// old_ and restored.
class ManifestFiles : public AssetsTest {
  protected:
    void SetUp() override {
        AssetsTest::SetUp();
        old_ = std::filesystem::current_path();
        // The directory has to exist before the next call, since current_path throws when it
        // cannot enter it.
        std::filesystem::create_directories(root_ / "work" / "Assets");
        std::filesystem::current_path(root_ / "work");
    }
    void TearDown() override {
        // Leaves the directory below root_ before the base teardown runs.
        std::filesystem::current_path(old_);
        AssetsTest::TearDown();
    }
    std::filesystem::path old_;
};

TEST_F(ManifestFiles, DevelopmentLoadersReadTheWorkingDirectory) {
    const Manifest m = Sample();
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // loader opens the file. The first two loaders take no path and rely on these file names.
    std::ofstream("Assets/ManifestJ.bytes") << m.ToJson();
    {
        engine::Bytes bin = m.ToBytes();
        std::ofstream("Assets/ManifestB.bytes", std::ios::binary)
            .write(reinterpret_cast<const char*>(bin.data()), static_cast<std::streamsize>(bin.size()));
    }
    EXPECT_EQ(Manifest::LoadJsonToManifest(), m);
    EXPECT_EQ(Manifest::LoadByteToManifestTest(), m);
    EXPECT_EQ(Manifest::LoadBinToManifest("Assets/ManifestB.bytes"), m);

    // A missing file is created empty, then fails to read as a manifest.
    EXPECT_THROW(Manifest::LoadBinToManifest("Assets/Missing.bytes"), ManifestError);
    EXPECT_TRUE(std::filesystem::exists("Assets/Missing.bytes"));
}

TEST_F(AssetsTest, MergeMapsLowerCasePathsAndSkipsBadBundlePositions) {
    ManifestBuilder b;
    for (int i = 0; i < 4; ++i) {
        // Bundle 3 depends on bundles 0 and 2; the other three have no dependencies.
        b.Bundle("assets/b" + std::to_string(i) + ".bndlpak",
                 i == 3 ? std::vector<std::int32_t>{0, 2} : std::vector<std::int32_t>{});
    }
    // Four bundles give positions 0 to 3, so -1 and 4 are the nearest bad values on each side.
    // Those assets are logged and skipped while the other two are mapped.
    b.Asset("Icon.PNG", 3).Asset("Low.png", -1).Asset("High.png", 4).Asset("ok.png", 1);
    b.manifest.activeVariants = {"a.hd"};
    LogCapture log;
    Merge(b.manifest);
    // Merging the same manifest again leaves two index entries, as paths are replaced, but appends
    // the active variants a second time.
    Merge(b.manifest);

    EXPECT_EQ(Assets::GetAssetBundleName("assets/ui/icon.png"), "assets/b3.bndlpak");
    EXPECT_EQ(Assets::GetAssetBundleName("assets/ui/ok.png"), "assets/b1.bndlpak");
    EXPECT_EQ(Assets::assetIndex().size(), 2u);
    EXPECT_TRUE(log.Contains("Assets/UI/Low.png bundle -1 not exist.", engine::LogLevel::Error));
    EXPECT_TRUE(log.Contains("Assets/UI/High.png bundle 4 not exist.", engine::LogLevel::Error));
    EXPECT_EQ(Assets::GetAllDependencies("assets/b3.bndlpak"),
              (std::vector<std::string>{"assets/b0.bndlpak", "assets/b2.bndlpak"}));
    // A bundle without dependencies still gets an entry, with an empty list.
    ASSERT_EQ(Assets::_bundleToDependencies.count("assets/b0.bndlpak"), 1u);
    EXPECT_TRUE(Assets::_bundleToDependencies.at("assets/b0.bndlpak").empty());
    EXPECT_EQ(Assets::activeVariants(), (std::vector<std::string>{"a.hd", "a.hd"}));  // duplicates stay

    // A later manifest replaces entries of the same names.
    ManifestBuilder later;
    later.Bundle("assets/other.bndlpak");
    later.Asset("icon.png", 0);
    Merge(later.manifest);
    EXPECT_EQ(Assets::GetAssetBundleName("assets/ui/icon.png"), "assets/other.bndlpak");

    // A broken position changes nothing.
    ManifestBuilder broken;
    broken.Bundle("assets/x.bndlpak", {3});
    // This asset is valid by itself. That it is missing after the throw shows that the dependency
    // positions are checked before the tables are touched.
    broken.Asset("new.png", 0);
    EXPECT_THROW(Merge(broken.manifest), ManifestError);
    EXPECT_FALSE(Assets::assetIndex().Contains("assets/ui/new.png"));
    EXPECT_EQ(Assets::_bundleToDependencies.count("assets/x.bndlpak"), 0u);
}

// The index keeps each manifest and finds an asset by its path whatever its letters' case, across
// manifests and past the table's growth; a path it does not hold (or one without a directory)
// finds nothing.
TEST(AssetIndexTest, FindsEveryPathAcrossManifestsWithoutRegardToCase) {
    AssetIndex index;
    // Spreads the items over three directories by i % 3. The directory depends on i alone, so the
    // same number gives the same path in each manifest, and an overlap replaces entries.
    auto make = [](int first, int count, const std::string& bundle) {
        Manifest m;
        m.dirs = {"Assets/UI/Icons", "", "assets/LONG/Directory/Name/For/Words"};
        m.bundles.push_back({bundle, 0, {}, 0, ""});
        for (int i = first; i < first + count; ++i) {
            m.assets.push_back({"Item_" + std::to_string(i) + ".PNG", 0, i % 3});
        }
        return m;
    };
    int skipped = 0;
    auto skip = [&](const std::string&, const AssetRef&) { ++skipped; };
    index.Add(make(0, 3000, "first.bndlpak"), skip);
    // Covers items 2000 to 4999. Items 2000 to 2999 are already held, which makes 3000 + 2000 =
    // 5000 paths.
    index.Add(make(2000, 3000, "second.bndlpak"), skip);  // 1000 replace, 2000 are new
    EXPECT_EQ(index.size(), 5000u);
    // Each asset names bundle 0, which exists, so the callback must not have run.
    EXPECT_EQ(skipped, 0);
    auto bundle = [&](std::string_view path) {
        const std::string* found = index.FindBundle(path);
        return found != nullptr ? *found : std::string("<none>");
    };
    EXPECT_EQ(bundle("assets/ui/icons/item_0.png"), "first.bndlpak");
    // 2001 % 3 is 0, the icons directory; item 4997 below leaves 2 and so lies in the long one.
    EXPECT_EQ(bundle("ASSETS/UI/ICONS/ITEM_2001.png"), "second.bndlpak");
    // An empty directory name still contributes the separator, so the path starts with a slash;
    // the bare "item_1.png" below is not found.
    EXPECT_EQ(bundle("/item_1.png"), "first.bndlpak");  // the root directory
    EXPECT_EQ(bundle("assets/long/directory/name/for/words/item_4997.png"), "second.bndlpak");
    EXPECT_EQ(bundle("assets/ui/icons/item_1.png"), "<none>");  // in another directory
    EXPECT_EQ(bundle("item_1.png"), "<none>");
    EXPECT_EQ(bundle("assets/ui/icons/item_0.pn"), "<none>");
    int seen = 0;
    // Looks each path up again while the walk is under way, and checks that the paths handed out
    // are in lower case.
    index.ForEach([&](const std::string& path, const std::string& held) {
        ++seen;
        EXPECT_EQ(bundle(path), held) << path;
        EXPECT_EQ(path.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << path;
    });
    EXPECT_EQ(seen, 5000);
    index.Clear();
    EXPECT_EQ(bundle("assets/ui/icons/item_0.png"), "<none>");
}

}  // namespace
}  // namespace moonport::test
