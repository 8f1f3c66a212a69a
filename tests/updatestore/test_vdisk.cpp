/*
 * Tests the single-file store of bundles: a 32-bit entry count, the records one after another,
 * then the files' bytes in the same order. Ids and offsets follow from an entry's place and the
 * lengths before it, which is why many tests keep a running offset from pos(). Some tests write
 * the index by hand to reach loads that Save would not produce, others build a disk with Save and
 * read it back. The merge tests load a disk, pass new and kept records to Update and then load the
 * result into a second VDisk, because the first keeps its old index.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "StoreFixture.h"
#include "updatestore/BinaryStream.h"
#include "updatestore/FileIO.h"
#include "updatestore/VDisk.h"

namespace moonport::test {
namespace {

using engine::Bytes;

// The bytes of an index (count + stored records) without a data area.
Bytes IndexBytes(const std::vector<VFile>& records, std::int32_t count) {
    // The count is a separate argument so that a test can claim more entries than it writes, such
    // as 1000 for a single record.
    Bytes out;
    BinaryWriter w(out);
    w.WriteInt32(count);
    for (const auto& r : records) {
        r.Serialize(w);
    }
    return out;
}
Bytes IndexBytes(const std::vector<VFile>& records) {
    return IndexBytes(records, static_cast<std::int32_t>(records.size()));
}

// Measured by serializing, since a record's size varies with the length of its name and hash.
std::size_t RecordSize(const VFile& f) {
    Bytes out;
    BinaryWriter w(out);
    f.Serialize(w);
    return out.size();
}

void Append(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

class VDiskTest : public StoreTest {
  protected:
    // A disk "res" in the update directory holding the given files, built with Save.
    std::string MakeDisk(const std::vector<std::pair<std::string, Bytes>>& files) {
        VDisk disk;
        for (const auto& [name, bytes] : files) {
            // The loose file lies in "update/", but an entry's name is relative to the disk's own
            // directory, so the prefix is taken off before the record is added.
            VFile f = Loose("update/" + name, bytes);
            f.name = name;
            disk.AddFile(f);
        }
        disk.SetName(P("update/res"));
        disk.Save();
        // With the loose files gone, later reads can get these bytes only from the disk.
        for (const auto& [name, bytes] : files) {
            std::filesystem::remove(P("update/" + name));
        }
        return P("update/res");
    }
};

TEST_F(VDiskTest, SaveLaysOutIndexThenDataAndLoadFindsEveryEntry) {
    Bytes a = Content("a", 10);
    Bytes b = Content("b", 20);
    VDisk disk;
    disk.AddFile(Loose("a", a));
    disk.AddFile(Loose("dir/b", b, UpdateType::laterUpdate));
    disk.SetName(P("res"));
    disk.Save();

    // Builds the expected file independently of Save's data copying: the index, then 10 bytes of
    // "a" and 20 of "dir/b" in the order they were added.
    Bytes expected = IndexBytes(disk.files());
    const std::size_t pos = expected.size();
    Append(expected, a);
    Append(expected, b);
    EXPECT_EQ(Read(P("res")), expected);

    VDisk loaded;
    ASSERT_TRUE(loaded.Load(P("res")));
    EXPECT_EQ(pos, 4 + RecordSize(disk.FileAt(0)) + RecordSize(disk.FileAt(1)));
    EXPECT_EQ(loaded.pos(), static_cast<std::int64_t>(pos));
    EXPECT_EQ(loaded.length(), 30);
    ASSERT_EQ(loaded.count(), 2u);
    VFile fa = loaded.FileAt(0);
    VFile fb = loaded.FileAt(1);
    // The first entry starts right at the data area and the second 10 bytes on, after the whole of
    // "a".
    EXPECT_EQ(fa.offset, loaded.pos());
    EXPECT_EQ(fb.offset, loaded.pos() + 10);
    EXPECT_EQ(fa.id, 0);
    EXPECT_EQ(fb.id, 1);
    EXPECT_EQ(fb.name, "dir/b");
    EXPECT_EQ(fb.updateType, UpdateType::laterUpdate);
    EXPECT_EQ(fb.hash, res::HashUtility::GetCRC32Hash(b));
    ASSERT_TRUE(loaded.GetFile("dir/b"));
    EXPECT_EQ(loaded.ReadBytes(*loaded.GetFile("dir/b")), b);
    EXPECT_EQ(loaded.ReadBytes(*loaded.GetFile("a", "ignored")), a);
    EXPECT_FALSE(loaded.GetFile("c"));
    // The in-place check of a record against the entry: name, length and hash must all match.
    EXPECT_TRUE(loaded.Holds("dir/b", 20, fb.hash));
    // Each of these calls changes one argument of the matching one above, so a check that skips
    // that property would fail here.
    EXPECT_FALSE(loaded.Holds("dir/b", 21, fb.hash));
    EXPECT_FALSE(loaded.Holds("dir/b", 20, fa.hash));
    EXPECT_FALSE(loaded.Holds("c", 20, fb.hash));
    EXPECT_FALSE(Exists(P("res.saving")));
}

TEST_F(VDiskTest, EmptyAndMissingDisks) {
    // A count of zero is a valid file: Load succeeds with the data area starting after the 4 count
    // bytes, yet Exists is false because there are no entries.
    Write("res", IndexBytes({}));
    VDisk disk;
    ASSERT_TRUE(disk.Load(P("res")));
    EXPECT_FALSE(disk.Exists());
    EXPECT_EQ(disk.pos(), 4);
    EXPECT_EQ(disk.length(), 0);

    Write("other", IndexBytes({Record("x", 0)}));
    ASSERT_TRUE(disk.Load(P("other")));
    // A missing file is reported by the return value and changes nothing, unlike a malformed one,
    // which throws and leaves the disk empty.
    EXPECT_FALSE(disk.Load(P("missing")));
    EXPECT_TRUE(disk.GetFile("x")) << "a missing file keeps the previous index";
    EXPECT_EQ(disk.name(), P("other"));
}

TEST_F(VDiskTest, LaterEntryOfTheSameNameWinsButBothKeepTheirOffsets) {
    // The lengths 3, 2 and 5 put the entries at pos, pos + 3 and pos + 5. The lookup by name must
    // give the last "x", while the first one still takes up its 3 bytes and shifts those after it.
    Bytes raw = IndexBytes({Record("x", 3), Record("y", 2), Record("x", 5)});
    Append(raw, Bytes(10, 7));
    Write("res", raw);
    VDisk disk;
    ASSERT_TRUE(disk.Load(P("res")));
    auto x = disk.GetFile("x");
    ASSERT_TRUE(x);
    EXPECT_EQ(x->len, 5);
    EXPECT_EQ(x->id, 2);
    auto files = disk.files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].offset, disk.pos());
    EXPECT_EQ(files[2].offset, disk.pos() + 5);
    EXPECT_EQ(x->offset, files[2].offset);
}

TEST_F(VDiskTest, LargeIndexWithLongNamesLoadsThroughSeveralReads) {
    // Names far longer than the loader's guess, so the index is read in several pieces.
    VDisk built;
    const int n = 3000;
    for (int i = 0; i < n; ++i) {
        built.AddFile(Record("assets/" + std::string(180, 'p') + "/bundle_" + std::to_string(i) + ".bndlpak",
                             i % 7, "0000abcd", static_cast<UpdateType>(i % 4)));
    }
    Bytes raw = IndexBytes(built.files());
    // Guards the test's own premise: the index must exceed 4 + 144000 + 65536 = 209540 bytes. Each
    // name has at least 204 characters, so 3000 of them give over 600000.
    ASSERT_GT(raw.size(), 4u + n * 48u + 64 * 1024u);
    // The data area holds exactly what the entries name.
    std::size_t data = 0;
    // The lengths repeat 0 to 6, which is 21 bytes for seven entries; 428 full rounds and a rest
    // of 0 + 1 + 2 + 3 make 8994 bytes.
    for (int i = 0; i < n; ++i) {
        data += static_cast<std::size_t>(i % 7);
    }
    Append(raw, Bytes(data, 1));
    Write("res", raw);
    VDisk disk;
    ASSERT_TRUE(disk.Load(P("res")));
    ASSERT_EQ(disk.count(), static_cast<std::size_t>(n));
    EXPECT_EQ(disk.pos(), static_cast<std::int64_t>(raw.size() - data));
    // Follows the data area by hand: each entry starts where the one before ended. An empty entry
    // shares its offset with the next, as entries 0 and 1 do.
    std::int64_t offset = disk.pos();
    for (int i = 0; i < n; ++i) {
        auto f =
            disk.GetFile("assets/" + std::string(180, 'p') + "/bundle_" + std::to_string(i) + ".bndlpak");
        ASSERT_TRUE(f) << i;
        EXPECT_EQ(f->id, i);
        EXPECT_EQ(f->offset, offset);
        EXPECT_EQ(f->updateType, static_cast<UpdateType>(i % 4));
        offset += i % 7;
    }
}

TEST_F(VDiskTest, EveryKindOfRecordReadsBackTheSameInALargeIndex) {
    // Short names are read on the loader's fast path; long names (two-byte counts), long hashes,
    // names with dots that are not a ".." segment and records near the end take the careful one.
    std::vector<VFile> records;
    for (int i = 0; i < 400; ++i) {
        // Each name contains its i, so no two are equal and a lookup by name must return that very
        // record. The long ones fall on both sides of the one-byte length limit: i = 21 gives 6 +
        // 121 = 127 characters, i = 42 gives 6 + 122 = 128 and needs a second byte.
        std::string name = "b" + std::to_string(i);
        if (i % 7 == 0) {
            name = "dir" + std::to_string(i) + "/" + std::string(static_cast<std::size_t>(120 + i % 20), 'n');
        } else if (i % 11 == 0) {
            name = "a..b/c" + std::to_string(i);
        }
        std::string hash = i % 13 == 0 ? std::string(200, 'h') : "0000beef";
        records.push_back(Record(name, i % 5, hash, static_cast<UpdateType>(i % 4)));
    }
    Bytes raw = IndexBytes(records);
    std::size_t data = 0;
    for (const auto& r : records) {
        data += static_cast<std::size_t>(r.len);
    }
    Append(raw, Bytes(data, 3));
    Write("res", raw);
    // The same bytes go through the file and the in-memory load, which must agree on every entry.
    for (bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile);
        VDisk disk;
        if (fromFile) {
            ASSERT_TRUE(disk.Load(P("res")));
        } else {
            disk.LoadFromBytes(raw, "bytes");
        }
        ASSERT_EQ(disk.count(), records.size());
        std::int64_t offset = disk.pos();
        for (std::size_t i = 0; i < records.size(); ++i) {
            VFile f = disk.FileAt(i);
            VFile expected = records[i];
            // The load assigns the id by position and the offset by the lengths before it, so the
            // expected record takes both before it is compared.
            expected.id = static_cast<std::int64_t>(i);
            expected.offset = offset;
            ASSERT_EQ(f, expected) << i;
            ASSERT_EQ(disk.GetFile(records[i].name), expected);
            offset += records[i].len;
        }
        EXPECT_EQ(disk.length(), offset - disk.pos());
    }

    // A bad record in the middle of such an index is found and named.
    records[150].name = "ok/../../escape";
    // The entries need only 800 data bytes (80 rounds of 0 + 1 + 2 + 3 + 4), so 2000 are plenty
    // and the name is the only fault. Entries are counted from 0 in the message, as in the vector.
    Bytes bad = IndexBytes(records);
    Append(bad, Bytes(2000, 3));
    try {
        VDisk().LoadFromBytes(bad, "bytes");
        ADD_FAILURE() << "no error";
    } catch (const StoreFormatError& e) {
        EXPECT_NE(std::string(e.what()).find("entry 150"), std::string::npos) << e.what();
    }
}

// One malformed index: the label goes into the trace of a failure, the bytes are the whole file.
struct BadIndex {
    const char* label;
    Bytes bytes;
    const char* reason;  // part of the message
};

TEST_F(VDiskTest, TruncatedOrMalformedIndexRaisesNamingFileAndFault) {
    // Takes the index by value and adds zero bytes as its data area, so a case can have exactly as
    // much data as it needs.
    auto withData = [](Bytes raw, std::size_t data) {
        raw.resize(raw.size() + data, 0);
        return raw;
    };
    // The count of 1 is stored low byte first, then comes the length prefix 100. That leaves 15
    // bytes where the name needs 100.
    Bytes cutName = {1, 0, 0, 0, 100};  // a name of 100 bytes in a file of 20
    cutName.resize(20, 'n');
    // The update type ends the record and the entry has no data, so dropping the last byte cuts
    // into just that field.
    Bytes cutType = IndexBytes({Record("abc", 0)});
    cutType.pop_back();
    // Five bytes of seven bits each, all set, make 35 bits and cannot fit a 32-bit length. The
    // letters after them keep the input from simply running out first.
    Bytes longVarint = {1,   0,   0,   0,   0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a',
                        'b', 'c', 'd', 'e', 'f',  'g',  'h',  'i',  'j'};
    const std::vector<BadIndex> cases = {
        {"no count", {1, 0}, "the entry count"},
        {"negative count", {0xFF, 0xFF, 0xFF, 0xFF}, "negative"},
        {"count beyond the file", withData(IndexBytes({Record("a", 0)}, 1000), 0), "claims 1000 entries"},
        {"name cut off", cutName, "the name"},
        {"update type cut off", cutType, "the update type"},
        {"over-long length prefix", longVarint, "7-bit"},
        {"negative length", IndexBytes({Record("a", -5)}), "negative"},
        {"absolute name", IndexBytes({Record("/etc/passwd", 0)}), "absolute"},
        {"parent segment", IndexBytes({Record("ui/../../x", 0)}), "'..'"},
        {"parent segment with backslash", IndexBytes({Record("ui\\..\\x", 0)}), "'..'"},
        {"empty name", withData(IndexBytes({Record("", 0), Record("b", 0)}), 20), "empty"},
        {"name with NUL", IndexBytes({Record(std::string("a\0b", 3), 0)}), "NUL"},
        {"data area short", withData(IndexBytes({Record("a", 10), Record("b", 10)}), 15),
         "data area holds 15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A valid index is loaded first so that the failed load has something to clear; on a new
        // VDisk the check after it would prove nothing.
        Write("good", withData(IndexBytes({Record("keep", 1)}), 1));
        Write("bad", c.bytes);
        VDisk disk;
        ASSERT_TRUE(disk.Load(P("good")));
        try {
            disk.Load(P("bad"));
            ADD_FAILURE() << "no error";
        } catch (const StoreFormatError& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(P("bad")), std::string::npos) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        }
        EXPECT_FALSE(disk.Exists()) << "a failed load leaves no partial index";
        EXPECT_THROW(VDisk().LoadFromBytes(c.bytes, "bytes"), StoreFormatError);
    }
}

TEST_F(VDiskTest, OverlongNamesAreRefusedBeforeTheyAreRead) {
    // The limit is inclusive: with 16 set, a name of 17 bytes is refused and one of 16 still
    // loads.
    engine::BuildSettings::Set("update.max_name_bytes", "16");
    Bytes raw = IndexBytes({Record(std::string(17, 'n'), 0)});
    EXPECT_THROW(VDisk().LoadFromBytes(raw, "bytes"), StoreFormatError);
    EXPECT_NO_THROW(VDisk().LoadFromBytes(IndexBytes({Record(std::string(16, 'n'), 0)}), "bytes"));
}

TEST_F(VDiskTest, WriteStreamAndSaveDetectShortSources) {
    Write("src", Content("s", 100));
    store::File in = store::File::OpenRead(P("src"));
    store::File out = store::File::Create(P("dst"));
    VDisk disk;
    // Asks for one byte more than the source has; running out early must throw and not give a
    // short copy.
    EXPECT_THROW(disk.WriteStream(101, in, out), StoreIoError);

    // Only the file on disk matters here. The record that Loose returns is dropped, and one with a
    // length of 11 is used in its place.
    Loose("a", Content("a", 10));
    VDisk saved;
    saved.AddFile(Record("a", 11));  // the record promises more than the file holds
    saved.SetName(P("res"));
    EXPECT_THROW(saved.Save(), StoreIoError);
    EXPECT_FALSE(Exists(P("res")));
    EXPECT_FALSE(Exists(P("res.saving")));
}

// The merge runs through the kernel's copy and through the buffer alone (with a buffer smaller
// than the files, so each is copied in several pieces).
class VDiskMergeTest : public VDiskTest, public ::testing::WithParamInterface<bool> {
  protected:
    // Each test runs on a fresh disk with "x", "ui/y" and "z". With a buffer of 4096 bytes the
    // 10000 of "x" need at least three pieces, which exercises the loop of the buffered copy.
    void SetUp() override {
        VDiskTest::SetUp();
        engine::BuildSettings::Set("update.vdisk_kernel_copy", GetParam() ? "1" : "0");
        engine::BuildSettings::Set("update.vdisk_copy_buffer", "4096");
        x_ = Content("x", 10000);
        yOld_ = Content("y-old", 5000);
        yNew_ = Content("y-new", 7000);
        z_ = Content("z", 300);
        disk_ = MakeDisk({{"x", x_}, {"ui/y", yOld_}, {"z", z_}});
        ASSERT_TRUE(current_.Load(disk_));
    }

    // The name must be in the current index, as the result is dereferenced without a check.
    VFile Saved(const std::string& name) { return *current_.GetFile(name); }

    Bytes x_, yOld_, yNew_, z_;
    std::string disk_;
    VDisk current_;
};

TEST_P(VDiskMergeTest, NewFilesComeFirstThenTheKeptEntriesAndLooseFilesAreDeleted) {
    VFile y = Loose("update/ui/y", yNew_);
    y.name = "ui/y";
    // "ui/y" is in both lists: the new content must win and the name appear once. "z" is in
    // neither, so it goes, which leaves two entries.
    current_.Update(disk_, {y}, {Saved("x"), Saved("ui/y")});

    VDisk merged;
    ASSERT_TRUE(merged.Load(disk_));
    ASSERT_EQ(merged.count(), 2u);
    EXPECT_EQ(merged.FileAt(0).name, "ui/y");
    EXPECT_EQ(merged.FileAt(0).hash, res::HashUtility::GetCRC32Hash(yNew_));
    EXPECT_EQ(merged.FileAt(1).name, "x");
    EXPECT_EQ(merged.ReadBytes(merged.FileAt(0)), yNew_);
    EXPECT_EQ(merged.ReadBytes(merged.FileAt(1)), x_);
    EXPECT_FALSE(merged.GetFile("z")) << "entries not in saveFiles are dropped";
    EXPECT_EQ(Listing(), std::vector<std::string>{"update/res"});
    // The old index no longer fits the file on disk, so its offsets must not be used for reading
    // until the disk is loaded again.
    EXPECT_EQ(current_.FileAt(1).name, "ui/y") << "the in-memory index is left for the caller to reload";
}

TEST_P(VDiskMergeTest, GivenUpDownloadKeepsOldContentOrIsDroppedWithAnError) {
    LogCapture log;
    // Three outcomes in one merge: "ui/y" has no download but old content to fall back on, "w" has
    // neither, and "z" has a new loose file that replaces its old entry.
    VFile y = Record("ui/y", 7000, res::HashUtility::GetCRC32Hash(yNew_));  // no loose file
    VFile w = Record("w", 10, "deadbeef");                                  // not in the disk either
    VFile z = Loose("update/z", Content("z2", 50));
    z.name = "z";
    current_.Update(disk_, {y, w, z}, {Saved("x"), Saved("ui/y"), Saved("z")});

    VDisk merged;
    ASSERT_TRUE(merged.Load(disk_));
    ASSERT_EQ(merged.count(), 3u);
    EXPECT_EQ(merged.FileAt(0).name, "ui/y");
    // Keeping the new record's 7000 over 5000 old bytes would shift the offset of every entry
    // after it.
    EXPECT_EQ(merged.FileAt(0).len, 5000) << "the old record goes with the old content";
    EXPECT_EQ(merged.ReadBytes(merged.FileAt(0)), yOld_);
    EXPECT_EQ(merged.FileAt(1).name, "z");
    EXPECT_EQ(merged.ReadBytes(merged.FileAt(1)), Content("z2", 50));
    EXPECT_EQ(merged.FileAt(2).name, "x");
    EXPECT_FALSE(merged.GetFile("w"));
    EXPECT_TRUE(log.Contains("'w'", engine::LogLevel::Error));
    EXPECT_TRUE(log.Contains("'ui/y'", engine::LogLevel::Warning));

    // A record named like the disk itself is left out rather than read from the disk file.
    log.Clear();
    // The merge above rewrote the file, so the index is loaded again before it serves as the
    // source of the next one.
    ASSERT_TRUE(current_.Load(disk_));
    // Relative to the disk's directory, "res" is the path of the disk itself, so a file of that
    // name does exist and a plain existence test would accept it.
    current_.Update(disk_, {Record("res", 5)}, {Saved("x")});
    ASSERT_TRUE(merged.Load(disk_));
    EXPECT_EQ(merged.count(), 1u);
    EXPECT_TRUE(log.Contains("'res'", engine::LogLevel::Error));
}

TEST_P(VDiskMergeTest, FailedMergeLeavesTheOldDiskAndTheDownloadsAsTheyWere) {
    const Bytes before = Read(disk_);
    VFile z = Loose("update/z", Content("z2", 50));
    z.name = "z";
    VFile bad = Loose("update/bad", Content("bad", 40));
    bad.name = "bad";
    // The good "z" comes before the bad file, so the merge fails with a valid download ahead of
    // the fault, and that download must not be deleted.
    bad.len = 41;  // the download is shorter than its record
    EXPECT_THROW(current_.Update(disk_, {z, bad}, {Saved("x")}), StoreIoError);
    EXPECT_EQ(Read(disk_), before);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"update/bad", "update/res", "update/z"}));

    // The new disk cannot be created: the old one stays.
    std::filesystem::create_directory(disk_ + ".saving");
    // A directory now has the name of the temporary file, so opening it for writing fails. The one
    // new file is valid, which leaves this as the only cause.
    EXPECT_THROW(current_.Update(disk_, {z}, {Saved("x")}), StoreIoError);
    EXPECT_EQ(Read(disk_), before);
    EXPECT_TRUE(Exists(P("update/z")));
}

TEST_P(VDiskMergeTest, TruncatedOldDiskIsRefusedBeforeAnythingIsWritten) {
    // The missing byte belongs to "z", the last entry, and the index in memory dates from before
    // the cut. Only "x" is to be kept and its bytes are whole, yet the merge must still refuse the
    // disk.
    std::filesystem::resize_file(disk_, std::filesystem::file_size(disk_) - 1);
    const Bytes before = Read(disk_);
    try {
        current_.Update(disk_, {}, {Saved("x")});
        ADD_FAILURE() << "no error";
    } catch (const StoreFormatError& e) {
        EXPECT_NE(std::string(e.what()).find("data area"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Read(disk_), before);
    EXPECT_FALSE(Exists(disk_ + ".saving"));
}

TEST_P(VDiskMergeTest, UnsafeNamesAreRefusedAndNothingOutsideIsTouched) {
    WriteText("outside", "keep me");
    // One name climbs out directly, one is absolute and one climbs out from within a subdirectory.
    for (const char* name : {"../outside", "/tmp/outside", "ui/../../outside"}) {
        SCOPED_TRACE(name);
        const Bytes before = Read(disk_);
        // The length of 7 matches "keep me", so the size gives no reason to refuse and the name
        // alone has to.
        EXPECT_THROW(current_.Update(disk_, {Record(name, 7)}, {Saved("x")}), StoreFormatError);
        EXPECT_EQ(Read(disk_), before);
        EXPECT_EQ(ReadText(P("outside")), "keep me");
    }
}

// Runs every merge test twice, with the parameter that SetUp turns into the copy setting shown in
// the test's name.
INSTANTIATE_TEST_SUITE_P(CopyPaths, VDiskMergeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "KernelCopy" : "BufferCopy"; });

}  // namespace
}  // namespace moonport::test
