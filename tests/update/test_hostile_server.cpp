// What the content server sends is checked before it is installed: damaged version lists and
// version files, answers longer than their records, servers that stall or never answer.
#include "UpdateFixture.h"

namespace moonport::test {
namespace {

// The usual pair, with c delivered as a deferred update on the server.
Release Version2() {
    Release release = ReleaseV2();
    release.bundles[2].type = UpdateType::update;
    return release;
}

class HostileServerTest : public ReleaseUpdateTest {
  protected:
    void SetUp() override {
        ReleaseUpdateTest::SetUp();
        InstallReleases(ReleaseV1(), Version2());
    }
};

TEST_P(HostileServerTest, AFlippedByteAnywhereInTheListNeverLeavesAWrongInstall) {
    const auto size = static_cast<std::int64_t>(Read(cdn_ + "ver").size());
    for (std::int64_t offset = 0; offset < size; ++offset) {
        SCOPED_TRACE("byte " + std::to_string(offset) + " of " + std::to_string(size) + " flipped");
        std::filesystem::remove_all(data_);
        std::filesystem::create_directories(data_);
        server_->ClearFaults();
        server_->FlipByte(ServerPath("ver"), offset, 1);
        LogCapture log;
        Relaunch();
        ASSERT_TRUE(RunUpdate());
        ExpectListTrueToBytes();
        if (InstalledVersion().Get("res") == 2) {
            ExpectServerRecordsInstalled(2);
        }
        // The next start with a sound list always reaches the server's version.
        Relaunch();
        ASSERT_TRUE(RunUpdate());
        ExpectServerRecordsInstalled(2);
    }
}

TEST_P(HostileServerTest, AListWithAnUnknownTypeATrailingByteOrAnAbsurdLengthIsRefused) {
    VersionList good = Versions::ReadVersionList(Read(cdn_ + "ver"), "ver");
    struct Case {
        const char* what;
        std::function<engine::Bytes()> bytes;
    };
    const std::vector<Case> cases = {
        {"unknown type",
         [&] {
             VersionList l = good;
             l.files[2].updateType = static_cast<UpdateType>(7);
             return Versions::VersionListBytes(l);
         }},
        {"trailing byte",
         [&] {
             engine::Bytes b = Versions::VersionListBytes(good);
             b.push_back(0);
             return b;
         }},
        {"absurd length",
         [&] {
             VersionList l = good;
             l.files[2].len = 1ll << 41;
             return Versions::VersionListBytes(l);
         }},
        {"lengths that overflow",
         [&] {
             VersionList l = good;
             l.files[2].len = std::numeric_limits<std::int64_t>::max();
             l.files[3].len = std::numeric_limits<std::int64_t>::max();
             return Versions::VersionListBytes(l);
         }},
    };
    const engine::Bytes sound = Read(cdn_ + "ver");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(data_);
        std::filesystem::create_directories(data_);
        Write(cdn_ + "ver", c.bytes());
        // The list is refused with the retry dialog; the retry finds the sound list again.
        answer_ = [&](MessageBox& box) -> std::optional<MessageBox::EventId> {
            if (box.content.find("Cannot read the list") != std::string::npos) {
                Write(cdn_ + "ver", sound);
            }
            return MessageBox::EventId::Ok;
        };
        LogCapture log;
        Relaunch();
        ASSERT_TRUE(RunUpdate());
        EXPECT_EQ(BoxesWith("Cannot read the list").size(), 1u);
        ExpectServerRecordsInstalled(2);
    }
}

TEST_P(HostileServerTest, ARecordWithTheSameHashButAnotherLengthIsFetched) {
    StartManager();
    ASSERT_TRUE(RunUpdate());
    ExpectServerRecordsInstalled(2);

    // Version 3 lists a with its old hash but a new length (and new bytes of that length).
    Release v3 = Version2();
    v3.res = 3;
    v3.bundles[0].bytes = Content("a3", 1100);
    WriteRelease(cdn_, v3);
    VersionList served = Versions::ReadVersionList(Read(cdn_ + "ver"), "ver");
    for (auto& f : served.files) {
        if (f.name == "ui/a.bndlpak") {
            f.hash = Crc(Content("a1", 1000));
            // The server's file carries that hash too: its length alone tells it apart.
            engine::Bytes bytes = Content("a1", 1000);
            bytes.resize(1100, 0);
            Write(cdn_ + f.name, bytes);
            f.len = 1100;
        }
    }
    Versions::WriteVersionList(cdn_ + "ver", served);

    LogCapture log;
    Relaunch();
    ASSERT_TRUE(RunUpdate());
    EXPECT_GE(Requests("ui/a.bndlpak"), 1);
    // The file cannot pass its check (its CRC differs from the record's), so it is not
    // installed and the installation stays true to its bytes.
    ExpectListTrueToBytes();
}

// A content-server edge that lags: "version" announces one release while "ver" is the list of
// another. The list is refused like a failed fetch (the retry dialog), never installed under the
// announced version; the retry, once the edge has caught up, installs the announced release.
TEST_P(HostileServerTest, AListOfAnotherVersionThanAnnouncedIsRefused) {
    Release v3 = Version2();
    v3.res = 3;
    v3.bundles[0].bytes = Content("a3", 1100);
    // The announced version behind or ahead of the list's.
    const std::vector<std::pair<std::int32_t, Release>> served = {{3, Version2()}, {2, v3}};
    for (const auto& [announced, listed] : served) {
        SCOPED_TRACE("\"version\" announces " + std::to_string(announced) + " over the list of " +
                     std::to_string(listed.res));
        std::filesystem::remove_all(data_);
        std::filesystem::create_directories(data_);
        WriteRelease(cdn_, listed);
        WriteText(cdn_ + "version", "res=" + std::to_string(announced) + "\ndll=1\n");
        answer_ = [&](MessageBox& box) -> std::optional<MessageBox::EventId> {
            if (box.content.find("Cannot read the list") != std::string::npos) {
                WriteRelease(cdn_, v3);
            }
            return MessageBox::EventId::Ok;
        };
        LogCapture log;
        Relaunch();
        ASSERT_TRUE(RunUpdate());
        ASSERT_EQ(BoxesWith("Cannot read the list").size(), 1u);
        EXPECT_NE(BoxesWith("Cannot read the list")[0].content.find("list of resource version " +
                                                                    std::to_string(listed.res)),
                  std::string::npos);
        ExpectServerRecordsInstalled(3);
        EXPECT_EQ(*InstalledBytes("ui/a.bndlpak"), Content("a3", 1100));
    }
}

// A server that sends a control file and then never stops: the fetch ends at the cap and counts
// as failed ("version" and "ver": the retry dialog; the extra list: no extra files this time),
// and the retry with a sound server installs the release.
TEST_P(HostileServerTest, AControlFileThatNeverEndsStopsAtTheCap) {
    engine::BuildSettings::Set("update.control_file_max_bytes", "65536");
    Write(cdn_ + "extra/7/bg.bndlpak", Content("bg", 640));
    ExtraFiles::Write(cdn_ + ExtraFiles::Path(7), 3, {{"bg", 640, Crc(Content("bg", 640))}});
    const std::int64_t endless = 300ll << 20;
    struct Case {
        std::string file;
        const char* dialog;  // nullptr: no dialog
    };
    const std::vector<Case> cases = {{"version", "Cannot read the versions"},
                                     {"ver", "Cannot read the list"},
                                     {ExtraFiles::Path(7), nullptr}};
    for (const auto& c : cases) {
        for (const bool withLength : {false, true}) {
            SCOPED_TRACE(c.file + (withLength ? " with" : " without") + " a Content-Length");
            std::filesystem::remove_all(data_);
            std::filesystem::create_directories(data_);
            server_->ClearFaults();
            server_->SendExtra(ServerPath(c.file), endless, withLength, 1);
            LogCapture log;
            Relaunch();
            ASSERT_TRUE(RunUpdate());
            EXPECT_TRUE(log.Contains("more than the 65536 it may hold", engine::LogLevel::Error));
            EXPECT_EQ(BoxesWith("Cannot read the").size(), c.dialog != nullptr ? 1u : 0u);
            for (const auto& r : server_->requests(ServerPath(c.file))) {
                EXPECT_LT(r.bodyBytesSent, static_cast<std::uint64_t>(endless / 10));
            }
            for (const auto& entry : std::filesystem::recursive_directory_iterator(data_)) {
                EXPECT_LT(entry.is_regular_file() ? entry.file_size() : 0u, 65536u) << entry.path();
            }
            ExpectServerRecordsInstalled(2);
            // Without its list this time, the extra file comes with the next start.
            EXPECT_EQ(Exists(data_ + "extra/7/bg.bndlpak"), c.dialog != nullptr);
        }
    }
}

// An empty, cut-off or malformed "version" is a failed fetch: the retry dialog, never a check
// that reads it as version 0 and enters the game without the update.
TEST_P(HostileServerTest, AnEmptyOrCutOffVersionFileOffersTheRetry) {
    const engine::Bytes sound = Read(cdn_ + "version");
    const std::vector<std::string> served = {"", "res=", "re", "res=2\ndl", "dll=1\n", "res=2x\n"};
    for (const auto& text : served) {
        SCOPED_TRACE("version '" + text + "'");
        std::filesystem::remove_all(data_);
        std::filesystem::create_directories(data_);
        WriteText(cdn_ + "version", text);
        answer_ = [&](MessageBox& box) -> std::optional<MessageBox::EventId> {
            if (box.content.find("Cannot read the versions") != std::string::npos) {
                Write(cdn_ + "version", sound);
            }
            return MessageBox::EventId::Ok;
        };
        LogCapture log;
        Relaunch();
        ASSERT_TRUE(RunUpdate());
        EXPECT_EQ(BoxesWith("Cannot read the versions").size(), 1u);
        EXPECT_EQ(Requests("version"), 2);
        ExpectServerRecordsInstalled(2);
    }
}

// A server that accepts and never answers fails the request after the low-speed limit (here one
// second), which offers the retry; a file that trickles is given up after its attempts, each
// stall restart counting as one, and the game starts at the installed version.
TEST_P(HostileServerTest, AServerThatNeverAnswersOrTricklesEndsInADialogOrTheGame) {
    engine::BuildSettings::Set("engine.http.low_speed_seconds", "1");
    engine::BuildSettings::Set("download.check_seconds", "0.17");
    for (const char* silent : {"version", "ver"}) {
        SCOPED_TRACE(std::string(silent) + " never answers");
        std::filesystem::remove_all(data_);
        std::filesystem::create_directories(data_);
        server_->ClearFaults();
        server_->Delay(ServerPath(silent), 600000, 1);
        LogCapture log;
        Relaunch();
        ASSERT_TRUE(RunUpdate());
        EXPECT_EQ(BoxesWith("Cannot read the").size(), 1u);
        ExpectServerRecordsInstalled(2);
    }

    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    server_->ClearFaults();
    server_->StallAfter(ServerPath("ui/b.bndlpak"), 100);
    {
        LogCapture log;
        Relaunch();
        ASSERT_TRUE(RunUpdate());
        EXPECT_TRUE(log.Contains("the transfer stalled", engine::LogLevel::Error));
    }
    EXPECT_EQ(Requests("ui/b.bndlpak"), 5);
    EXPECT_EQ(InstalledVersion().Get("res"), 1);
    ExpectListTrueToBytes();
    server_->ClearFaults();
    Relaunch();
    ASSERT_TRUE(RunUpdate());
    ExpectServerRecordsInstalled(2);
}

// Extra files are checked by length, and by CRC-32 when the server publishes them beside the
// list: a flipped byte or a file of another length is not installed, and the list stays at its
// older version so the next start fetches the file again. A server without the CRC-32s (an
// older build's tree) is read by length; CRC-32s of another version of the list refuse it.
TEST_P(HostileServerTest, ExtraFilesAreVerifiedBeforeTheyAreInstalled) {
    const engine::Bytes bg = Content("bg", 640);
    Write(cdn_ + "extra/7/bg.bndlpak", bg);
    ExtraFiles::Write(cdn_ + ExtraFiles::Path(7), 3, {{"bg", 640, Crc(bg)}});
    server_->FlipByte(ServerPath("extra/7/bg.bndlpak"), 100);
    {
        LogCapture log;
        StartManager();
        ASSERT_TRUE(RunUpdate());
    }
    EXPECT_FALSE(Exists(data_ + "extra/7/bg.bndlpak"));
    EXPECT_LT(ExtraFiles::GetExtraVersion(data_ + ExtraFiles::Path(7)), 3);

    server_->ClearFaults();
    Relaunch();
    ASSERT_TRUE(RunUpdate());
    EXPECT_EQ(Read(data_ + "extra/7/bg.bndlpak"), bg);
    EXPECT_EQ(ExtraFiles::GetExtraVersion(data_ + ExtraFiles::Path(7)), 3);

    // Resources at 3 and extra list 4 with a new bg without a CRC-32, but the server's file has
    // another length.
    Release v3 = Version2();
    v3.res = 3;
    WriteRelease(cdn_, v3);
    Write(cdn_ + "extra/7/bg.bndlpak", Content("bg4", 500));
    ExtraFiles::Write(cdn_ + ExtraFiles::Path(7), 4, {{"bg", 700, ""}});
    {
        LogCapture log;
        Relaunch();
        ASSERT_TRUE(RunUpdate());
        EXPECT_TRUE(log.Contains("checked by length only"));
    }
    EXPECT_GE(Requests("extra/7/bg.bndlpak"), 1);
    EXPECT_EQ(Read(data_ + "extra/7/bg.bndlpak"), bg);
    EXPECT_EQ(ExtraFiles::GetExtraVersion(data_ + ExtraFiles::Path(7)), 3);

    // A lagging edge: the list at 5, its CRC-32s still those of 4. Nothing is queued; the next
    // release brings the file.
    const engine::Bytes bg5 = Content("bg5", 700);
    Write(cdn_ + "extra/7/bg.bndlpak", bg5);
    ExtraFiles::Write(cdn_ + ExtraFiles::Path(7), 4, {{"bg", 700, Crc(bg5)}});
    const engine::Bytes lagging = Read(cdn_ + ExtraFiles::CrcPath(7));
    ExtraFiles::Write(cdn_ + ExtraFiles::Path(7), 5, {{"bg", 700, Crc(bg5)}});
    Write(cdn_ + ExtraFiles::CrcPath(7), lagging);
    v3.res = 5;
    WriteRelease(cdn_, v3);
    server_->ClearLog();
    {
        LogCapture log;
        Relaunch();
        ASSERT_TRUE(RunUpdate());
        EXPECT_TRUE(log.Contains("belongs to version 4 of the list, not 5", engine::LogLevel::Error));
    }
    EXPECT_EQ(Requests("extra/7/bg.bndlpak"), 0);
    EXPECT_EQ(ExtraFiles::GetExtraVersion(data_ + ExtraFiles::Path(7)), 3);
    ExtraFiles::Write(cdn_ + ExtraFiles::Path(7), 6, {{"bg", 700, Crc(bg5)}});
    v3.res = 6;
    WriteRelease(cdn_, v3);
    Relaunch();
    ASSERT_TRUE(RunUpdate());
    EXPECT_EQ(Read(data_ + "extra/7/bg.bndlpak"), bg5);
    EXPECT_EQ(ExtraFiles::GetExtraVersion(data_ + ExtraFiles::Path(7)), 6);
}

INSTANTIATE_TEST_SUITE_P(Disk, HostileServerTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "VirtualDisk" : "LooseFiles"; });

}  // namespace
}  // namespace moonport::test
