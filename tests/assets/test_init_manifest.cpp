// Loading the three manifests from their bundles at start-up and after an update.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "AssetsFixture.h"
#include "assets/Assets.h"
#include "engine/core/Routine.h"

namespace moonport::test {
namespace {

class InitManifestTest : public AssetsTest {
  protected:
    // Three manifests: the same asset in each, so the one merged last wins.
    void WriteManifests(bool withMain = true) {
        const std::string bins[3] = {Assets::ArtResManifestBin, Assets::UnResManifestBin,
                                     Assets::ManifestBin};
        const std::string abs[3] = {Assets::ArtResManifestAbName, Assets::UnResManifestAbName,
                                    Assets::ManifestAbName};
        for (int i = 0; i < (withMain ? 3 : 2); ++i) {
            ManifestBuilder b;
            b.Bundle("assets/ui/m" + std::to_string(i) + ".bndlpak");
            b.Asset("Shared.png", 0).Asset("Only" + std::to_string(i) + ".png", 0);
            b.manifest.activeVariants = {"v" + std::to_string(i) + ".hd"};
            ManifestBundle(abs[i], bins[i], b.manifest);
        }
    }

    bool Run(bool isRun = false, int frames = 100) {
        routine_ = Assets::InitManifest(isRun);
        engine::RoutineScheduler::Start(routine_, nullptr);
        return RunUntil([&] { return routine_.isDone(); }, frames);
    }

    engine::Routine routine_;
};

TEST_F(InitManifestTest, MergesTheThreeManifestsInOrderAndCollectsTheirRequests) {
    WriteManifests();
    ASSERT_TRUE(Run());
    EXPECT_EQ(Assets::GetAssetBundleName("assets/ui/shared.png"), "assets/ui/m2.bndlpak");
    EXPECT_EQ(Assets::assetIndex().size(), 4u);
    EXPECT_EQ(Assets::activeVariants(), (std::vector<std::string>{"v0.hd", "v1.hd", "v2.hd"}));
    EXPECT_TRUE(Assets::searchPaths().empty());

    // The manifest requests were collected by the routine's AddSearchPath and go on the next
    // frame; their bundles after a further collection.
    Frame();
    EXPECT_EQ(Assets::assetCount(), 0u);
    Assets::AddSearchPath("");
    Frame();
    EXPECT_EQ(Assets::bundleCount(), 0u);

    // A second run gives the same tables.
    auto table = [] {
        std::map<std::string, std::string> out;
        Assets::assetIndex().ForEach(
            [&](const std::string& path, const std::string& bundle) { out[path] = bundle; });
        return out;
    };
    const auto tables = table();
    ASSERT_TRUE(Run());
    EXPECT_EQ(table(), tables);
    EXPECT_EQ(Assets::activeVariants().size(), 3u);
}

// Two runs started in the same frame register requests of the same names: the later
// registration replaces the earlier one, and both runs finish.
TEST_F(InitManifestTest, OverlappingRunsBothFinish) {
    WriteManifests();
    engine::Routine first = Assets::InitManifest(false);
    engine::Routine second = Assets::InitManifest(false);
    engine::RoutineScheduler::Start(first, nullptr);
    engine::RoutineScheduler::Start(second, nullptr);
    ASSERT_TRUE(RunUntil([&] { return first.isDone() && second.isDone(); }, 100));
    EXPECT_EQ(Assets::assetIndex().size(), 4u);
    Frames(2);
    EXPECT_EQ(Assets::assetCount(), 0u);
}

TEST_F(InitManifestTest, OutsideRuntimeModeOnlyTheFirstTwoAreMerged) {
    WriteManifests();
    Assets::runtimeMode = false;
    ASSERT_TRUE(Run());
    EXPECT_EQ(Assets::GetAssetBundleName("assets/ui/shared.png"), "assets/ui/m1.bndlpak");
    EXPECT_FALSE(Assets::assetIndex().Contains("assets/ui/only2.png"));
    EXPECT_EQ(Assets::FindAssetRequest(Assets::ManifestBin), nullptr);
}

// A missing manifest bundle fails its request at once instead of waiting for a download.
TEST_F(InitManifestTest, MissingManifestBundlesAreLoggedAndDoNotStall) {
    WriteManifests();
    std::filesystem::remove(Base(Assets::ArtResManifestAbName));
    LogCapture log;
    ASSERT_TRUE(Run());
    EXPECT_EQ(Assets::GetAssetBundleName("assets/ui/shared.png"), "assets/ui/m2.bndlpak");
    EXPECT_FALSE(Assets::assetIndex().Contains("assets/ui/only0.png"));
    EXPECT_TRUE(log.Contains("unable to load assetBundle:", engine::LogLevel::Error));
    EXPECT_TRUE(Assets::FailAssets(Assets::ArtResManifestAbName).empty());

    std::filesystem::remove(Base(Assets::ManifestAbName));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Assets::GetAssetBundleName("assets/ui/shared.png"), "assets/ui/m1.bndlpak");
}

TEST_F(InitManifestTest, MalformedManifestEndsTheRoutineNamingTheFile) {
    WriteManifests();
    WriteBundle(Base(Assets::UnResManifestAbName), {{Assets::UnResManifestBin, "TextAsset", "garbage"}});
    LogCapture log;
    ASSERT_TRUE(Run());
    EXPECT_TRUE(log.Contains(Base(Assets::UnResManifestAbName).string() + ":" + Assets::UnResManifestBin,
                             engine::LogLevel::Error));
    EXPECT_FALSE(Assets::assetIndex().Contains("assets/ui/only2.png"));  // the routine stopped

    // The unsafe name of a manifest's bundle is refused the same way. (The stopped run left its
    // manifest bundles loaded: they go first, so the new file is read.)
    Assets::ClearBundles();
    ManifestBuilder evil;
    evil.Bundle("../../outside.bndlpak");
    evil.Asset("x.png", 0);
    ManifestBundle(Assets::UnResManifestAbName, Assets::UnResManifestBin, evil.manifest);
    log.Clear();
    ASSERT_TRUE(Run());
    EXPECT_TRUE(log.Contains("has a '..' segment", engine::LogLevel::Error));
    EXPECT_FALSE(Assets::assetIndex().Contains("assets/ui/x.png"));
}

TEST_F(InitManifestTest, IsRunForgetsScriptBundlesAndUnloadsAllBundles) {
    WriteManifests();
    TextBundle("lua/game.bndlpak", {"Game"});
    auto held = Assets::LoadBundle("lua/game.bndlpak");
    ASSERT_TRUE(held->assetBundle());
    int cleared = 0;
    Assets::clearLuaBundles = [&] { ++cleared; };
    ASSERT_TRUE(Run(true));
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(Assets::bundleCount(), 0u);
    EXPECT_EQ(held->loadState(), LoadState::Unload);
    EXPECT_EQ(Assets::assetIndex().size(), 4u);
}

}  // namespace
}  // namespace moonport::test
