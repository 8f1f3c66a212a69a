// Resource updates from version 1 to 2 against a loopback content server, with and without the
// virtual disk: what ends up installed, what is fetched, and how failures leave the installation.
#include <algorithm>
#include <set>

#include "UpdateFixture.h"

namespace moonport::test {
namespace {

class ResourceUpdateTest : public ReleaseUpdateTest {
  protected:
    void SetUp() override {
        ReleaseUpdateTest::SetUp();
        InstallReleases(ReleaseV1(), ReleaseV2());
    }

    // Every file of version 2 reads back as the server's bytes.
    void ExpectVersion2Installed() {
        for (const auto& b : ReleaseV2().bundles) {
            auto bytes = InstalledBytes(b.name);
            if (!bytes) {
                // Unchanged files of the package are read from the package without the disk.
                ASSERT_FALSE(GetParam()) << b.name;
                ASSERT_TRUE(Exists(package_ + b.name)) << b.name;
                bytes = Read(package_ + b.name);
            }
            EXPECT_EQ(*bytes, b.bytes) << b.name;
        }
    }
};

TEST_P(ResourceUpdateTest, FullUpdateInstallsTheServersFilesListAndVersion) {
    // An extra file comes with the server's extra list and stays a loose file.
    ExtraFiles::Write(cdn_ + ExtraFiles::Path(7), 3, {{"bg", 64, ""}});
    Write(cdn_ + "extra/7/bg.bndlpak", Content("bg", 64));

    StartManager();
    ASSERT_TRUE(RunUpdate());

    ExpectVersion2Installed();
    EXPECT_EQ(Read(data_ + "ver"), Read(cdn_ + "ver"));
    EXPECT_EQ(InstalledVersion().Get("res"), 2);
    EXPECT_EQ(InstalledVersion().Get("dll"), 1);
    EXPECT_EQ(Read(data_ + "extra/7/bg.bndlpak"), Content("bg", 64));
    EXPECT_EQ(ExtraFiles::GetExtraVersion(data_ + ExtraFiles::Path(7)), 3);
    for (const char* temp : {"ver.tmp", "version.tmp", "extra/7/extra_version.tmp"}) {
        EXPECT_FALSE(Exists(data_ + temp)) << temp;
    }
    if (GetParam()) {
        // Merged into the disk: no loose copies are left behind.
        EXPECT_FALSE(Exists(data_ + "ui/b.bndlpak"));
        EXPECT_FALSE(Exists(data_ + "d.bndlpak"));
    }

    // Only what changed was fetched, each once.
    EXPECT_EQ(Requests("ui/b.bndlpak"), 1);
    EXPECT_EQ(Requests("d.bndlpak"), 1);
    EXPECT_EQ(Requests("ui/a.bndlpak"), 0);
    EXPECT_EQ(Requests("c.bndlpak"), 0);
    EXPECT_EQ(Requests("res"), 0);

    // The confirmation showed the size to fetch (1700 + 1200 + 64 bytes).
    auto confirm = BoxesWith("Download ");
    ASSERT_EQ(confirm.size(), 1u);
    EXPECT_EQ(confirm[0].content, "Download 2.00KB?");
    EXPECT_EQ(confirm[0].title, "Update");
    EXPECT_NE(std::find(listener_.messages.begin(), listener_.messages.end(), "Update complete"),
              listener_.messages.end());
    EXPECT_EQ(listener_.versions.back(), "2");
    EXPECT_EQ(gameStarts_, 1);
}

TEST_P(ResourceUpdateTest, NothingToDoWhenCurrent) {
    StartManager();
    ASSERT_TRUE(RunUpdate());
    const auto ver = Read(data_ + "ver");

    Relaunch();
    ASSERT_TRUE(RunUpdate());
    EXPECT_EQ(Requests("version"), 1);
    EXPECT_EQ(Requests("ver"), 0);
    for (const auto& b : ReleaseV2().bundles) {
        EXPECT_EQ(Requests(b.name), 0) << b.name;
    }
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(Read(data_ + "ver"), ver);
    ExpectVersion2Installed();
    // The version line shows the installed resources, not the package's older ones.
    ASSERT_FALSE(listener_.versions.empty());
    EXPECT_EQ(listener_.versions.back(), "2");
}

// A file given up after its attempts (a 404 every time, or bytes that never pass their CRC-32)
// leaves no mix of two versions and claims no success: the game runs on version 1, every file
// of it as listed; what arrived waits as resume files; the window and the log say the update did
// not finish. The next start fetches only what is missing and converges.
TEST_P(ResourceUpdateTest, AGivenUpDownloadKeepsTheInstalledVersionWhole) {
    struct Fault {
        const char* what;
        std::function<void()> apply;
        const char* logged;
    };
    const std::vector<Fault> faults = {
        {"404", [this] { server_->FailWith(ServerPath("ui/b.bndlpak"), 404); }, "404 Not Found"},
        {"flipped byte", [this] { server_->FlipByte(ServerPath("ui/b.bndlpak"), 100); }, "文件哈希异常"},
    };
    // A first start adopts the package's list before it compares it with the server's.
    const engine::Bytes installedList = Read(package_ + "ver");
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.what);
        std::filesystem::remove_all(data_);
        std::filesystem::create_directories(data_);
        server_->ClearFaults();
        fault.apply();
        {
            LogCapture log;
            Relaunch();
            ASSERT_TRUE(RunUpdate());
            EXPECT_TRUE(log.Contains(fault.logged, engine::LogLevel::Error));
            EXPECT_TRUE(log.Contains("did not finish", engine::LogLevel::Warning));
        }
        EXPECT_EQ(Requests("ui/b.bndlpak"), 5);
        EXPECT_EQ(gameStarts_, 1);
        EXPECT_EQ(std::count(listener_.messages.begin(), listener_.messages.end(), "Update complete"), 0);
        ASSERT_FALSE(listener_.messages.empty());
        EXPECT_EQ(listener_.messages.back().rfind("The update did not finish: 'ui/b.bndlpak'", 0), 0u)
            << listener_.messages.back();

        // Version 1 whole: its list, its bytes; d waits as a resume file.
        EXPECT_EQ(InstalledVersion().Get("res"), 1);
        EXPECT_EQ(Read(data_ + "ver"), installedList);
        ExpectListTrueToBytes();
        for (const auto& b : ReleaseV1().bundles) {
            EXPECT_EQ(*ResolvedBytes(b.name), b.bytes) << b.name;
        }
        EXPECT_FALSE(Exists(data_ + "d.bndlpak"));
        EXPECT_EQ(Read(data_ + "d.bndlpak.new.tmp"), Content("d2", 1200));

        // Once the server sends the file, the next start fetches only it and converges.
        server_->ClearFaults();
        Relaunch();
        ASSERT_TRUE(RunUpdate());
        EXPECT_EQ(Requests("ui/b.bndlpak"), 1);
        EXPECT_EQ(Requests("d.bndlpak"), 0);
        EXPECT_EQ(Read(data_ + "ver"), Read(cdn_ + "ver"));
        EXPECT_EQ(InstalledVersion().Get("res"), 2);
        ExpectVersion2Installed();
        EXPECT_FALSE(Exists(data_ + "d.bndlpak.new.tmp"));
    }
}

TEST_P(ResourceUpdateTest, UpdateCutOffAtAnyFrameConvergesOnTheNextStart) {
    // A whole update takes about fifty frames here.
    for (int frames = 1; frames <= 50; frames += 2) {
        SCOPED_TRACE("cut after " + std::to_string(frames) + " frames");
        std::filesystem::remove_all(data_);
        std::filesystem::create_directories(data_);
        LogCapture log;
        Relaunch();
        RunUntil([] { return false; }, frames);  // the process ends here, mid-update
        Relaunch();
        ASSERT_TRUE(RunUpdate());
        EXPECT_EQ(Read(data_ + "ver"), Read(cdn_ + "ver"));
        EXPECT_EQ(InstalledVersion().Get("res"), 2);
        ExpectVersion2Installed();
    }
}

INSTANTIATE_TEST_SUITE_P(Disk, ResourceUpdateTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "VirtualDisk" : "LooseFiles"; });

class UpdateEdgeTest : public UpdateMachineTest {};

TEST_F(UpdateEdgeTest, MissingInstalledListReadsAsEmpty) {
    // The package carries a disk but no resource version, so nothing is adopted and the update
    // directory has no "ver" when the lists are compared: every file is fetched.
    Release package = ReleaseV1();
    WriteRelease(package_, package);
    WriteText(package_ + "version", "dll=1\n");
    WriteRelease(cdn_, ReleaseV2());

    StartManager();
    ASSERT_TRUE(RunUpdate());
    for (const auto& b : ReleaseV2().bundles) {
        EXPECT_EQ(Requests(b.name), 1) << b.name;
        EXPECT_EQ(*InstalledBytes(b.name), b.bytes) << b.name;
    }
    EXPECT_EQ(Read(data_ + "ver"), Read(cdn_ + "ver"));
    EXPECT_EQ(InstalledVersion().Get("res"), 2);
}

TEST_F(UpdateEdgeTest, DeferredFilesDownloadInGameWithNotifications) {
    env_->enableVFS = false;
    WriteRelease(package_, ReleaseV1());
    Release v2 = ReleaseV2();
    v2.bundles.push_back({"later/x.bndlpak", Content("x2", 3000), UpdateType::laterUpdate});
    WriteRelease(cdn_, v2);

    StartManager();
    ASSERT_TRUE(RunUpdate());
    // Not part of the update phase: the confirmation counted only b and d (2900 bytes).
    EXPECT_EQ(BoxesWith("Download ").at(0).content, "Download 2.00KB?");
    EXPECT_TRUE(Exists(data_ + "later/x.bndlpak.pending") || Exists(data_ + "later/x.bndlpak"));

    // Half-second frames, so the queue samples its progress before the file is complete.
    ASSERT_TRUE(RunUntil([this] { return scripts_.Count("GAME_LaterUpdate_Complete") == 1; }, 2000, 0.5));
    EXPECT_EQ(Read(data_ + "later/x.bndlpak"), Content("x2", 3000));
    EXPECT_FALSE(Exists(data_ + "later/x.bndlpak.tmp"));
    EXPECT_FALSE(Exists(data_ + "later/x.bndlpak.pending"));
    EXPECT_TRUE(Versions::laterUpdateStateList.at("later/x.bndlpak"));
    EXPECT_EQ(InstalledVersion().Get("updateStep"), 3);
    EXPECT_EQ(Requests("later/x.bndlpak"), 1);

    ASSERT_GE(scripts_.Count("GAME_LaterUpdate_Progress"), 1);
    const auto& progress = scripts_.notifications.front();
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(std::get<std::string>(progress[0]), "GAME_LaterUpdate_Progress");
    EXPECT_EQ(std::get<std::int64_t>(progress[2]), 3000);
}

// A failed request of the version file or of the version list offers a retry; the retry runs a
// new check while the old one ends where it stood.
struct RetryCase {
    const char* name;
    const char* failing;     // the file whose first request fails
    const char* dialogText;  // what the retry dialog says
    int versionRequests;     // "version" fetched in all
    int listRequests;        // "ver" fetched in all
};

class RetryDialogTest : public UpdateMachineTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryDialogTest, RetryRestartsTheCheckAndTheOldOneEnds) {
    const RetryCase& c = GetParam();
    WriteRelease(package_, ReleaseV1());
    WriteRelease(cdn_, ReleaseV2());
    server_->FailWith(ServerPath(c.failing), 500, 1);
    std::shared_ptr<MessageBox> pending;
    answer_ = [&](MessageBox& box) -> std::optional<MessageBox::EventId> {
        if (box.content.find("Cannot read") != std::string::npos) {
            pending = box.shared_from_this();
            return std::nullopt;  // answered below, frames later
        }
        return MessageBox::EventId::Ok;
    };

    StartManager();
    {
        LogCapture log;
        ASSERT_TRUE(RunUntil([&] { return pending != nullptr; }));
        EXPECT_NE(pending->content.find(c.dialogText), std::string::npos) << pending->content;
        EXPECT_EQ(pending->okText, "Retry");

        // Behind the dialog nothing goes on.
        const auto before = server_->requests().size();
        Frames(60);
        EXPECT_EQ(server_->requests().size(), before);
        EXPECT_EQ(gameStarts_, 0);

        pending->HandleEvent(MessageBox::EventId::Ok);
        ASSERT_TRUE(RunUpdate());
    }
    EXPECT_EQ(Requests("version"), c.versionRequests);
    EXPECT_EQ(Requests("ver"), c.listRequests);
    EXPECT_EQ(Requests("ui/b.bndlpak"), 1);
    EXPECT_EQ(Requests("d.bndlpak"), 1);
    EXPECT_EQ(BoxesWith("Download ").size(), 1u);
    EXPECT_EQ(gameStarts_, 1);
    EXPECT_EQ(Read(data_ + "ver"), Read(cdn_ + "ver"));
    EXPECT_EQ(InstalledVersion().Get("res"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RetryDialogTest,
    ::testing::Values(RetryCase{"VersionFile", "version", "Cannot read the versions: HTTP", 2, 1},
                      RetryCase{"VersionList", "ver", "Cannot read the list: HTTP", 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace moonport::test
