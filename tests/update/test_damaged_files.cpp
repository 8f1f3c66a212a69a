// Installed files found damaged while the game runs: the load that finds one drops it, the
// player is asked, and the file is fetched again without the game being started anew.
#include "UpdateFixture.h"

namespace moonport::test {
namespace {

Release Version1() {
    return {1, 1, {{"ui/a.bndlpak", Content("a1", 1000)}, {"ui/b.bndlpak", Content("b1", 1500)}}};
}

Release Version2() {
    return {2, 1, {{"ui/a.bndlpak", Content("a1", 1000)}, {"ui/b.bndlpak", Content("b2", 1700)}}};
}

class DamagedFileTest : public ReleaseUpdateTest {
  protected:
    void SetUp() override {
        ReleaseUpdateTest::SetUp();
        InstallReleases(Version1(), Version2());
    }

    // Inverts one byte of the installed file `name`: its loose copy, else its disk entry.
    void Damage(const std::string& name) {
        if (Exists(data_ + name)) {
            engine::Bytes bytes = Read(data_ + name);
            bytes[bytes.size() / 2] ^= 0x40;
            Write(data_ + name, bytes);
            return;
        }
        VDisk disk;
        ASSERT_TRUE(disk.Load(data_ + "res"));
        const auto entry = disk.GetFile(name);
        ASSERT_TRUE(entry);
        engine::Bytes bytes = Read(data_ + "res");
        bytes[static_cast<std::size_t>(entry->offset + entry->len / 2)] ^= 0x40;
        Write(data_ + "res", bytes);
    }
};

TEST_P(DamagedFileTest, ADamagedFileFoundInGameIsFetchedAgainWhileTheGameRuns) {
    StartManager();
    ASSERT_TRUE(RunUpdate());
    ExpectServerRecordsInstalled(2);
    Damage("ui/b.bndlpak");

    std::shared_ptr<MessageBox> asked;
    answer_ = [&](MessageBox& box) -> std::optional<MessageBox::EventId> {
        if (box.content.find("Damaged files") != std::string::npos) {
            asked = box.shared_from_this();
            return std::nullopt;
        }
        return MessageBox::EventId::Ok;
    };
    LogCapture log;
    // The game loads the bundle: the check finds the damage before the bundle is opened.
    auto request = Assets::LoadBundle("ui/b.bndlpak");
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->assetBundle());
    EXPECT_TRUE(log.Contains("Failed to load the installed file 'ui/b.bndlpak': its CRC-32 is",
                             engine::LogLevel::Error));
    ASSERT_TRUE(RunUntil([&] { return asked != nullptr; }));
    EXPECT_NE(asked->content.find("'ui/b.bndlpak': its CRC-32 is"), std::string::npos) << asked->content;
    EXPECT_EQ(asked->okText, "Try again");
    // Until then the damaged bytes are not read again, and the list no longer names them.
    EXPECT_EQ(InstalledList().count("ui/b.bndlpak"), 0u);
    ExpectListTrueToBytes();

    asked->HandleEvent(MessageBox::EventId::Ok);
    ASSERT_TRUE(RunUntil([&] {
        return InstalledList().count("ui/b.bndlpak") != 0 && manager_->downloader() &&
               manager_->downloader()->downloads().empty();
    }));
    Frames(5);
    ExpectServerRecordsInstalled(2);
    EXPECT_EQ(*InstalledBytes("ui/b.bndlpak"), Content("b2", 1700));
    EXPECT_EQ(Requests("ui/b.bndlpak"), 2);
    EXPECT_EQ(Requests("ui/a.bndlpak"), 0);
    EXPECT_EQ(gameStarts_, 1) << "the game goes on; it is not started again";
    Assets::UnloadBundle(request);
}

INSTANTIATE_TEST_SUITE_P(Disk, DamagedFileTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "VirtualDisk" : "LooseFiles"; });

}  // namespace
}  // namespace moonport::test
