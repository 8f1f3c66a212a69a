// Load requests: shared requests and their reference counts, batched unloading, listeners,
// progress, dependencies, and asset requests that wait for a failed bundle.
#include <gtest/gtest.h>

#include "AssetsFixture.h"
#include "assets/Assets.h"
#include "engine/core/Routine.h"
#include "engine/core/Time.h"

namespace moonport::test {
namespace {

std::string TextOf(const std::shared_ptr<engine::Asset>& asset) {
    auto t = engine::AssetCast<engine::TextAsset>(asset);
    return t ? t->text() : std::string("<none>");
}

class RequestsTest : public AssetsTest {
  protected:
    void SetUp() override {
        AssetsTest::SetUp();
        ManifestBuilder b;
        b.Bundle("assets/ui/common.bndlpak");
        b.Bundle("assets/ui/main.bndlpak", {0});
        b.Asset("Icon.png", 1).Asset("Logo.png", 1).Asset("Base.png", 0);
        Merge(b.manifest);
        TextBundle("assets/ui/common.bndlpak", {"Base.png"});
        TextBundle("assets/ui/main.bndlpak", {"Icon.png", "Logo.png"});
    }
    std::string Loc(const std::string& bundle) const { return Assets::basePath + bundle; }
    std::string Text(const std::shared_ptr<AssetRequest>& r) const { return TextOf(r->asset); }
};

TEST_F(RequestsTest, SharedRequestsCountReferencesAndUnloadInBatches) {
    auto a = Assets::LoadAssetAsync("assets/ui/icon.png");
    auto b = Assets::LoadAssetAsync("Assets/UI/Icon.PNG");
    Assets::AddSearchPath("assets/ui");
    auto c = Assets::LoadAssetAsync("icon.png");  // through the search path
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a->refCount(), 3);
    ASSERT_TRUE(Finish(a));
    EXPECT_EQ(Text(a), "Icon.png");
    auto main = Assets::FindBundleRequest(Loc("assets/ui/main.bndlpak"));
    auto common = Assets::FindBundleRequest(Loc("assets/ui/common.bndlpak"));
    ASSERT_TRUE(main && common);
    EXPECT_EQ(main->refCount(), 1);  // the asset request's, the dependency too
    EXPECT_EQ(common->refCount(), 1);

    Assets::UnloadAsset(a);
    Assets::UnloadAsset(b);
    Assets::AddSearchPath("");
    Frame();
    EXPECT_EQ(Assets::FindAssetRequest("assets/ui/icon.png"), a);  // one reference left

    Assets::UnloadAsset(c);
    Frame();
    EXPECT_EQ(Assets::FindAssetRequest("assets/ui/icon.png"), a);  // nothing collected yet
    Assets::AddSearchPath("");
    Frame();
    EXPECT_EQ(Assets::FindAssetRequest("assets/ui/icon.png"), nullptr);
    EXPECT_EQ(a->loadState(), LoadState::Unload);
    // Its bundles were still referenced when collected: they go with the next collection.
    EXPECT_EQ(main->refCount(), 0);
    EXPECT_EQ(Assets::FindBundleRequest(Loc("assets/ui/main.bndlpak")), main);
    auto bundle = main->assetBundle();
    Assets::AddSearchPath("");
    Frame();
    EXPECT_EQ(Assets::bundleCount(), 0u);
    EXPECT_TRUE(bundle->unloaded());
    EXPECT_TRUE(engine::AssetBundle::GetAllLoadedAssetBundles().empty());
}

TEST_F(RequestsTest, ListenersRunOnceOnLoadedAndLateOnesOnlyWhileReferenced) {
    int calls = 0;
    auto r = Assets::LoadAssetAsync("assets/ui/icon.png");
    r->AddListener([&](AssetRequest& done) {
        EXPECT_TRUE(done.isDone());
        ++calls;
    });
    r->AddListener([&](AssetRequest&) { ++calls; });
    Assets::UnloadAsset(r);  // the listener runs on the transition whatever the count
    ASSERT_TRUE(Finish(r));
    EXPECT_EQ(calls, 2);
    Frames(2);
    EXPECT_EQ(calls, 2);

    // A late listener is called by a later update, but only while someone holds a reference.
    r->AddListener([&](AssetRequest&) { ++calls; });
    EXPECT_FALSE(r->Update());
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(r->completed);
    auto again = Assets::LoadAssetAsync("assets/ui/icon.png");  // back in the loading list
    Frame();
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(r->completed);

    // A throwing listener is logged and does not stop the frame.
    LogCapture log;
    again->AddListener([](AssetRequest&) { throw std::runtime_error("listener broke"); });
    Assets::LoadAssetAsync("assets/ui/icon.png");
    Frame();
    EXPECT_TRUE(log.Contains("listener broke", engine::LogLevel::Exception));
}

engine::Routine AwaitRequest(std::shared_ptr<AssetRequest> request, long long* resumedAt) {
    co_await request;
    *resumedAt = engine::Time::frameCount();
}

// A routine waiting on a request resumes on the first frame on which it is done.
TEST_F(RequestsTest, RoutinesWaitForRequests) {
    auto r = Assets::LoadAssetAsync("assets/ui/icon.png");
    EXPECT_TRUE(r->MoveNext());
    long long resumedAt = -1;
    long long doneAt = -1;
    engine::Routine routine = AwaitRequest(r, &resumedAt);
    engine::RoutineScheduler::Start(routine, nullptr);
    ASSERT_TRUE(RunUntil([&] {
        if (doneAt < 0 && r->isDone()) {
            doneAt = engine::Time::frameCount();
        }
        return routine.isDone();
    }));
    EXPECT_FALSE(r->MoveNext());
    EXPECT_EQ(resumedAt, doneAt);
}

// Engine objects that require a request hold a reference until they are destroyed.
TEST_F(RequestsTest, RequiredObjectsHoldAReferenceWhileTheyLive) {
    auto r = Assets::LoadAsset("assets/ui/icon.png");
    Assets::UnloadAsset(r);
    auto a = std::make_shared<engine::TextAsset>("holder", "");
    auto b = std::make_shared<engine::TextAsset>("other", "");
    r->Require(a);
    r->Require(b);
    EXPECT_TRUE(r->checkRequires());
    EXPECT_FALSE(r->IsUnused());
    r->Dequire(b);
    r->Dequire(b);  // not required any more: nothing happens
    EXPECT_EQ(r->refCount(), 1);
    Assets::AddSearchPath("");
    Frame();
    EXPECT_EQ(Assets::FindAssetRequest("assets/ui/icon.png"), r);
    a->Destroy();
    EXPECT_TRUE(r->IsUnused());
    EXPECT_FALSE(r->checkRequires());
    EXPECT_EQ(r->refCount(), 0);
    Assets::AddSearchPath("");
    Frame();
    EXPECT_EQ(Assets::FindAssetRequest("assets/ui/icon.png"), nullptr);
}

TEST_F(RequestsTest, BaseRequestErrorsAreLoggedOnEveryStateChange) {
    LogCapture log;
    auto r = Assets::LoadAsset("assets/none.png");
    EXPECT_TRUE(log.Contains("资源没有收集打包assets/none.png", engine::LogLevel::Error));
    EXPECT_EQ(r->loadState(), LoadState::Loaded);
    EXPECT_EQ(r->error(), "error! file not exist: assets/none.png");
    EXPECT_EQ(log.Count("asset request error: assets/none.png , error! file not exist"), 1);
    r->SetLoadState(LoadState::Loaded);
    EXPECT_EQ(log.Count("asset request error: assets/none.png , error! file not exist"), 2);
    r->Unload();  // no asset: nothing happens
    EXPECT_EQ(r->loadState(), LoadState::Loaded);

    EXPECT_EQ(Assets::LoadAsset(""), nullptr);
    EXPECT_EQ(Assets::LoadBundle(""), nullptr);
    EXPECT_TRUE(log.Contains("invalid path", engine::LogLevel::Error));
    EXPECT_TRUE(log.Contains("assetBundleName == null", engine::LogLevel::Error));

    // Outside runtime mode the development loader serves assets outside bundles.
    Assets::runtimeMode = false;
    Assets::loadDelegate = [](const std::string& name, const std::string& type) {
        EXPECT_EQ(type, "TextAsset");
        return std::make_shared<engine::TextAsset>(name, "from disk");
    };
    auto dev = Assets::LoadAsset("assets/dev.txt", "TextAsset");
    EXPECT_TRUE(dev->error().empty());
    EXPECT_EQ(Text(dev), "from disk");
}

TEST_F(RequestsTest, AsyncProgressRisesToAThirdWhileBundlesLoadThenToOne) {
    auto r = Assets::LoadAssetAsync("assets/ui/logo.png");
    std::vector<float> seen{r->progress()};
    while (!r->isDone() && seen.size() < 50) {
        Frame();
        seen.push_back(r->progress());
    }
    ASSERT_TRUE(r->isDone());
    EXPECT_FLOAT_EQ(seen.front(), 0.0f);
    EXPECT_FLOAT_EQ(seen.back(), 1.0f);
    bool sawAssetPhase = false;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i], seen[i - 1]);
        sawAssetPhase = sawAssetPhase || (seen[i] >= 0.3f && seen[i] < 1.0f);
    }
    EXPECT_TRUE(sawAssetPhase);
}

TEST_F(RequestsTest, SynchronousLoadsFinishAtOnceAndTakeOverQueuedBundles) {
    LogCapture log;
    auto queued = Assets::LoadBundleAsync("assets/ui/main.bndlpak");
    EXPECT_EQ(Assets::queuedBundleCount(), 1u);
    auto now = Assets::LoadAsset("assets/ui/icon.png");
    EXPECT_EQ(Assets::queuedBundleCount(), 0u);
    ASSERT_TRUE(now->isDone());
    EXPECT_TRUE(now->error().empty()) << now->error();
    EXPECT_EQ(Text(now), "Icon.png");
    EXPECT_TRUE(queued->isDone());
    EXPECT_EQ(queued->refCount(), 2);
    EXPECT_EQ(TextOf(Assets::LoadBundleAsset(queued, "x/Logo.png.bndlpak", "TextAsset")), "Logo.png");
}

// A bundle that is not there yet: the asset requests wait (each kept apart), the update manager
// is asked to fetch the bundle first, and the reload restarts them.
TEST_F(RequestsTest, FailedBundleKeepsEveryWaitingRequestAndReloadRestartsThem) {
    std::filesystem::remove(Base("assets/ui/main.bndlpak"));
    std::vector<std::string> asked;
    Assets::advanceDownload = [&](const std::string& name) { asked.push_back(name); };
    LogCapture log;
    auto icon = Assets::LoadAssetAsync("assets/ui/icon.png");
    auto logo = Assets::LoadAssetAsync("assets/ui/logo.png");
    Frames(5);
    EXPECT_FALSE(icon->isDone());
    EXPECT_FALSE(logo->isDone());
    EXPECT_EQ(asked, std::vector<std::string>{"assets/ui/main.bndlpak"});
    ASSERT_TRUE(Assets::FindFailBundle("assets/ui/main.bndlpak"));
    auto waiting = Assets::FailAssets("assets/ui/main.bndlpak");
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0], icon);
    EXPECT_EQ(waiting[1], logo);
    EXPECT_EQ(static_cast<BundleAssetRequest&>(*icon).failCount(), 1);
    // The error is the last checked bundle's: the dependency loaded, so it is empty.
    EXPECT_TRUE(icon->error().empty());
    EXPECT_TRUE(
        log.Contains("unable to load assetBundle:" + Loc("assets/ui/main.bndlpak"), engine::LogLevel::Error));

    // The download lands in the update directory.
    TextBundle("assets/ui/main.bndlpak", {"Icon.png", "Logo.png"}, Update());
    Assets::ReloadFailBundles("assets/ui/main.bndlpak");
    ASSERT_TRUE(Finish(icon));
    ASSERT_TRUE(Finish(logo));
    EXPECT_EQ(Text(icon), "Icon.png");
    EXPECT_EQ(Text(logo), "Logo.png");
    EXPECT_TRUE(icon->error().empty());
    EXPECT_TRUE(Assets::FailAssets("assets/ui/main.bndlpak").empty());
    auto reloaded = Assets::FindBundleRequest(Assets::updatePath + "assets/ui/main.bndlpak");
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(Assets::FindBundleRequest(Loc("assets/ui/main.bndlpak")), nullptr);
    // A restarted request holds one set of references, not two.
    EXPECT_EQ(reloaded->refCount(), 2);
    EXPECT_EQ(Assets::FindBundleRequest(Loc("assets/ui/common.bndlpak"))->refCount(), 2);
}

// A dependency that failed in a synchronous load is not recorded for a reload; the waiting asset
// request still restarts once its count reaches 0.
TEST_F(RequestsTest, ReloadWithoutAFailedBundleStillRestartsWaitingRequests) {
    std::filesystem::remove(Base("assets/ui/common.bndlpak"));
    LogCapture log;
    auto dep = Assets::LoadBundle("assets/ui/common.bndlpak");
    EXPECT_EQ(dep->error(), Loc("assets/ui/common.bndlpak") + " LoadFromFile failed.");
    EXPECT_EQ(Assets::FindFailBundle("assets/ui/common.bndlpak"), nullptr);
    auto icon = Assets::LoadAssetAsync("assets/ui/icon.png");
    Frames(5);
    ASSERT_EQ(Assets::FailAssets("assets/ui/common.bndlpak").size(), 1u);
    EXPECT_TRUE(static_cast<BundleAssetRequest&>(*icon).waitingForBundles());

    TextBundle("assets/ui/common.bndlpak", {"Base.png"}, Update());
    Assets::ReloadFailBundles("assets/ui/common.bndlpak");
    ASSERT_TRUE(Finish(icon));
    EXPECT_TRUE(icon->error().empty()) << icon->error();
    EXPECT_EQ(Text(icon), "Icon.png");
}

TEST_F(RequestsTest, ClearBundlesUnloadsEveryBundleAndKeepsAssetRequests) {
    auto icon = Assets::LoadAsset("assets/ui/icon.png");
    auto queued = Assets::LoadBundleAsync("assets/ui/other.bndlpak");
    auto bundle = Assets::FindBundleRequest(Loc("assets/ui/main.bndlpak"))->assetBundle();
    auto text = icon->asset;
    Assets::ClearBundles();
    EXPECT_EQ(Assets::bundleCount(), 0u);
    EXPECT_EQ(Assets::queuedBundleCount(), 0u);
    EXPECT_TRUE(bundle->unloaded());
    EXPECT_TRUE(text->destroyed());
    EXPECT_TRUE(queued->isDone());
    EXPECT_EQ(Assets::FindAssetRequest("assets/ui/icon.png"), icon);
    Frames(2);
}

}  // namespace
}  // namespace moonport::test
