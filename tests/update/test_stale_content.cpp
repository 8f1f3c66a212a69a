// Content that must not go stale: older downloads under a newer package, deferred files that
// were given up or that the disk holds, files of the disk fetched again, a whole new disk.
#include "UpdateFixture.h"

namespace moonport::test {
namespace {

Release Make(std::int32_t res, std::vector<Bundle> bundles) {
    return {res, 1, std::move(bundles)};
}

Release Version1() {
    return Without(ReleaseV1(), {"c.bndlpak"});
}

Release Version2() {
    return Without(ReleaseV2(), {"c.bndlpak"});
}

class StaleContentTest : public UpdateMachineTest {
  protected:
    void ExpectInstalled(const Release& release) {
        EXPECT_EQ(InstalledVersion().Get("res"), release.res);
        for (const auto& b : release.bundles) {
            auto bytes = ResolvedBytes(b.name);
            ASSERT_TRUE(bytes) << b.name;
            EXPECT_EQ(*bytes, b.bytes) << b.name;
        }
        ExpectListTrueToBytes();
    }
};

// Without the disk: a newer package's list is adopted over loose files downloaded for an older
// version; those files go, the package's newer ones are read, and the copy is recorded once.
TEST_F(StaleContentTest, ANewerPackageIsNotShadowedByOlderDownloads) {
    env_->enableVFS = false;
    WriteRelease(package_, Version1());
    WriteRelease(cdn_, Version2());
    StartManager();
    ASSERT_TRUE(RunUpdate());
    ExpectInstalled(Version2());
    ASSERT_TRUE(Exists(data_ + "ui/b.bndlpak"));

    Release v3 = Make(3, {{"ui/a.bndlpak", Content("a1", 1000)},
                          {"ui/b.bndlpak", Content("b3", 1600)},
                          {"d.bndlpak", Content("d2", 1200)}});
    WriteRelease(package_, v3);
    WriteRelease(cdn_, v3);
    {
        LogCapture log;
        Relaunch();
        ASSERT_TRUE(RunUpdate());
    }
    ExpectInstalled(v3);
    EXPECT_FALSE(Exists(data_ + "ui/b.bndlpak"));
    EXPECT_TRUE(Exists(data_ + "d.bndlpak"));  // the same bytes as the package's record: kept

    // The adoption is recorded: the next start does not adopt the package's list again.
    LogCapture log;
    Relaunch();
    ASSERT_TRUE(RunUpdate());
    EXPECT_FALSE(log.Contains("Recorded updateStep = 0"));
    ExpectInstalled(v3);
}

// A deferred download that is given up keeps its pending mark, so a later start fetches it.
TEST_F(StaleContentTest, AGivenUpDeferredDownloadIsFetchedAtALaterStart) {
    env_->enableVFS = false;
    WriteRelease(package_, Version1());
    Release v2 = Version2();
    v2.bundles.push_back({"later/x.bndlpak", Content("x2", 3000), UpdateType::laterUpdate});
    WriteRelease(cdn_, v2);
    server_->FailWith(ServerPath("later/x.bndlpak"), 404);
    {
        LogCapture log;
        StartManager();
        ASSERT_TRUE(RunUpdate());
        ASSERT_TRUE(RunUntil([this] { return scripts_.Count("GAME_LaterUpdate_Complete") == 1; }, 2000));
    }
    EXPECT_FALSE(Exists(data_ + "later/x.bndlpak"));
    EXPECT_TRUE(Versions::HasMarker(data_, "later/x.bndlpak"));
    ExpectListTrueToBytes();

    server_->ClearFaults();
    Relaunch();
    ASSERT_TRUE(RunUpdate());
    ASSERT_TRUE(RunUntil([this] { return scripts_.Count("GAME_LaterUpdate_Complete") == 1; }, 2000));
    EXPECT_EQ(Read(data_ + "later/x.bndlpak"), Content("x2", 3000));
    EXPECT_FALSE(Versions::HasMarker(data_, "later/x.bndlpak"));
    ExpectListTrueToBytes();
}

// With the disk on there are no deferred downloads: a deferred file is fetched in the update
// phase and merged, so the list never names bytes the disk does not hold.
TEST_F(StaleContentTest, WithTheDiskADeferredFileIsFetchedAndMerged) {
    WriteRelease(package_, Version1());
    Release v2 = Version2();
    v2.bundles.push_back({"later/x.bndlpak", Content("x2", 3000), UpdateType::laterUpdate});
    WriteRelease(cdn_, v2);
    StartManager();
    ASSERT_TRUE(RunUpdate());
    ExpectInstalled(v2);
    VDisk disk;
    ASSERT_TRUE(disk.Load(data_ + "res"));
    EXPECT_TRUE(disk.GetFile("later/x.bndlpak"));
    EXPECT_FALSE(Versions::HasMarker(data_, "later/x.bndlpak"));
}

// With the disk on, an `update` file merged into the disk counts as present: a later server
// version that changes something else does not fetch it again.
TEST_F(StaleContentTest, WithTheDiskAnUpdateFileInTheDiskIsNotFetchedAgain) {
    WriteRelease(package_, Version1());
    Release v2 = Version2();
    v2.bundles.push_back({"u.bndlpak", Content("u2", 900), UpdateType::update});
    WriteRelease(cdn_, v2);
    StartManager();
    ASSERT_TRUE(RunUpdate());
    ExpectInstalled(v2);
    EXPECT_EQ(Requests("u.bndlpak"), 1);

    Release v3 = v2;
    v3.res = 3;
    v3.bundles[2].bytes = Content("d3", 1300);
    WriteRelease(cdn_, v3);
    Relaunch();
    ASSERT_TRUE(RunUpdate());
    ExpectInstalled(v3);
    EXPECT_EQ(Requests("d.bndlpak"), 1);
    EXPECT_EQ(Requests("u.bndlpak"), 0);
}

// A whole disk downloaded (the data directory lost its disk during the check): loose copies
// beside it, such as the start-up's copy of a package manifest, do not hide its entries.
TEST_F(StaleContentTest, AWholeNewDiskIsNotHiddenByLooseCopies) {
    WriteRelease(package_, Version1());
    WriteRelease(cdn_, Version2());
    server_->Delay(ServerPath("version"), 300, 1);
    StartManager();
    ASSERT_TRUE(RunUntil([this] { return Requests("version") > 0; }));
    std::filesystem::remove(data_ + "res");
    Write(data_ + "ui/a.bndlpak", Content("stale", 400));
    ASSERT_TRUE(RunUpdate());
    EXPECT_EQ(Requests("res"), 1);
    EXPECT_FALSE(Exists(data_ + "ui/a.bndlpak"));
    ExpectInstalled(Version2());
}

// Leftovers of a start with nothing to download: no copy of the package's extra list stays as
// ".tmp", and a script's reachability call in game does not restart the check.
TEST_F(StaleContentTest, AStartWithNothingToDoLeavesNothingBehind) {
    WriteRelease(package_, Version1());
    WriteRelease(cdn_, Version1());
    ExtraFiles::Write(package_ + ExtraFiles::Path(7), 1, {{"bg", 64, ""}});
    VersionManager* manager = StartManager();
    ASSERT_TRUE(RunUpdate());
    EXPECT_FALSE(Exists(data_ + "extra/7/extra_version.tmp"));
    EXPECT_TRUE(Exists(data_ + "extra/7/extra_version"));

    const int versionRequests = Requests("version");
    manager->OnReachablityChanged(0);
    manager->OnReachablityChanged(2);
    Frames(30);
    EXPECT_TRUE(BoxesWith("Network lost").empty());
    EXPECT_EQ(Requests("version"), versionRequests);
    EXPECT_FALSE(manager->_reachabilityChanged);
}

}  // namespace
}  // namespace moonport::test
