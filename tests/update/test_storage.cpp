// A full storage: checked before downloads and the first copy start, and a completion that
// cannot write leaves the installed state as it was, behind a dialog that offers the retry.
#include "UpdateFixture.h"
#include "engine/loop/FrameLoop.h"

namespace moonport::test {
namespace {

Release Version1() {
    return Without(ReleaseV1(), {"c.bndlpak"});
}

Release Version2() {
    return Without(ReleaseV2(), {"c.bndlpak"});
}

class StorageTest : public ReleaseUpdateTest {
  protected:
    void SetUp() override {
        ReleaseUpdateTest::SetUp();
        InstallReleases(Version1(), Version2());
        // Replaced by each relaunch's hooks; set again after it.
        InstallStorage();
    }

    void InstallStorage() {
        StoreHooks::Get().freeSpace = [this](const std::string&) { return free_; };
        StoreHooks::Get().storageFull = [this](const std::string& path) {
            return full_ && path.starts_with(data_);
        };
    }

    VersionManager* RelaunchWithStorage() {
        engine::Request::Shutdown();
        MessageBox::Dispose();
        engine::FrameLoop::Reset();
        ResetProcessState();
        InstallStorage();
        gameStarts_ = 0;
        boxes_.clear();
        server_->ClearLog();
        return StartManager();
    }

    void ExpectServerVersionInstalled() {
        EXPECT_EQ(InstalledVersion().Get("res"), 2);
        EXPECT_EQ(Read(data_ + "ver"), Read(cdn_ + "ver"));
        EXPECT_FALSE(Exists(data_ + "install.pending"));
        ExpectListTrueToBytes();
    }

    // Keeps boxes whose text holds `text` open, answering the others with OK.
    void HoldBoxesWith(const std::string& text) {
        answer_ = [text](MessageBox& box) -> std::optional<MessageBox::EventId> {
            if (box.content.find(text) != std::string::npos) {
                return std::nullopt;
            }
            return MessageBox::EventId::Ok;
        };
    }

    std::int64_t free_ = 1ll << 40;
    bool full_ = false;
};

TEST_P(StorageTest, AFullStorageAtCompletionOffersTheRetryAndKeepsTheInstall) {
    HoldBoxesWith("Cannot install");
    // d answers late, so the storage fills while the queue still runs (it takes in every file
    // that has ended at each frame).
    server_->Delay(ServerPath("d.bndlpak"), 300, 1);
    StartManager();
    ASSERT_TRUE(RunUntil(
        [&] { return Requests("d.bndlpak") > 0 && manager_->step_ == VersionManager::Step::Downloading; }));
    full_ = true;
    {
        LogCapture log;
        ASSERT_TRUE(RunUntil([&] { return !BoxesWith("Cannot install").empty(); }, kIoFrames));
        EXPECT_TRUE(log.Contains("No space left on device", engine::LogLevel::Error));
    }
    auto shown = BoxesWith("Cannot install");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].okText, "Try again");
    EXPECT_EQ(shown[0].noText, "Quit");
    Frames(60);
    EXPECT_EQ(gameStarts_, 0);  // the dialog waits; the game does not start on a broken install
    EXPECT_LT(InstalledVersion().Get("res"), 2);
    EXPECT_TRUE(Exists(data_ + "install.pending"));

    // Storage freed, retried: the install completes.
    full_ = false;
    shown[0].box->HandleEvent(MessageBox::EventId::Ok);
    ASSERT_TRUE(RunUpdate());
    ExpectServerVersionInstalled();
}

TEST_P(StorageTest, AnInstallCutOffByAFullStorageIsRepairedAtTheNextStart) {
    HoldBoxesWith("Cannot");
    StartManager();
    ASSERT_TRUE(RunUntil([&] { return manager_->step_ == VersionManager::Step::Downloading; }));
    full_ = true;
    {
        LogCapture log;
        ASSERT_TRUE(RunUntil([&] { return !BoxesWith("Cannot install").empty(); }, kIoFrames));
    }
    // The player quits (or the app is killed). The next start finds the marker and brings the
    // installed list in line with the files before anything else; the server is away now.
    full_ = false;
    server_->FailWith(ServerPath("version"), 500, 1);
    {
        LogCapture log;
        RelaunchWithStorage();
        ASSERT_TRUE(RunUntil([&] { return !BoxesWith("Cannot read the versions").empty(); }));
        EXPECT_TRUE(log.Contains("An install was cut off"));
    }
    EXPECT_FALSE(Exists(data_ + "install.pending"));
    ExpectListTrueToBytes();

    BoxesWith("Cannot read the versions")[0].box->HandleEvent(MessageBox::EventId::Ok);
    ASSERT_TRUE(RunUpdate());
    ExpectServerVersionInstalled();
}

TEST_P(StorageTest, NotEnoughFreeStorageStopsBeforeTheDownloads) {
    HoldBoxesWith("Not enough storage");
    // Less than the 2900 bytes to fetch (with the disk, room for the first copy of the package's
    // disk but not for the merge's new disk beside the old one).
    free_ = GetParam() ? static_cast<std::int64_t>(Read(package_ + "res").size()) + 2900 : 2000;
    LogCapture log;
    StartManager();
    ASSERT_TRUE(RunUntil([&] { return !BoxesWith("Not enough storage").empty(); }));
    auto shown = BoxesWith("Not enough storage");
    EXPECT_NE(shown[0].content.find(Downloader::GetDisplaySize(free_) + " free"), std::string::npos)
        << shown[0].content;
    EXPECT_TRUE(Exists(data_ + "res") == GetParam());
    EXPECT_TRUE(BoxesWith("Download ").empty());
    Frames(60);
    EXPECT_EQ(Requests("ui/b.bndlpak"), 0);
    EXPECT_EQ(Requests("d.bndlpak"), 0);
    EXPECT_EQ(gameStarts_, 0);

    free_ = 1ll << 40;
    shown[0].box->HandleEvent(MessageBox::EventId::Ok);
    ASSERT_TRUE(RunUpdate());
    ExpectServerVersionInstalled();
}

INSTANTIATE_TEST_SUITE_P(Disk, StorageTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "VirtualDisk" : "LooseFiles"; });

// With the disk on, a first start copies the package's disk: a storage without room for it, or
// a copy that fails, shows a dialog instead of ending without a word.
class FirstCopyTest : public StorageTest {};

TEST_P(FirstCopyTest, AFirstCopyThatCannotBeMadeOffersTheRetry) {
    free_ = 100;
    HoldBoxesWith("storage");
    LogCapture log;
    StartManager();
    ASSERT_TRUE(RunUntil([&] { return !BoxesWith("Not enough storage").empty(); }));
    EXPECT_FALSE(Exists(data_ + "res"));
    Frames(30);
    EXPECT_EQ(gameStarts_, 0);

    // Room now, but writing the copy fails (its temporary file cannot be made): the other dialog.
    free_ = 1ll << 40;
    std::filesystem::create_directories(data_ + "res.part");
    HoldBoxesWith("Cannot install");
    BoxesWith("Not enough storage")[0].box->HandleEvent(MessageBox::EventId::Ok);
    ASSERT_TRUE(RunUntil([&] { return !BoxesWith("Cannot install").empty(); }));
    EXPECT_NE(BoxesWith("Cannot install")[0].content.find("Cannot write"), std::string::npos);

    std::filesystem::remove_all(data_ + "res.part");
    BoxesWith("Cannot install")[0].box->HandleEvent(MessageBox::EventId::Ok);
    ASSERT_TRUE(RunUpdate());
    ExpectServerVersionInstalled();
}

// Before the disk is there, the dialog's texts come from the package's copy of it; when even
// those cannot be read, from the built-in texts: the player always learns why.
TEST_P(FirstCopyTest, WithoutTheLanguageFileTheDialogSaysWhyInBuiltInTexts) {
    free_ = 100;
    HoldBoxesWith("storage");
    LogCapture log;
    RelaunchWithStorage();
    Localization::loadFunction = [](const std::string&) { return std::optional<engine::Bytes>(); };
    ASSERT_TRUE(RunUntil([&] { return !boxes_.empty(); }));
    EXPECT_EQ(boxes_[0].title, "Update");
    EXPECT_EQ(boxes_[0].content.rfind("Not enough free storage: ", 0), 0u) << boxes_[0].content;
    EXPECT_EQ(boxes_[0].okText, "Retry");
    EXPECT_EQ(boxes_[0].noText, "Cancel");
}

// A package without a disk (or with one that cannot be read) is no storage failure: without a
// dialog, the update downloads the content server's whole disk, and the package's list is not
// adopted over a disk that is not there.
TEST_P(FirstCopyTest, APackageWithoutADiskGetsTheServersDisk) {
    for (const bool sameVersion : {false, true}) {
        SCOPED_TRACE(sameVersion ? "the package at the server's version" : "the package behind the server");
        std::filesystem::remove_all(data_);
        std::filesystem::create_directories(data_);
        WriteRelease(package_, sameVersion ? Version2() : Version1());
        std::filesystem::remove(package_ + "res");
        LogCapture log;
        RelaunchWithStorage();
        ASSERT_TRUE(RunUpdate());
        EXPECT_TRUE(log.Contains("The package has no virtual disk"));
        EXPECT_TRUE(BoxesWith("Cannot install").empty());
        EXPECT_EQ(Requests("res"), 1);
        EXPECT_EQ(Read(data_ + "res"), Read(cdn_ + "res"));
        ExpectServerVersionInstalled();
    }
}

// A damaged disk in the data directory (cut short, its index zeroed or garbage) is dropped,
// copied again from the package and repaired by the update, instead of stopping every start; a
// half-written new disk left by a kill is removed.
TEST_P(FirstCopyTest, ADamagedDiskIsCopiedAgainAndRepaired) {
    StartManager();
    ASSERT_TRUE(RunUpdate());
    ExpectServerVersionInstalled();
    const engine::Bytes sound = Read(data_ + "res");
    struct Damage {
        const char* what;
        std::function<void(engine::Bytes&)> apply;
    };
    const std::vector<Damage> damages = {
        {"cut short", [](engine::Bytes& b) { b.resize(b.size() / 2); }},
        {"index zeroed", [](engine::Bytes& b) { std::fill(b.begin(), b.begin() + 64, 0); }},
        {"garbage count", [](engine::Bytes& b) { std::fill(b.begin(), b.begin() + 4, 0x7f); }},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        engine::Bytes bytes = sound;
        damage.apply(bytes);
        Write(data_ + "res", bytes);
        Write(data_ + "res.saving", Content("half", 700));
        LogCapture log;
        RelaunchWithStorage();
        ASSERT_TRUE(RunUpdate());
        EXPECT_TRUE(log.Contains("it is copied again from the package", engine::LogLevel::Error));
        EXPECT_FALSE(Exists(data_ + "res.saving"));
        ExpectServerVersionInstalled();
    }
}

INSTANTIATE_TEST_SUITE_P(Disk, FirstCopyTest, ::testing::Values(true),
                         [](const auto&) { return std::string("VirtualDisk"); });

}  // namespace
}  // namespace moonport::test
