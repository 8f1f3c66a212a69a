/*
 * Checks how the update store reads and writes its small files: key=value version information,
 * binary version lists, the extra-files list with its CRC file, the first-start index with its
 * packs, and download markers; the dialog routine is checked at the end. The tests write files
 * below the fixture's root, call static functions of Versions or ExtraFiles, then compare results,
 * log lines and the files left on disk. Versions keeps its tables in static members, so a load in
 * one step is visible to the next, and several tests plant a stale entry to see it cleared. Faulty
 * input is mostly given as a table of cases, each pairing the input with the expected outcome.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "StoreFixture.h"
#include "engine/core/Routine.h"
#include "updatestore/BinaryStream.h"
#include "updatestore/FileIO.h"

namespace moonport::test {
namespace {

using engine::Bytes;
using engine::LogLevel;

class VersionFilesTest : public StoreTest {};

// ---- Version information

TEST_F(VersionFilesTest, VersionInfoRoundTripKeepsOrderAndLines) {
    // The text mixes CR LF, LF and a last line with no line break, and all three must parse. With
    // false as second argument the path is a directory and the file "version" in it is read; with
    // true, further down, the path is the file itself.
    WriteText("version", "res=12\r\ndll=3\nupdateStep=1");
    VersionInfo info = Versions::GetVersionInfo(root_, false);
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info.Get("res"), 12);
    EXPECT_EQ(info.Get("dll"), 3);
    EXPECT_EQ(info.Get("updateStep"), 1);
    EXPECT_EQ(info.Get("apkFlag"), 0) << "a missing key counts as 0";

    // Set on a known key replaces its value in place, while a new key goes to the end. That is why
    // the written text starts with res=13 and ends with apk2=-4; it also shows that negative
    // values are kept.
    info.Set("res", 13);  // keeps its place
    info.Set("apk2", -4);
    std::filesystem::create_directories(P("out"));
    Versions::UpdateVersionInfo(info, P("out"));
    EXPECT_EQ(ReadText(P("out/version")), "res=13\ndll=3\nupdateStep=1\napk2=-4\n");
    EXPECT_EQ(Versions::GetVersionInfo(P("out/version"), true), info);
    // Nothing with the ending .saving may stay beside the finished file once the update returns.
    EXPECT_FALSE(Exists(P("out/version.saving")));
}

TEST_F(VersionFilesTest, VersionInfoStopsAtAnEmptyValueOrAFaultyLine) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, int>> expected;
        bool logged;
    };
    // Reading stops at the first line it cannot use and keeps what came before, so updateStep
    // never appears after a bad dll line. An empty value ends it silently; a missing '=', a word
    // or a number too large for int (99999999999 against 2147483647) also logs an error. A
    // repeated key takes the later value, text after a second '=' is dropped, and a UTF-8 byte
    // order mark and spaces around the number are ignored.
    const std::vector<Case> cases = {
        {"res=12\ndll=\nupdateStep=1\n", {{"res", 12}}, false},
        {"res=12\ndll 3\nupdateStep=1\n", {{"res", 12}}, true},
        {"res=12\ndll=three\nupdateStep=1\n", {{"res", 12}}, true},
        {"res=12\ndll=99999999999\n", {{"res", 12}}, true},
        {"res=1\nres=2=ignored\n", {{"res", 2}}, false},
        {"\xEF\xBB\xBFres= 7 \n", {{"res", 7}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteText("v", c.text);
        LogCapture log;
        VersionInfo info = Versions::GetVersionInfo(P("v"), true);
        ASSERT_EQ(info.size(), c.expected.size());
        for (const auto& [key, value] : c.expected) {
            EXPECT_EQ(info.Get(key), value);
        }
        // The log line must name the file that failed, and must be absent in the cases that end
        // silently, so both directions are compared with c.logged.
        EXPECT_EQ(log.Contains("版本数据解析失败:" + P("v"), LogLevel::Error), c.logged);
    }
    LogCapture log;
    // A missing file counts as empty version information and is not worth a log line, unlike a
    // file that exists but does not parse.
    EXPECT_TRUE(Versions::GetVersionInfo(P("missing"), true).empty());
    EXPECT_EQ(log.lines().size(), 0u);
}

// ---- Version lists

TEST_F(VersionFilesTest, VersionListRoundTripAndTables) {
    VersionList list;
    list.version = 42;
    // The records cover a plain name, a nested path, a name with multi-byte characters and a zero
    // length with an empty hash, each with its own update type where one is given, so a field
    // written or read in the wrong order shows up in the comparison.
    list.files = {Record("res", 1234, "0a0b0c0d"),
                  Record("ui/main/panel.bndlpak", 77, "DEADBEEF", UpdateType::update),
                  Record("中文/图.bndlpak", 5, "00000001", UpdateType::laterUpdate),
                  Record("s", 0, "", UpdateType::laterSelectUpdate)};
    std::filesystem::create_directories(P("update"));
    Versions::WriteVersionList(P("update/ver"), list);

    // The layout is a 4-byte version, a 4-byte record count, both low byte first, then the
    // records. Here byte 0 is 42, byte 4 is the count of 4, and byte 8 is the length of "res".
    Bytes raw = Read(P("update/ver"));
    EXPECT_EQ(raw, Versions::VersionListBytes(list));
    ASSERT_GE(raw.size(), 8u);
    EXPECT_EQ(raw[0], 42);
    EXPECT_EQ(raw[4], 4);
    EXPECT_EQ(raw[8], 3) << "the name starts with its byte count";
    EXPECT_EQ(Versions::LoadVersion(P("update/ver")), 42);

    // LoadVer only parses and returns the records. The checks after it must come before
    // LoadVersions, which fills a table and makes directories and so would hide a side effect
    // here.
    EXPECT_EQ(Versions::LoadVer(P("update/ver")), list.files);
    EXPECT_TRUE(Versions::updateData_.empty()) << "LoadVer has no side effects";
    EXPECT_FALSE(Exists(P("update/ui/main")));

    // With true the records go to updateData_, with false to baseData_. Loading also makes the
    // parent directories of the listed names beside the list file, so "ui/main/panel.bndlpak"
    // leads to update/ui/main.
    auto loaded = Versions::LoadVersions(P("update/ver"), true);
    EXPECT_EQ(loaded, list.files);
    EXPECT_EQ(Versions::updateData_.size(), 4u);
    EXPECT_EQ(Versions::updateData_["ui/main/panel.bndlpak"].len, 77);
    EXPECT_TRUE(Versions::baseData_.empty());
    EXPECT_TRUE(std::filesystem::is_directory(P("update/ui/main")));
    EXPECT_TRUE(std::filesystem::is_directory(P("update/中文")));

    Versions::WriteVersionList(P("update/empty"), VersionList{7, {}});
    // The stale entry makes the check meaningful: a load that only added records would leave it
    // there. The four entries of updateData_ must survive, since loading one table may not touch
    // the other.
    Versions::baseData_["stale"] = Record("stale", 1);
    EXPECT_TRUE(Versions::LoadVersions(P("update/empty"), false).empty());
    EXPECT_TRUE(Versions::baseData_.empty()) << "an empty list clears the table";
    EXPECT_EQ(Versions::updateData_.size(), 4u);
}

TEST_F(VersionFilesTest, LongNamesUseMultiByteLengths) {
    // A length above 127 no longer fits the seven value bits of a single byte. 300 is 2 * 128 +
    // 44, so the first byte is 44 with the high bit set, 0xAC, and the second is 2. Reading the
    // list back proves that the reader joins the groups in the same order.
    std::string name(300, 'n');
    VersionList list{1, {Record(name, 1, "h")}};
    Bytes raw = Versions::VersionListBytes(list);
    EXPECT_EQ(raw[8], 0xAC);  // 300 = 0b10_0101100: low group with the high bit, then 2
    EXPECT_EQ(raw[9], 0x02);
    EXPECT_EQ(Versions::ReadVersionList(raw, "mem").files[0].name, name);
}

TEST_F(VersionFilesTest, LoadVersionGivesMinusOneForMissingOrShortFiles) {
    EXPECT_EQ(Versions::LoadVersion(P("none")), -1);
    // Two bytes cannot hold the 4-byte version. The result is the same -1 as for a missing file,
    // but a file that is there and too short is also logged with its path.
    Write("short", Bytes{1, 2});
    LogCapture log;
    EXPECT_EQ(Versions::LoadVersion(P("short")), -1);
    EXPECT_TRUE(log.Contains(P("short"), LogLevel::Error));
}

TEST_F(VersionFilesTest, TruncatedOrMalformedListsRaiseNamingFileAndFault) {
    // The two-record list is the base for the damaged copies: cut keeps its first n bytes, and
    // listOf writes well-formed bytes whose record contents are not acceptable. The writer does
    // not refuse such records, so it is the reader that must.
    Bytes good = Versions::VersionListBytes(VersionList{3, {Record("a/b", 5, "h"), Record("c", 6, "h")}});
    auto cut = [&](std::size_t n) {
        return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    };
    auto listOf = [](std::vector<VFile> files) {
        return Versions::VersionListBytes(VersionList{1, std::move(files)});
    };
    Bytes negative = good;
    // Four 0xFF bytes at the place of the count read as -1 in a signed 32-bit integer.
    negative[4] = 0xFF;
    negative[5] = 0xFF;
    negative[6] = 0xFF;
    negative[7] = 0xFF;
    struct Case {
        const char* label;
        Bytes bytes;
        const char* reason;
    };
    // Six bytes hold the version and half of the count, so the error speaks of the count. Twenty
    // bytes leave 12 for records, and the claim of 2 records is refused as such. Records are
    // numbered from 0 in messages, so losing the last byte is reported for "record 1". The
    // remaining cases parse as bytes but carry a negative length or a name that would lead out of
    // the update directory.
    const std::vector<Case> cases = {
        {"empty", {}, "the version"},
        {"no count", cut(6), "the record count"},
        {"negative count", negative, "negative"},
        {"more records than bytes", cut(20), "claims 2 records"},
        {"last record cut", cut(good.size() - 1), "record 1"},
        {"negative length", listOf({Record("a", -1)}), "negative"},
        {"absolute name", listOf({Record("/abs", 1)}), "absolute"},
        {"parent segment", listOf({Record("x/../../y", 1)}), "'..'"},
        {"drive letter", listOf({Record("C:\\x", 1)}), "drive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Write("update/ver", c.bytes);
        // Planted anew for each case, so the empty table afterwards shows that a failed load
        // clears old records instead of leaving them to be taken for the new list.
        Versions::updateData_["stale"] = Record("stale", 1);
        try {
            Versions::LoadVersions(P("update/ver"), true);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test too.
            ADD_FAILURE() << "no error";
        } catch (const StoreFormatError& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(P("update/ver")), std::string::npos) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        }
        EXPECT_TRUE(Versions::updateData_.empty());
    }
    EXPECT_EQ(Listing(), std::vector<std::string>{"update/ver"}) << "no directory is made for a refused list";
    // In the "last record cut" case the first record "a/b" is still whole, yet update/a must not
    // exist: directories may be made only after the entire list has been accepted.
    EXPECT_FALSE(Exists(P("update/a")));
    // Loading the records of a missing list raises, whereas LoadVersion answers -1 for a missing
    // file, so callers have to treat the two differently.
    EXPECT_THROW(Versions::LoadVer(P("update/none")), StoreIoError);
}

// ---- Extra-files list

TEST_F(VersionFilesTest, ExtraFilesListRoundTripAndVersionFallbacks) {
    EXPECT_EQ(ExtraFiles::Path(12), "extra/12/extra_version");
    EXPECT_EQ(ExtraFiles::CrcPath(12), "extra/12/extra_version.crc");
    EXPECT_EQ(ExtraFiles::DownloadName(12, "voice_01", ".bndlpak"), "extra/12/voice_01.bndlpak");
    const std::string path = P(ExtraFiles::Path(12));
    // Only entries with a hash get a line in the CRC file, so voice_01 is absent from it. Both
    // files begin with the same version, which later ties them together.
    ExtraFiles::Write(path, 9, {{"voice_01", 1024, ""}, {"voice_02", 0, "0a1b2c3d"}});
    // The list keeps exactly "name size" lines, which every released client reads; the CRC-32s
    // go to the file beside it.
    EXPECT_EQ(ReadText(path), "9\nvoice_01 1024\nvoice_02 0\n");
    EXPECT_EQ(ReadText(P(ExtraFiles::CrcPath(12))), "9\nvoice_02 0a1b2c3d\n");
    EXPECT_EQ(ExtraFiles::GetExtraVersion(path), 9);
    auto entries = ExtraFiles::ReadEntries(path);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "voice_02");
    EXPECT_EQ(entries[0].size, 1024);
    EXPECT_EQ(entries[1].hash, "") << "the list itself carries no CRC-32";
    // ReadCrcs is told which version it must find, here 9, and ApplyCrcs then matches by name. An
    // entry without a CRC line keeps its empty hash.
    ExtraFiles::ApplyCrcs(entries, ExtraFiles::ReadCrcs(P(ExtraFiles::CrcPath(12)), 9));
    EXPECT_EQ(entries[0].hash, "");
    EXPECT_EQ(entries[1].hash, "0a1b2c3d");
    // Version 10 has no hashes, so no CRC file is written and the one of version 9 has to be
    // removed; otherwise it would lie beside a list it does not belong to.
    ExtraFiles::Write(path, 10, {{"voice_01", 1024, ""}});
    EXPECT_FALSE(Exists(P(ExtraFiles::CrcPath(12)))) << "no CRC file is left describing another list";

    // GetExtraVersion never raises in these cases: an empty file, an empty first line, text in
    // place of a number and a missing file all give 0. Only the first line counts, so the 5 on the
    // second line is not picked up.
    const std::vector<std::pair<const char*, const char*>> versions = {
        {"", ""}, {"\n5\n", "empty first line"}, {"v5\nx 1\n", "not a number"}};
    for (const auto& [text, label] : versions) {
        SCOPED_TRACE(label);
        WriteText("list", text);
        EXPECT_EQ(ExtraFiles::GetExtraVersion(P("list")), 0);
    }
    EXPECT_EQ(ExtraFiles::GetExtraVersion(P("none")), 0);

    WriteText("list", "3\n\na 1\r\nb 2\n");
    EXPECT_EQ(ExtraFiles::ReadEntries(P("list")).size(), 2u) << "empty lines are skipped";
    // In turn: no size, a size that is not a number, a name that climbs out, a name with a
    // directory, and a third field. The last one keeps CRCs out of the list itself, whose lines
    // hold exactly two fields.
    for (const char* bad : {"3\na\n", "3\na x\n", "3\n../a 1\n", "3\nsub/a 1\n", "3\na 1 0a1b2c3d\n"}) {
        SCOPED_TRACE(bad);
        WriteText("list", bad);
        EXPECT_THROW(ExtraFiles::ReadEntries(P("list")), StoreFormatError);
    }
    // A CRC file of another version of the list, or with a malformed line, is refused whole.
    for (const char* bad :
         {"", "4\na 0a1b2c3d\n", "3\na\n", "3\na 0a1b\n", "3\n../a 0a1b2c3d\n", "3\na 0a1b2c3g\n"}) {
        SCOPED_TRACE(bad);
        WriteText("crc", bad);
        // In turn: no version line, version 4 where 3 is expected, no CRC, a CRC of four digits, a
        // name that climbs out, and a CRC with the non-hexadecimal digit g.
        EXPECT_THROW(ExtraFiles::ReadCrcs(P("crc"), 3), StoreFormatError);
    }
}

// ---- First-start index and packs

class GameResTest : public VersionFilesTest {
  protected:
    // The base SetUp has to run first, because P() builds on the root it prepares. Packs are read
    // below basePath, here pkg/, while the index lies in update/. The hook's path ends in a slash.
    void SetUp() override {
        VersionFilesTest::SetUp();
        std::filesystem::create_directories(P("pkg"));
        std::filesystem::create_directories(P("update"));
        StoreHooks::Get().basePath = [this] { return P("pkg/"); };
    }
    std::string IndexPath() const { return P("update/" + res::HashUtility::GetHashName("index")); }
    // Writes any index text in the enciphered form that InitGameRes expects, so that tests can
    // supply lines WriteGameResIndex would not produce.
    void WriteIndexText(std::string_view text) const {
        Write("update/" + res::HashUtility::GetHashName("index"),
              res::HashUtility::AESEncrypt(engine::AsBytes(text)));
    }
};

TEST_F(GameResTest, PacksAndIndexRoundTrip) {
    Bytes pack;
    Bytes big = Content("big", 10000);
    Bytes small = Content("small", 3);
    std::string packName = res::HashUtility::GetHashName("1");
    // AppendToPack adds the content at the end of the shared buffer and returns the entry
    // describing where it went. The calls must therefore run in order, which a braced list
    // guarantees, and the pack is written to disk only after both.
    std::vector<GameResEntry> entries = {Versions::AppendToPack(pack, "lua/game.bndlpak", packName, big),
                                         Versions::AppendToPack(pack, "ui/a.bndlpak", packName, small)};
    Write("pkg/" + packName, pack);
    Versions::WriteGameResIndex(P("update/"), entries);
    EXPECT_TRUE(Exists(IndexPath()));

    LogCapture log;
    // InitGameRes spreads each index line over three tables keyed by name: gameFile holds the
    // pack, gameSet the offset and gameMap the length. ReadFromFile needs all three.
    Versions::InitGameRes(P("update/"));
    ASSERT_EQ(Versions::gameMap.size(), 2u);
    EXPECT_EQ(Versions::gameFile["ui/a.bndlpak"], packName);
    EXPECT_EQ(Versions::gameSet["ui/a.bndlpak"], entries[1].offset);
    EXPECT_EQ(Versions::gameMap["lua/game.bndlpak"], entries[0].length);
    EXPECT_EQ(Versions::ReadFromFile("lua/game.bndlpak"), big) << "a range of many 4096-byte chunks";
    // Three bytes show that the exact original length comes back, and as the second entry it also
    // proves that its offset is honoured.
    EXPECT_EQ(Versions::ReadFromFile("ui/a.bndlpak"), small);
    EXPECT_EQ(log.ErrorCount(), 0);
}

TEST_F(GameResTest, IndexLinesAreSkippedOrEndTheReadingAsTheyDeserve) {
    LogCapture log;
    // A directory without an index leaves the tables empty instead of raising.
    Versions::InitGameRes(P("nowhere/"));
    EXPECT_TRUE(Versions::gameMap.empty());

    // A line holds name, pack, offset and length, and CR as well as LF ends it. Both the name and
    // the pack are checked for climbing paths, hence two refusals. Only a and c remain: a ends
    // with offset 48 from its second line, and f is never reached because "zero" stops the
    // reading.
    WriteIndexText(
        "a p 0 16\r\n"          // CR LF: an empty line between them
        "b p 16\n"              // three fields: skipped
        "c p 32 16 extra\r"     // fields after the fourth are ignored
        "../x p 0 16\n"         // refused
        "d ../../etc/p 0 16\n"  // refused
        "a p 48 16\n"           // seen again: overwrites
        "e p zero 16\n"         // not a number: ends the reading
        "f p 0 16\n");
    Versions::InitGameRes(P("update/"));
    EXPECT_EQ(Versions::gameMap.size(), 2u);
    EXPECT_EQ(Versions::gameSet["a"], 48);
    EXPECT_EQ(Versions::gameSet["c"], 32);
    // Uses count because operator[] would insert the name it looks for.
    EXPECT_FALSE(Versions::gameMap.count("../x"));
    EXPECT_FALSE(Versions::gameMap.count("d"));
    EXPECT_FALSE(Versions::gameMap.count("f"));
    EXPECT_TRUE(log.Contains("read index error", LogLevel::Error));
    EXPECT_EQ(log.Count("refused", LogLevel::Error), 2);

    // Plain bytes that cannot be deciphered are logged in the same way as a bad number;
    // InitGameRes does not throw.
    Write("update/" + res::HashUtility::GetHashName("index"), Content("not enciphered", 33));
    log.Clear();
    Versions::InitGameRes(P("update/"));
    EXPECT_TRUE(log.Contains("read index error", LogLevel::Error));
}

TEST_F(GameResTest, ReadFromFileRaisesForMissingNamesShortPacksAndBadCipherText) {
    Bytes pack;
    auto entry = Versions::AppendToPack(pack, "a", "p", Content("a", 100));
    // The tables are filled by hand here, without an index, so that they can disagree with the
    // pack: the range ends one byte after the end of the file.
    Write("pkg/p", Bytes(pack.begin(), pack.end() - 1));  // one byte short
    Versions::gameFile["a"] = "p";
    Versions::gameSet["a"] = entry.offset;
    Versions::gameMap["a"] = entry.length;
    EXPECT_THROW(Versions::ReadFromFile("a"), StoreIoError);
    EXPECT_THROW(Versions::ReadFromFile("b"), std::runtime_error);

    // The garbage has exactly the expected length, so reading the range succeeds and the failure
    // comes from deciphering it.
    Write("pkg/p", Content("garbage", static_cast<std::size_t>(entry.length)));
    EXPECT_THROW(Versions::ReadFromFile("a"), std::runtime_error);
    Versions::gameFile["a"] = "missing";
    EXPECT_THROW(Versions::ReadFromFile("a"), StoreIoError);
}

// ---- Marker files

TEST_F(VersionFilesTest, MarkingADeferredDownloadCreatesItsMarkerOnce) {
    VFile r = Record("later/voice.bndlpak", 10, "h", UpdateType::laterUpdate);
    // Besides leaving a marker on disk, the call files the record under its name in
    // laterUpdateFileList, so the deferred download is known in memory too.
    Versions::MarkLaterUpdate(P("update/"), r);
    EXPECT_EQ(Versions::MarkerPath(P("update/"), r.name), P("update/later/voice.bndlpak.pending"));
    EXPECT_TRUE(Versions::HasMarker(P("update/"), r.name));
    EXPECT_EQ(Versions::laterUpdateFileList[r.name], r);
    EXPECT_FALSE(Versions::laterUpdateStateList[r.name]);

    WriteText("update/later/voice.bndlpak.tmp", "resumed");
    Versions::MarkLaterUpdate(P("update/"), r);
    EXPECT_EQ(ReadText(P("update/later/voice.bndlpak.tmp")), "resumed")
        << "an existing marker is a resume file";

    // A name that climbs out of the update directory raises, as it does when a version list is
    // read.
    EXPECT_THROW(Versions::MarkLaterUpdate(P("update/"), Record("../../evil", 1)), StoreFormatError);
    EXPECT_FALSE(Exists(P("evil.tmp")));
}

// ---- Dialog and quitting

class DialogTest : public VersionFilesTest {};

TEST_F(DialogTest, RoutineWaitsForTheDialogAndRunsTheChosenCallback) {
    for (bool chooseOk : {true, false}) {
        SCOPED_TRACE(chooseOk);
        MessageTexts shown;
        std::function<void(bool)> close;
        StoreHooks::Get().showMessage = [&](const MessageTexts& t, std::function<void(bool)> closed) {
            shown = t;
            close = std::move(closed);
        };
        std::string chosen;
        engine::Routine r = Versions::ShowMessage(
            "903", "902", "904", "905", [&] { chosen = "ok"; }, [&] { chosen = "no"; });
        engine::RoutineScheduler::Start(r, nullptr);
        // Three frames without an answer must leave the routine waiting and neither callback run.
        Frames(3);
        EXPECT_EQ(shown.title, "903");
        EXPECT_EQ(shown.noTxt, "905");
        EXPECT_FALSE(r.isDone());
        EXPECT_EQ(chosen, "");
        // Closing only passes on the choice; the routine notices it and runs the matching callback
        // in the next frame, so the Frame call is needed before checking.
        close(chooseOk);
        Frame();
        EXPECT_TRUE(r.isDone());
        EXPECT_EQ(chosen, chooseOk ? "ok" : "no");
    }
}

TEST_F(DialogTest, DefaultsLogTheDialogAndQuitThroughTheEngine) {
    LogCapture log;
    bool ok = false;
    // No showMessage hook is set in this test. The default logs the message and answers OK at
    // once, so one frame is enough and the empty callback for No is not called.
    engine::Routine r = Versions::ShowMessage("title", "message", "OK", "No", [&] { ok = true; }, {});
    engine::RoutineScheduler::Start(r, nullptr);
    Frame();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(log.Contains("message"));

    EXPECT_FALSE(app().quitRequested());
    // Without a hook of its own, Quit ends up as a quit request on the engine's application, which
    // the test can read without leaving the process.
    Versions::Quit();
    EXPECT_TRUE(app().quitRequested());
}

}  // namespace
}  // namespace moonport::test
