/*
 * Checks the packed disk file "res" and the decisions that depend on it: building it with its
 * list, rewriting it after an update, choosing where a bundle is read from, and deciding whether a
 * file must be fetched. The fixture makes a package directory and an update directory and routes
 * the store's switches to its own members, so a test changes a setting by assigning a bool.
 * Versions holds the opened disk and the base and update tables as static state. A disk therefore
 * has to be loaded, or loaded again after a rewrite, before its records are looked up.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "StoreFixture.h"

namespace moonport::test {
namespace {

using engine::Bytes;

class VersionsDiskTest : public StoreTest {
  protected:
    // The hooks capture this and read the members at each call, so changing vfs_ or initGameRes_
    // between two cases takes effect without installing the hooks again.
    void SetUp() override {
        StoreTest::SetUp();
        std::filesystem::create_directories(P("pkg"));
        std::filesystem::create_directories(P("update"));
        StoreHooks::Get().basePath = [this] { return P("pkg/"); };
        StoreHooks::Get().enableVFS = [this] { return vfs_; };
        StoreHooks::Get().initGameRes = [this] { return initGameRes_; };
    }

    // Builds pkg/res and pkg/ver from the given bundles through BuildVersions.
    void BuildPackage(const std::vector<std::pair<std::string, Bytes>>& bundles) {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : bundles) {
            Write("pkg/" + name, bytes);
            // BuildVersions throws for a bundle without an update type, so the type has to be set
            // before the call. The names are collected in the given order, which becomes the order
            // in the disk.
            Versions::updateTypeList[name] = static_cast<std::int32_t>(UpdateType::builtIn);
            names.push_back(name);
        }
        Versions::BuildVersions(P("pkg"), names, 5);
    }

    // Reading from the disk is on unless a test turns it off; the first-start packs are off.
    bool vfs_ = true;
    bool initGameRes_ = false;
};

TEST_F(VersionsDiskTest, BuildVersionsWritesADiskAndItsList) {
    Bytes a = Content("a", 100);
    Bytes b = Content("b", 7);
    Write("pkg/ui/b.bndlpak", b);
    Write("pkg/a.bndlpak", a);
    // Types are given as numbers here; the 2 of ui/b.bndlpak comes back as laterUpdate in both the
    // list and the disk.
    Versions::updateTypeList = {{"a.bndlpak", 0}, {"ui/b.bndlpak", 2}};
    // The bundles are passed in an order that is not alphabetical, so the checks on list[1],
    // list[2] and FileAt(0) show that the caller's order is kept.
    Versions::BuildVersions(P("pkg"), {"ui/b.bndlpak", "a.bndlpak"}, 9);

    auto list = Versions::LoadVer(P("pkg/ver"));
    EXPECT_EQ(Versions::LoadVersion(P("pkg/ver")), 9);
    // Two bundles give three records: the disk file itself comes first under the name "res", with
    // the length and CRC of the finished file, which means the disk must be complete before its
    // list is written.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "res");
    EXPECT_EQ(list[0].len, static_cast<std::int64_t>(std::filesystem::file_size(P("pkg/res"))));
    EXPECT_EQ(list[0].hash, res::HashUtility::GetCRC32Hash(Read(P("pkg/res"))));
    EXPECT_EQ(list[0].updateType, UpdateType::builtIn);
    EXPECT_EQ(list[1], Record("ui/b.bndlpak", 7, res::HashUtility::GetCRC32Hash(b), UpdateType::laterUpdate));
    EXPECT_EQ(list[2].name, "a.bndlpak");

    // LoadDisk fills Versions::disk_; the lookups below read through it.
    ASSERT_TRUE(Versions::LoadDisk(P("pkg/res")));
    EXPECT_EQ(Versions::disk_.ReadBytes(*Versions::disk_.GetFile("a.bndlpak")), a);
    EXPECT_EQ(Versions::disk_.FileAt(0).updateType, UpdateType::laterUpdate);

    // With the table empty, a bundle that is present on disk still cannot be built.
    Versions::updateTypeList.clear();
    EXPECT_THROW(Versions::BuildVersions(P("pkg"), {"a.bndlpak"}, 1), std::runtime_error)
        << "every bundle needs an update type";
}

TEST_F(VersionsDiskTest, UpdateDiskKeepsOnlyWhatTheInstalledListNames) {
    BuildPackage({{"x", Content("x", 50)}, {"y", Content("y", 60)}, {"gone", Content("g", 70)}});
    std::filesystem::copy_file(P("pkg/res"), P("update/res"));
    std::filesystem::copy_file(P("pkg/ver"), P("update/ver"));
    Versions::LoadVersions(P("update/ver"), true);
    // UpdateDisk takes updateData_ as the list of what to keep. Removing "gone" there, while the
    // old disk still holds it, is what makes the rewrite drop it.
    Versions::updateData_.erase("gone");
    ASSERT_TRUE(Versions::LoadDisk(P("update/res")));

    // The new y has 61 bytes against 60 in the old disk, so mixing up the two versions would show
    // in the content. The record's name is set to the one used in the tables, since that decides
    // which old record it replaces.
    VFile y = Loose("update/y", Content("y2", 61));
    y.name = "y";
    Versions::UpdateDisk(P("update/res"), {y});
    // The disk file has been rewritten, so it is loaded again before its records are read; the old
    // offsets no longer apply.
    ASSERT_TRUE(Versions::LoadDisk(P("update/res")));
    auto files = Versions::disk_.files();
    // New files come first and kept ones follow: y with its new bytes, then x copied from the old
    // disk. The old y and "gone" are left out, and the loose file is deleted once its bytes are in
    // the disk.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "y");
    EXPECT_EQ(Versions::disk_.ReadBytes(files[0]), Content("y2", 61));
    EXPECT_EQ(files[1].name, "x");
    EXPECT_EQ(Versions::disk_.ReadBytes(files[1]), Content("x", 50));
    EXPECT_FALSE(Exists(P("update/y")));
}

TEST_F(VersionsDiskTest, BundleSourceFollowsDiskThenPacksThenPlainFile) {
    BuildPackage({{"ui/a.bndlpak", Content("a", 40)}, {"b.bndlpak", Content("b", 30)}});
    ASSERT_TRUE(Versions::LoadDisk(P("pkg/res")));
    // The pack holds only c.bndlpak, which is neither in the disk nor a plain file, so it can be
    // found through the three tables alone.
    Bytes packed;
    Bytes c = Content("c", 20);
    auto entry = Versions::AppendToPack(packed, "c.bndlpak", "pack1", c);
    Write("pkg/pack1", packed);
    Versions::gameFile["c.bndlpak"] = entry.pack;
    Versions::gameSet["c.bndlpak"] = entry.offset;
    Versions::gameMap["c.bndlpak"] = entry.length;
    // With its plain file gone, b.bndlpak exists only in the disk, which gives the case where the
    // disk is used although it is switched off.
    std::filesystem::remove(P("pkg/b.bndlpak"));  // ui/a.bndlpak stays as a plain file too
    WriteText("update/ui/a.bndlpak", "loose");
    const auto a = *Versions::disk_.GetFile("ui/a.bndlpak");

    struct Case {
        const char* label;
        bool vfs;
        bool initGameRes;
        std::string url;
        BundleSource::Kind kind;
    };
    // The disk wins when it is on; when it is off a plain file wins, and the disk serves only
    // bundles without one. Only a path below basePath is shortened to a bundle name, so the file
    // in update/ is taken as it is. With packs off, c.bndlpak is found nowhere, and the answer is
    // still File with the unchanged path.
    const std::vector<Case> cases = {
        {"disk on: disk even with a plain file", true, false, P("pkg/ui/a.bndlpak"),
         BundleSource::Kind::Disk},
        {"disk off, plain file present", false, false, P("pkg/ui/a.bndlpak"), BundleSource::Kind::File},
        {"disk off, no plain file", false, false, P("pkg/b.bndlpak"), BundleSource::Kind::Disk},
        {"update directory is not stripped", true, false, P("update/ui/a.bndlpak"), BundleSource::Kind::File},
        {"first-start packs", false, true, P("pkg/c.bndlpak"), BundleSource::Kind::Packs},
        {"packs off", false, false, P("pkg/c.bndlpak"), BundleSource::Kind::File},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        vfs_ = k.vfs;
        initGameRes_ = k.initGameRes;
        BundleSource s = Versions::FindBundleSource(k.url);
        EXPECT_EQ(s.kind, k.kind);
        // Each kind fills other fields: Disk gives the path of the disk file with offset and
        // length, Packs the finished bytes, File only a path.
        if (k.kind == BundleSource::Kind::Disk) {
            EXPECT_EQ(s.path, P("pkg/res"));
            auto e = *Versions::disk_.GetFile(k.url.substr(P("pkg/").size()));
            EXPECT_EQ(s.offset, e.offset);
            EXPECT_EQ(s.length, e.len);
        } else if (k.kind == BundleSource::Kind::Packs) {
            EXPECT_EQ(s.bytes, c);
        } else {
            EXPECT_EQ(s.path, k.url);
        }
    }
    // Bundle data does not begin at offset 0, so the offset comparison for this bundle cannot pass
    // with a field that was left at zero.
    EXPECT_GT(a.offset, 0);
}

TEST_F(VersionsDiskTest, IsNewComparesWithBaseListDiskAndLocalFile) {
    Bytes body = Content("f", 64);
    const std::string crc = res::HashUtility::GetCRC32Hash(body);
    // The wanted records carry the CRC in capitals while the tables hold it as computed, so every
    // match by hash also tests that case is ignored.
    std::string upper = crc;
    for (auto& ch : upper) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    const std::string path = P("update/f");

    struct Case {
        const char* label;
        bool vfs;
        VerifyBy verify;
        bool inBase;
        bool inDisk;
        const char* local;  // "none", "same", "short", "other"
        VFile item;
        bool expected;
    };
    const VFile item = Record("f", 64, upper);
    const VFile later = Record("f", 64, upper, UpdateType::laterUpdate);
    // The order of questions is base list, disk, local file, and the first match answers "not
    // new". For a deferred file without the disk the base list is passed over, so the same record
    // is new there and not new with the disk on. A local file must have the right size, 64 and not
    // 63, and with VerifyBy::Hash also the right CRC; with VerifyBy::Size other bytes of equal
    // length are accepted.
    const std::vector<Case> cases = {
        {"matches the base list, hash case ignored", false, VerifyBy::Hash, true, false, "none", item, false},
        {"base list ignored for deferred files without the disk", false, VerifyBy::Hash, true, false, "none",
         later, true},
        {"base list used for deferred files with the disk", true, VerifyBy::Hash, true, false, "none", later,
         false},
        {"matches the disk", true, VerifyBy::Hash, false, true, "none", item, false},
        {"no local file", true, VerifyBy::Hash, false, false, "none", item, true},
        {"local file of another size", true, VerifyBy::Hash, false, false, "short", item, true},
        {"same size, other bytes", true, VerifyBy::Hash, false, false, "other", item, true},
        {"same size, other bytes, size only", true, VerifyBy::Size, false, false, "other", item, false},
        {"same bytes", true, VerifyBy::Hash, false, false, "same", item, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Comes before the settings of the case, so that tables and disk records of the previous
        // one cannot answer for it.
        Versions::Reset();
        vfs_ = c.vfs;
        Versions::verifyBy = c.verify;
        if (c.inBase) {
            Versions::baseData_["f"] = Record("f", 64, crc);
        }
        if (c.inDisk) {
            // Only the record is added to the disk in memory; no disk file is needed, because
            // IsNew compares length and hash without reading content.
            Versions::disk_.AddFile(Record("f", 64, crc));
        }
        // Removing a file that does not exist is not an error for std::filesystem, so this also
        // works in the first case.
        std::filesystem::remove(path);
        if (std::string_view(c.local) == "same") {
            Write("update/f", body);
        } else if (std::string_view(c.local) == "short") {
            Write("update/f", Content("f", 63));
        } else if (std::string_view(c.local) == "other") {
            Write("update/f", Content("g", 64));
        }
        EXPECT_EQ(Versions::IsNew(path, c.item), c.expected);
        // Without the disk, a file the base list did not settle is marked as not in the package.
        const bool settledByBase = c.inBase && !c.expected;
        // In the first case the base list matches, so nothing is marked. In the second the disk is
        // off and the base list was passed over, so "f" is marked. With the disk on, no case marks
        // it.
        EXPECT_EQ(Versions::inBasePathList.count("f") != 0, !c.vfs && !settledByBase);
    }

    // The disk's own record is never fetched while the base list has it.
    Versions::Reset();
    Versions::baseData_["res"] = Record("res", 1, "00000000");
    // Length and CRC both differ from the base record, and no local file exists, yet the answer is
    // still "not new".
    EXPECT_FALSE(Versions::IsNew(P("update/res"), Record("res", 999, "ffffffff")));
}

TEST_F(VersionsDiskTest, IsNewInBaseAndHasDownloadNew) {
    Versions::baseData_["f"] = Record("f", 10, "abcdef01");
    Versions::baseData_["res"] = Record("res", 1, "00000000");
    // A record counts as known only when name, length and hash agree with baseData_, with the case
    // of the hash ignored. "res" is the exception: its presence is enough, whatever its length and
    // hash.
    EXPECT_FALSE(Versions::IsNewInBase(P("pkg/f"), Record("f", 10, "ABCDEF01")));
    EXPECT_TRUE(Versions::IsNewInBase(P("pkg/f"), Record("f", 11, "abcdef01")));
    EXPECT_TRUE(Versions::IsNewInBase(P("pkg/f"), Record("f", 10, "abcdef02")));
    EXPECT_TRUE(Versions::IsNewInBase(P("pkg/g"), Record("g", 10, "abcdef01")));
    EXPECT_FALSE(Versions::IsNewInBase(P("pkg/res"), Record("res", 5, "11111111")));
    // The same length and hash that matched above now count as new, because a record of type
    // update is not answered from the base list while the disk is off.
    vfs_ = false;
    EXPECT_TRUE(Versions::IsNewInBase(P("pkg/f"), Record("f", 10, "abcdef01", UpdateType::update)));

    Bytes body = Content("d", 33);
    VFile d = Loose("update/d", body);
    // True needs a file at the path whose length and CRC both equal the record's. The cases after
    // it take away one condition each: the file, the hash, and the length, 34 against the 33 bytes
    // written.
    EXPECT_TRUE(Versions::HasDownloadNew(P("update/d"), d));
    EXPECT_FALSE(Versions::HasDownloadNew(P("update/none"), d));
    EXPECT_FALSE(Versions::HasDownloadNew(P("update/d"), Record("d", 33, "00000000")));
    EXPECT_FALSE(Versions::HasDownloadNew(P("update/d"), Record("d", 34, d.hash)));
    // Changes only the check mode; file and record are the ones that were accepted a few lines
    // above.
    Versions::verifyBy = VerifyBy::Size;
    EXPECT_FALSE(Versions::HasDownloadNew(P("update/d"), d))
        << "with size-only checks nothing counts as downloaded";
}

}  // namespace
}  // namespace moonport::test
