// Installed files against the installed list: the record lookups of the loaders, every kind of
// damage that Verify finds (loose files, disk entries, a damaged list or index), the files left
// to the package, and the drop and the repair that send the update back to fetching them.
#include "StoreFixture.h"
#include "updatestore/InstalledCheck.h"

namespace moonport::test {
namespace {

class InstalledCheckTest : public StoreTest {
  protected:
    static std::string Crc(const engine::Bytes& b) { return res::HashUtility::GetCRC32Hash(b); }

    // An update directory: "loose" and "pending" as loose files, "in/disk" and "other" in the
    // disk, "packaged" only in the package's list copy; "version" at res 2 after an update.
    void Install() {
        Write("loose.bndlpak", loose_);
        Write("in/disk.bndlpak", inDisk_);
        Write("other.bndlpak", other_);
        Versions::updateTypeList = {{"in/disk.bndlpak", 0}, {"other.bndlpak", 0}};
        VDisk disk;
        disk.AddFile("in/disk.bndlpak", static_cast<std::int64_t>(inDisk_.size()), Crc(inDisk_));
        disk.AddFile("other.bndlpak", static_cast<std::int64_t>(other_.size()), Crc(other_));
        disk.SetName(P("res"));
        disk.Save();
        std::filesystem::remove(P("in/disk.bndlpak"));
        std::filesystem::remove(P("other.bndlpak"));
        VersionList list;
        list.version = 2;
        list.files = {Record("res", 1, "00000000"),
                      Record("loose.bndlpak", static_cast<std::int64_t>(loose_.size()), Crc(loose_),
                             UpdateType::update),
                      Record("in/disk.bndlpak", static_cast<std::int64_t>(inDisk_.size()), Crc(inDisk_)),
                      Record("other.bndlpak", static_cast<std::int64_t>(other_.size()), Crc(other_)),
                      Record("packaged.bndlpak", 30, Crc(Content("p", 30))),
                      Record("pending.bndlpak", 40, Crc(Content("new", 40)), UpdateType::laterUpdate)};
        Versions::WriteVersionList(P("ver"), list);
        VersionList base;
        base.files = {Record("res", 1, "00000000"), Record("packaged.bndlpak", 30, Crc(Content("p", 30)))};
        Versions::WriteVersionList(P("ver.base"), base);
        Write("pending.bndlpak", Content("old", 35));
        WriteText("pending.bndlpak.pending", "");
        WriteText("version", "res=2\ndll=1\nupdateStep=3\n");
    }

    std::vector<std::string> Problems() const {
        std::vector<std::string> out;
        for (const auto& p : InstalledCheck::Verify(root_)) {
            out.push_back(p.name + ": " + p.what);
        }
        return out;
    }

    int InstalledVersionStep() const {
        return Versions::GetVersionInfo(P("version"), true).Get("updateStep");
    }

    engine::Bytes loose_ = Content("loose", 500);
    engine::Bytes inDisk_ = Content("disk", 700);
    engine::Bytes other_ = Content("other", 300);
};

TEST_F(InstalledCheckTest, VerifyFindsEveryDamageAndLeavesPackagedAndPendingFilesAlone) {
    Install();
    EXPECT_TRUE(Problems().empty());
    ASSERT_TRUE(InstalledCheck::Record(root_, "loose.bndlpak"));
    EXPECT_FALSE(InstalledCheck::Record(root_, "pending.bndlpak")) << "pending: not its bytes yet";
    EXPECT_FALSE(InstalledCheck::Record(root_, "unlisted.bndlpak"));

    // A flipped byte in a loose file and in a disk entry, a loose file cut short.
    engine::Bytes flipped = loose_;
    flipped[100] ^= 0x20;
    Write("loose.bndlpak", flipped);
    engine::Bytes disk = Read(P("res"));
    const auto entry = [&] {
        VDisk d;
        d.Load(P("res"));
        return *d.GetFile("in/disk.bndlpak");
    }();
    disk[static_cast<std::size_t>(entry.offset) + 5] ^= 0x01;
    Write("res", disk);
    const std::vector<std::string> found = Problems();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0],
              "loose.bndlpak: its CRC-32 is " + Crc(flipped) + " where the list has " + Crc(loose_));
    EXPECT_EQ(found[1].rfind("in/disk.bndlpak: its CRC-32 is ", 0), 0u) << found[1];
    Write("loose.bndlpak", engine::Bytes(loose_.begin(), loose_.begin() + 200));
    EXPECT_EQ(Problems()[0], "loose.bndlpak: 200 bytes where the list has 500");
    // Gone from the data directory while the package does not have it.
    std::filesystem::remove(P("loose.bndlpak"));
    EXPECT_EQ(Problems()[0], "loose.bndlpak: it is not in the data directory");

    // Repaired: the files and their records go, "updateStep" goes back to 0, the rest stays.
    InstalledCheck::Repair(root_, InstalledCheck::Verify(root_));
    EXPECT_TRUE(Problems().empty());
    std::vector<std::string> names;
    for (const auto& f : Versions::LoadVer(P("ver"))) {
        names.push_back(f.name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"res", "other.bndlpak", "packaged.bndlpak", "pending.bndlpak"}));
    EXPECT_EQ(ReadText(P("version")), "res=2\ndll=1\nupdateStep=0\n");
}

TEST_F(InstalledCheckTest, AListOrAnIndexThatCannotBeReadIsReportedAndReset) {
    Install();
    engine::Bytes list = Read(P("ver"));
    Write("ver", engine::Bytes(list.begin(), list.begin() + 20));
    auto problems = InstalledCheck::Verify(root_);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].kind, InstalledProblem::Kind::List);
    InstalledCheck::Repair(root_, problems);
    EXPECT_FALSE(Exists(P("ver")));
    EXPECT_EQ(InstalledVersionStep(), 0);

    Install();
    Write("res", engine::Bytes(4, 0x7f));
    problems = InstalledCheck::Verify(root_);
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0].kind, InstalledProblem::Kind::Disk);
    InstalledCheck::Repair(root_, problems);
    EXPECT_FALSE(Exists(P("res")));
    EXPECT_FALSE(Exists(P("version")));
    EXPECT_FALSE(Exists(P("ver")));
}

// A drop in a run: logged once, the file and its record go, the disk's entry is no longer read,
// the update is told, and a file installed anew is read again.
TEST_F(InstalledCheckTest, ADroppedFileIsNotReadAgainUntilItIsInstalledAnew) {
    Install();
    StoreHooks::Get().basePath = [this] { return root_; };
    StoreHooks::Get().enableVFS = [] { return true; };
    ASSERT_TRUE(Versions::LoadDisk(P("res")));
    int told = 0;
    InstalledCheck::dropped = [&] { ++told; };
    LogCapture log;
    InstalledCheck::Drop(root_, "in/disk.bndlpak", "its CRC-32 is 1 where the list has 2");
    InstalledCheck::Drop(root_, "in/disk.bndlpak", "again");
    InstalledCheck::Drop(root_, "loose.bndlpak", "cut short");
    EXPECT_EQ(told, 2);
    EXPECT_EQ(log.Count("it is dropped and fetched again by the next check", engine::LogLevel::Error), 2);
    EXPECT_FALSE(Exists(P("loose.bndlpak")));
    EXPECT_EQ(InstalledVersionStep(), 0);
    EXPECT_FALSE(InstalledCheck::Record(root_, "in/disk.bndlpak"));
    EXPECT_EQ(Versions::FindBundleSource(P("in/disk.bndlpak")).kind, BundleSource::Kind::File);
    EXPECT_EQ(Versions::FindBundleSource(P("other.bndlpak")).kind, BundleSource::Kind::Disk);
    const auto dropped = InstalledCheck::TakeDropped();
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].first, "in/disk.bndlpak");
    EXPECT_TRUE(InstalledCheck::TakeDropped().empty());

    InstalledCheck::Reinstate("in/disk.bndlpak");
    EXPECT_EQ(Versions::FindBundleSource(P("in/disk.bndlpak")).kind, BundleSource::Kind::Disk);
    InstalledCheck::dropped = nullptr;
}

}  // namespace
}  // namespace moonport::test
