// The asset manager: bundle locations, the throttled bundle queue, variants, resources by URL,
// bundles from the content server, scenes, the virtual disk, and the Lua host's script bundles.
#include <gtest/gtest.h>

#include <fstream>

#include "AssetsFixture.h"
#include "assets/Assets.h"
#include "assets/LuaScripts.h"
#include "engine/content/SceneLoader.h"
#include "engine/core/Scene.h"
#include "support/HttpTestServer.h"
#include "updatestore/VDisk.h"

namespace moonport::test {
namespace {

std::string TextOf(const std::shared_ptr<engine::Asset>& asset) {
    auto t = engine::AssetCast<engine::TextAsset>(asset);
    return t ? t->text() : std::string("<none>");
}

// The same name is looked up while the state around it changes: with only the package copy, then
// with an update copy that wins, then with enableHDR set, which brings back the package path
// although the update copy is still there. The content-server settings come last and win even with
// enableHDR still 1.
TEST_F(AssetsTest, BundleLocationPrefersTheUpdateDirectoryUnlessHdr) {
    TextBundle("a.bndlpak", {"x"});
    EXPECT_EQ(Assets::GetDataPath("a.bndlpak"), Assets::basePath);
    TextBundle("a.bndlpak", {"x"}, Update());
    EXPECT_EQ(Assets::GetDataPath("a.bndlpak"), Assets::updatePath);

    EnvConfig config;
    // Instance points at this local, so config must outlive the lookups below; TearDown sets the
    // pointer back to null for the next test.
    EnvConfig::Instance = &config;
    config.enableHDR = 1;
    EXPECT_EQ(Assets::GetDataPath("a.bndlpak"), Assets::basePath);
    config.loadAssetBundleFromCDN = true;
    config.resServerUrl = "http://cdn.example/res/";
    EXPECT_EQ(Assets::GetDataPath("a.bndlpak"), "http://cdn.example/res/Android/");
}

TEST_F(AssetsTest, QueueStartsAtMostSixtyBundleLoadsPerFrame) {
    std::vector<std::shared_ptr<BundleRequest>> requests;
    for (int i = 0; i < 70; ++i) {
        const std::string name = "b" + std::to_string(i) + ".bndlpak";
        TextBundle(name, {"x" + std::to_string(i)});
        requests.push_back(Assets::LoadBundleAsync(name));
    }
    EXPECT_EQ(Assets::queuedBundleCount(), 70u);
    EXPECT_EQ(Assets::LoadBundleAsync("b0.bndlpak"), requests[0]);  // one request per location
    Frame();
    EXPECT_EQ(Assets::queuedBundleCount(), 10u);
    // A load does not finish in the frame that starts it, so of the 70 requests 60 count as
    // loading and 10 are still queued.
    EXPECT_EQ(Assets::loadingBundleCount(), 60u);
    // The queue is empty once the last loads have started, not when they are done, hence the
    // second wait on the request queued last.
    ASSERT_TRUE(RunUntil([&] { return Assets::queuedBundleCount() == 0; }, 10));
    ASSERT_TRUE(RunUntil([&] { return requests.back()->isDone(); }, 10));
    for (auto& r : requests) {
        EXPECT_TRUE(r->assetBundle()) << r->name;
    }
    // One reference comes from the loop and one from the repeated call for b0.bndlpak, which
    // returned the same request.
    EXPECT_EQ(requests[0]->refCount(), 2);

    Assets::MAX_BUNDLES_PERFRAME = 0;  // no queue: loads start at once
    TextBundle("late.bndlpak", {"y"});
    auto late = Assets::LoadBundleAsync("late.bndlpak");
    EXPECT_EQ(Assets::queuedBundleCount(), 0u);
    // No frame runs between the call and this check, so LoadBundleAsync itself must have started
    // the load.
    EXPECT_EQ(late->loadState(), LoadState::LoadAsset);
}

// An entry's rank is the position of its variant among the entries; as entries always hold a
// ".", none ranks, and the first entry of the bundle is chosen with a warning.
TEST_F(AssetsTest, VariantsPickTheFirstMatchingEntry) {
    // With no active variants merged yet, the name comes back unchanged.
    EXPECT_EQ(Assets::RemapVariantName("ui/skin.bndlpak"), "ui/skin.bndlpak");
    ManifestBuilder b;
    // Entries are matched on the part before the ".": "other" is passed over, while "ui/skin.sd"
    // and "ui/skin.hd" both fit ui/skin.bndlpak, and the earlier one is taken.
    b.manifest.activeVariants = {"other.x", "ui/skin.sd", "ui/skin.hd"};
    Merge(b.manifest);
    LogCapture log;
    EXPECT_EQ(Assets::RemapVariantName("ui/skin.bndlpak"), "ui/skin.sd");
    EXPECT_TRUE(log.Contains(
        "Ambiguous asset bundle variant chosen because there was no matching active variant: ui/skin.sd",
        engine::LogLevel::Warning));
    EXPECT_EQ(Assets::RemapVariantName("ui/none.bndlpak"), "ui/none.bndlpak");
    // The name is remapped before the request is made, so the request carries the variant's name
    // and not the one passed in.
    auto r = Assets::LoadBundleAsync("ui/skin.bndlpak");
    EXPECT_EQ(r->assetBundleName, "ui/skin.sd");

    ManifestBuilder bad;
    // One entry without a "." makes the lookup throw, even though that entry has nothing to do
    // with the bundle asked for.
    bad.manifest.activeVariants = {"nodot"};
    Merge(bad.manifest);
    EXPECT_THROW(Assets::RemapVariantName("ui/skin.bndlpak"), std::out_of_range);
}

TEST_F(AssetsTest, PathQueriesResolveThroughTheManifestAndSearchPaths) {
    ManifestBuilder b;
    b.Bundle("ui.bndlpak", {});
    // Dependencies and the second argument of Asset are bundle positions in the order of the
    // Bundle calls: ui is 0 and main is 1, so Icon.png lies in main, and main needs ui.
    b.Bundle("main.bndlpak", {0});
    b.Asset("Icon.png", 1).Asset("Bg.png", 0);
    Merge(b.manifest);
    // Case is ignored: the manifest's "Assets/UI" and "Icon.png" are indexed as
    // assets/ui/icon.png, which this spelling also reaches. A bare file name is found only after
    // its directory becomes a search path.
    EXPECT_TRUE(Assets::CheckExistPath("Assets/UI/ICON.png"));
    EXPECT_FALSE(Assets::CheckExistPath("icon.png"));
    Assets::AddSearchPath("assets/ui");
    EXPECT_TRUE(Assets::CheckExistPath("Icon.png"));
    EXPECT_EQ(Assets::GetExistPath("Icon.png"), "assets/ui/icon.png");
    EXPECT_EQ(Assets::GetAllAssetPaths(),
              (std::vector<std::string>{"assets/ui/bg.png", "assets/ui/icon.png"}));
    EXPECT_EQ(Assets::GetAllDependencies("main.bndlpak"), std::vector<std::string>{"ui.bndlpak"});
    // An unknown bundle gives an empty list, not an error.
    EXPECT_TRUE(Assets::GetAllDependencies("none.bndlpak").empty());
}

TEST_F(AssetsTest, ResourcesByUrlAreFetchedOverHttp) {
    std::filesystem::create_directories(root_ / "www");
    // Two files whose names differ only in case hold different text, so the text received tells
    // which spelling was requested. This relies on a case-sensitive file system.
    std::ofstream(root_ / "www" / "data.txt") << "hello";
    std::ofstream(root_ / "www" / "Data.TXT") << "HELLO";
    std::ofstream(root_ / "www" / "raw.bin") << "raw";
    HttpTestServer server(root_ / "www");
    server.FailWith("gone.bin", 404);
    LogCapture log;  // URLs are in no manifest, and one answer is an error

    const std::string mixed = server.url("Data.TXT");
    auto lowered = Assets::LoadAssetAsync(mixed, "TextAsset");
    EXPECT_EQ(lowered->name, server.url("data.txt"));
    // LoadAssetAsync lower-cases the URL while LoadExternalAsset keeps it as given, so the same
    // string leads to two separate requests.
    auto external = Assets::LoadExternalAsset(mixed, "TextAsset");
    EXPECT_EQ(external->name, mixed);
    EXPECT_NE(external, lowered);
    // Without a type the content is read from bytes instead of text.
    auto bytes = Assets::LoadExternalAsset(server.url("raw.bin"));
    auto gone = Assets::LoadExternalAsset(server.url("gone.bin"));
    ASSERT_TRUE(
        RunUntil([&] { return lowered->isDone() && external->isDone() && bytes->isDone() && gone->isDone(); },
                 kIoFrames));
    EXPECT_EQ(lowered->text, "hello");
    EXPECT_EQ(external->text, "HELLO");
    EXPECT_EQ(engine::ToText(bytes->bytes), "raw");
    EXPECT_NE(gone->error().find("404"), std::string::npos) << gone->error();
}

// Content-server mode: bundles come over HTTP; a bundle that is not on the server ends its
// request Loaded with the HTTP error, so the asset requests that wait for it end too.
TEST_F(AssetsTest, WebBundlesLoadFromTheContentServerAndFailuresFinish) {
    // The bundles go below "Android" because that segment is appended to resServerUrl to form the
    // bundle location.
    std::filesystem::create_directories(root_ / "cdn" / "Android" / "assets");
    TextBundle("assets/ui.bndlpak", {"Icon.png"}, root_ / "cdn" / "Android");
    TextBundle("assets/common.bndlpak", {"Base.png"}, root_ / "cdn" / "Android");
    HttpTestServer server(root_ / "cdn");
    EnvConfig config;
    config.loadAssetBundleFromCDN = true;
    config.resServerUrl = server.url();
    EnvConfig::Instance = &config;

    ManifestBuilder b;
    b.Bundle("assets/common.bndlpak");
    b.Bundle("assets/ui.bndlpak", {0});
    // Both ui and missing depend on common (position 0), which lets the request count below show
    // that a shared dependency is downloaded once.
    b.Bundle("assets/missing.bndlpak", {0});
    b.Asset("Icon.png", 1).Asset("Lost.png", 2);
    Merge(b.manifest);

    auto icon = Assets::LoadAssetAsync("assets/ui/icon.png");
    LogCapture log;
    auto lost = Assets::LoadAssetAsync("assets/ui/lost.png");
    ASSERT_TRUE(RunUntil([&] { return icon->isDone() && lost->isDone(); }, kIoFrames));
    EXPECT_TRUE(icon->error().empty()) << icon->error();
    EXPECT_EQ(TextOf(icon->asset), "Icon.png");
    EXPECT_NE(lost->error().find("404"), std::string::npos) << lost->error();
    // Requests are found by full location, so the content-server URL has to precede the bundle
    // name.
    auto missing = Assets::FindBundleRequest(config.cdnUrl() + "assets/missing.bndlpak");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->loadState(), LoadState::Loaded);
    EXPECT_NE(missing->error().find("404"), std::string::npos);
    EXPECT_TRUE(log.Contains("网络问题或文件缺失", engine::LogLevel::Error));
    EXPECT_EQ(server.requests("Android/assets/common.bndlpak").size(), 1u);  // shared by both

    Assets::UnloadAsset(icon);
    Assets::UnloadAsset(lost);
    // AddSearchPath is called for its side effect of collecting released requests, which then go
    // on the next frame. The first round removes the two asset requests, and that releases their
    // bundles; a second round is needed to remove the bundles.
    Assets::AddSearchPath("");
    Frame();
    Assets::AddSearchPath("");
    Frame();
    EXPECT_EQ(Assets::bundleCount(), 0u);
    EXPECT_TRUE(engine::AssetBundle::GetAllLoadedAssetBundles().empty());
}

TEST_F(AssetsTest, ScenesLoadFromTheirBundleAndUnloadOnceReleased) {
    const std::string scene = R"({"name": "Battle", "objects": [{"name": "Hero"}]})";
    WriteBundle(Base("scenes/battle.bndlpak"), {{"Assets/Scenes/Battle.scene", "Scene", scene}});
    ManifestBuilder b("Assets/Scenes");
    b.Bundle("scenes/battle.bndlpak");
    b.Asset("Battle.scene", 0);
    Merge(b.manifest);
    engine::SceneManager::CreateScene("start", engine::LoadSceneMode::Single);

    auto r = Assets::LoadSceneAsync("Assets/Scenes/Battle.scene", true);
    // Both names are filled in by the call itself, before any frame has run.
    EXPECT_EQ(r->sceneName, "Battle");
    EXPECT_EQ(r->assetBundleName, "scenes/battle.bndlpak");
    ASSERT_TRUE(Finish(r));
    EXPECT_TRUE(r->error().empty()) << r->error();
    auto* loaded = engine::SceneManager::GetSceneByName("Battle");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(engine::SceneManager::GetActiveScene(), loaded);

    Assets::UnloadScene(r);
    Frame();
    EXPECT_EQ(Assets::sceneCount(), 0u);
    EXPECT_EQ(r->loadState(), LoadState::Unload);
    // The request is gone after one frame, but the engine may need more frames to drop the scene,
    // so this polls.
    ASSERT_TRUE(RunUntil([] { return engine::SceneManager::GetSceneByName("Battle") == nullptr; }, 10));

    LogCapture log;
    // A scene that is in no manifest still gets a request that finishes, with the failure in its
    // error.
    auto none = Assets::LoadSceneAsync("Assets/Scenes/Nowhere.scene", false);
    ASSERT_TRUE(Finish(none));
    EXPECT_NE(none->error().find("couldn't be loaded"), std::string::npos) << none->error();
}

// With the virtual disk on, a bundle under the package directory loads in place from the disk.
TEST_F(AssetsTest, BundlesLoadInPlaceFromTheVirtualDisk) {
    TextBundle("assets/ui.bndlpak", {"Icon.png"}, Update());
    TextBundle("assets/pad.bndlpak", {"Pad.png"}, Update());
    VDisk disk;
    // The pad bundle is added first so that the ui bundle does not start at offset 0, which the
    // last check depends on.
    for (const char* name : {"assets/pad.bndlpak", "assets/ui.bndlpak"}) {
        VFile f;
        f.name = name;
        f.len = static_cast<std::int64_t>(std::filesystem::file_size(Update(name)));
        disk.AddFile(f);
    }
    disk.SetName(Update("res").string());
    disk.Save();
    // The loose files are removed only after Save has packed them; from here on the disk file is
    // the only source of the bundle.
    std::filesystem::remove_all(Update("assets"));
    ASSERT_TRUE(Versions::LoadDisk(Update("res").string()));
    EnvConfig config;
    config.enableVFS = true;
    EnvConfig::Instance = &config;

    ManifestBuilder b;
    b.Bundle("assets/ui.bndlpak");
    b.Asset("Icon.png", 0);
    Merge(b.manifest);
    auto icon = Assets::LoadAssetAsync("assets/ui/icon.png");
    ASSERT_TRUE(Finish(icon));
    EXPECT_EQ(TextOf(icon->asset), "Icon.png");
    // The request is still registered under its package location, although the bundle's path is
    // the disk file.
    auto bundle = Assets::FindBundleRequest(Assets::basePath + "assets/ui.bndlpak")->assetBundle();
    EXPECT_EQ(bundle->path(), Update("res"));
    EXPECT_GT(bundle->offset(), 0u);
}

TEST_F(AssetsTest, ScriptBundlesServeModulesUntilForgotten) {
    WriteBundle(Base("lua/core.bndlpak"), {{"UI.Window", "TextAsset", "return 1"}});
    LuaScripts::Preload("lua/core.bndlpak");
    auto request = Assets::FindBundleRequest(Assets::basePath + "lua/core.bndlpak");
    ASSERT_TRUE(request);
    // Preload holds one reference, and Load serves modules from that held bundle without adding
    // another.
    EXPECT_EQ(request->refCount(), 1);
    auto bytes = LuaScripts::Load("lua/core.bndlpak", "UI.Window");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(engine::ToText(*bytes), "return 1");
    EXPECT_FALSE(LuaScripts::Load("lua/core.bndlpak", "UI.Missing"));
    EXPECT_EQ(request->refCount(), 1);  // kept, not loaded again

    LogCapture log;
    EXPECT_THROW(LuaScripts::Preload("lua/none.bndlpak"), std::runtime_error);
    LuaScripts::Clear();
    EXPECT_EQ(LuaScripts::count(), 0u);
    // Clear gives back the reference taken by Preload; the local handle only keeps the request
    // readable.
    EXPECT_EQ(request->refCount(), 0);
}

}  // namespace
}  // namespace moonport::test
