/*
 * Exercises the UI text code from raw bytes up to finished strings: ByteReader splits bytes into
 * lines and key=value pairs, FormatComposite fills placeholders, and Localization looks keys up in
 * tables built from such files. Localization, LocalizationManager::OnLocalize and engine::Settings
 * are process-wide state, so the fixture clears them before and after its tests. Its in-memory
 * loader answers from files_ and logs requests in asked_, which lets a test prove which files were
 * loaded and in what order. The last test runs without the fixture, reading real files from a
 * temporary package folder, and puts the platform and Lua base path back itself.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/content/Asset.h"
#include "engine/core/Application.h"
#include "engine/io/Settings.h"
#include "lua/LuaManager.h"
#include "support/EngineFixture.h"
#include "ui/ByteReader.h"
#include "ui/Localization.h"

using moonport::ByteReader;
using moonport::FormatArg;
using moonport::Localization;
using moonport::LocalizationManager;
using moonport::test::LogCapture;

namespace {

namespace fs = std::filesystem;

// The process id separates test runs in parallel and the counter separates calls within one run.
// Process ids get reused, so a leftover folder of the same name is removed first. The caller
// deletes the folder when done.
fs::path MakeTempDir(const std::string& tag) {
    static int counter = 0;
    fs::path dir = fs::temp_directory_path() / ("moonport-ui-" + tag + "-" + std::to_string(::getpid()) +
                                                "-" + std::to_string(counter++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Drains the reader and then checks the end state as well: nothing is left to read, and one more
// ReadLine gives no value instead of an empty line.
std::vector<std::string> AllLines(const std::string& text, bool skipEmpty) {
    ByteReader reader(engine::ToBytes(text));
    std::vector<std::string> lines;
    while (auto line = reader.ReadLine(skipEmpty)) {
        lines.push_back(*line);
    }
    EXPECT_FALSE(reader.canRead());
    EXPECT_FALSE(reader.ReadLine(skipEmpty).has_value());
    return lines;
}

TEST(ByteReaderTest, LinesEndAtCarriageReturnOrLineFeed) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> skipping;
        std::vector<std::string> keeping;
    };
    // With empty lines kept, CR and LF each end a line, so "a\r\nb\r\n" gives "a", "", "b", "". A
    // final break adds no extra line after it. Skipping also drops a leading tab ("\tx" becomes
    // "x") but keeps a leading space, and the byte order mark disappears in both modes.
    const std::vector<Case> cases = {
        {"lf", "a\nb\n", {"a", "b"}, {"a", "b"}},
        {"crlf", "a\r\nb\r\n", {"a", "b"}, {"a", "", "b", ""}},
        {"cr only", "a\rb", {"a", "b"}, {"a", "b"}},
        {"no final break", "a\nlast", {"a", "last"}, {"a", "last"}},
        {"empty lines and tabs", "\n\n\tx\n\n y", {"x", " y"}, {"", "", "\tx", "", " y"}},
        {"only breaks", "\r\n\r\n", {}, {"", "", "", ""}},
        {"empty", "", {}, {}},
        {"byte order mark", "\xEF\xBB\xBFk=v\n", {"k=v"}, {"k=v"}},
        {"utf-8 kept",
         "\xE4\xB8\xAD\xE6\x96\x87\n",
         {"\xE4\xB8\xAD\xE6\x96\x87"},
         {"\xE4\xB8\xAD\xE6\x96\x87"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AllLines(c.text, true), c.skipping);
        EXPECT_EQ(AllLines(c.text, false), c.keeping);
    }
}

TEST(ByteReaderTest, DictionaryKeepsWellFormedPairs) {
    // Each line probes one rule. A pair splits at its first '=', so "eq=a=b" gives "a=b"; an empty
    // key or value drops the line; a repeated key takes the last value. A comment counts only when
    // "//" starts the line, so the indented one becomes a key. The two characters \n in a value
    // turn into a line feed, and trimming also removes the E3 80 80 bytes around "wide" and its
    // value.
    const std::string text =
        "// a comment = not a pair\r\n"
        "greeting = Hello\\nWorld \r\n"
        "\r\n"
        "=no key\n"
        "no value=\n"
        "no separator\n"
        "  spaced  =  both sides  \r"
        "eq=a=b\n"
        "twice=first\n"
        "twice=second\n"
        "wide\xE3\x80\x80=\xE3\x80\x80\xE4\xBD\xA0\xE5\xA5\xBD\xE3\x80\x80\n"
        " //not a comment=1\n"
        "tail=no break";
    ByteReader reader(engine::ToBytes(text));
    const std::map<std::string, std::string> expected = {
        {"greeting", "Hello\nWorld"},
        {"spaced", "both sides"},
        {"eq", "a=b"},
        {"twice", "second"},
        {"wide", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"//not a comment", "1"},
        {"tail", "no break"},
    };
    EXPECT_EQ(reader.ReadDictionary(), expected);
}

TEST(FormatTest, CompositeItems) {
    struct Case {
        std::string format;
        std::vector<FormatArg> args;
        std::string expected;
    };
    // Items may repeat or come out of order, and doubled braces give literal ones. A positive
    // width pads on the left and a negative one on the right: "ab" becomes "  ab" for 4 and "ab  "
    // for -4.
    const std::vector<Case> cases = {
        {"下载{0}，共{1}", {"1.5MB", "3MB"}, "下载1.5MB，共3MB"},
        {"{1}{0}{1}", {"a", "b"}, "bab"},
        {"{{0}} {0}", {7}, "{0} 7"},
        {"[{0,4}][{0,-4}]", {"ab"}, "[  ab][ab  ]"},
        {"{0:D3} {1:F1} {2:N0}", {5, 2.71, 1234567}, "005 2.7 1,234,567"},
        {"{0}", {0.5}, "0.5"},
        {"no items", {}, "no items"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(moonport::FormatComposite(c.format, c.args), c.expected);
    }
    // With a single argument, "{1}" is out of range; the others are an unclosed item, a stray
    // brace, an index that is no number and a width that is no number.
    for (std::string bad : {"{1}", "{0", "}", "{x}", "{0,x}"}) {
        SCOPED_TRACE(bad);
        std::vector<FormatArg> one = {"a"};
        EXPECT_THROW(moonport::FormatComposite(bad, one), std::runtime_error);
    }
}

// Language files served from memory; every name asked for is recorded.
class LocalizationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Close comes before DeleteAll so that the wipe spares a store on disk: the restart test
        // calls SetUp again and must still find "en" in its folder.
        engine::Settings::Close();
        engine::Settings::DeleteAll();
        Localization::Reset();
        LocalizationManager::OnLocalize.RemoveAllListeners();
        asked_.clear();
        // The name is logged before the search, so misses appear in asked_ too. Files are looked
        // up at call time, so a test can add or change them between loads. The lambda holds this
        // and must not be called once the fixture is gone.
        Localization::loadFunction = [this](const std::string& name) -> std::optional<engine::Bytes> {
            asked_.push_back(name);
            auto it = files_.find(name);
            if (it == files_.end()) {
                return std::nullopt;
            }
            return engine::ToBytes(it->second);
        };
    }
    void TearDown() override {
        Localization::Reset();
        LocalizationManager::OnLocalize.RemoveAllListeners();
        engine::Settings::Close();
        engine::Settings::DeleteAll();
    }

    std::map<std::string, std::string> files_;
    std::vector<std::string> asked_;
};

TEST_F(LocalizationTest, FirstLookupLoadsTheStoredOrDefaultLanguage) {
    // No language is set and the settings are empty, so the first Get has to load the table
    // itself, settle on "lang" and store that name.
    files_["lang"] = "903=提示\n";
    EXPECT_EQ(Localization::Get("903"), "提示");
    EXPECT_EQ(Localization::Get("missing"), "missing");
    EXPECT_EQ(Localization::Get(""), "");
    EXPECT_EQ(Localization::language_, "lang");
    EXPECT_EQ(engine::Settings::GetString("Language"), "lang");
    // Once a language is set, later lookups load nothing more.
    const auto loads = asked_.size();
    Localization::Get("903");
    EXPECT_EQ(asked_.size(), loads);
}

TEST_F(LocalizationTest, MobileEntryWinsOverThePlainKey) {
    files_["lang"] = "start=Click\nstart Mobile=Tap\nonly=Plain\n";
    EXPECT_EQ(Localization::Get("start"), "Tap");
    EXPECT_EQ(Localization::GetText("start"), "Tap");
    EXPECT_EQ(Localization::Get("only"), "Plain");
}

TEST_F(LocalizationTest, AliasesPointAtKeysOrStandForThemselves) {
    files_["lang"] = "ok=确定\n";
    files_["alias"] = "yes=ok\nbrand=Moonport\n";
    // "yes" is already taken by the first alias file, so only "extra" is new here. "yes" leads to
    // "ok" and on to its text, while "brand" points at "Moonport", which is no key and so is
    // returned as it stands.
    files_["alias2"] = "yes=brand\nextra=ok\n";
    Localization::SetLanguage({"lang"});
    Localization::SetKeyLang({"alias", "alias2"});
    EXPECT_EQ(Localization::Get("yes"), "确定");  // the first alias file wins
    EXPECT_EQ(Localization::Get("brand"), "Moonport");
    EXPECT_EQ(Localization::Get("extra"), "确定");
    EXPECT_EQ(Localization::GetText("yes"), "yes");  // GetText ignores aliases
    // A new language replaces the table, never the aliases.
    files_["other"] = "ok=OK\n";
    Localization::SetLanguage({"other"});
    EXPECT_EQ(Localization::Get("yes"), "OK");
}

// The listener runs once per SetLanguage call, not once per file. For "a", present in both files,
// the first file wins, and only the first name becomes the language and is stored.
TEST_F(LocalizationTest, SetLanguageMergesFirstFileFirstAndNotifies) {
    files_["lang"] = "a=lang a\nb=lang b\n";
    files_["more"] = "a=more a\nc=more c\n";
    int notified = 0;
    int id = LocalizationManager::OnLocalize.AddListener([&] { ++notified; });
    Localization::SetLanguage({"lang", "more"});
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(Localization::Get("a"), "lang a");
    EXPECT_EQ(Localization::Get("b"), "lang b");
    EXPECT_EQ(Localization::Get("c"), "more c");
    EXPECT_EQ(Localization::language(), "lang");
    EXPECT_EQ(engine::Settings::GetString("Language"), "lang");
    EXPECT_EQ(Localization::languages_, std::vector<std::string>{"lang"});

    // Reloading replaces the table: keys only the old files had are gone.
    files_["lang"] = "a=new a\n";
    LocalizationManager::OnLocalize.RemoveListener(id);
    Localization::SetLanguage({"lang"});
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(Localization::Get("a"), "new a");
    EXPECT_EQ(Localization::Get("c"), "c");
}

// An explicit load throws when its file is absent, whereas the implicit load behind Get does not
// let the failure out.
TEST_F(LocalizationTest, MissingFileFails) {
    EXPECT_THROW(Localization::SetLanguage({"absent"}), std::runtime_error);
    EXPECT_THROW(Localization::SetKeyLang({"absent"}), std::runtime_error);
    // A lookup with no file to load answers keys as they are.
    Localization::Reset();
    Localization::loadFunction = [](const std::string&) { return std::optional<engine::Bytes>(); };
    EXPECT_EQ(Localization::Get("903"), "903");
}

TEST_F(LocalizationTest, LanguageSurvivesARestartThroughTheSettingsStore) {
    const fs::path data = MakeTempDir("settings");
    files_["lang"] = "k=默认\n";
    files_["en"] = "k=English\n";
    engine::Settings::Open(data);
    Localization::SetLanguage({"en"});
    engine::Settings::Close();

    // The next process: nothing in memory, the stored name is offered on the first lookup.
    Localization::Reset();
    // Also empties asked_, so the check below counts only loads after the restart; files_ keeps
    // its contents. The store must be opened before the first Get, which reads the saved name.
    SetUp();
    engine::Settings::Open(data);
    EXPECT_EQ(engine::Settings::GetString("Language"), "en");
    EXPECT_EQ(Localization::Get("k"), "English");
    EXPECT_EQ(Localization::language_, "en");
    EXPECT_EQ(asked_, std::vector<std::string>{"en"});
    engine::Settings::Close();
    fs::remove_all(data);
}

TEST_F(LocalizationTest, LanguageReadWithNothingSetLoadsTheConfiguration) {
    files_["Localization"] = "";
    files_["lang"] = "k=v\n";
    // Reading the language asks for "Localization" first and still ends on "lang", whose table
    // then answers Get.
    EXPECT_EQ(Localization::language(), "lang");
    ASSERT_FALSE(asked_.empty());
    EXPECT_EQ(asked_.front(), "Localization");
    EXPECT_EQ(Localization::Get("k"), "v");
    // The setter acts only while no language is set.
    Localization::language("other");
    EXPECT_EQ(Localization::language(), "lang");
}

TEST_F(LocalizationTest, MultiColumnTableSelectsItsColumn) {
    files_["lang"] = "x=y\n";
    Localization::SetLanguage({"lang"});
    // The KEY row names the columns, so "zh" is index 1 and "hi" gives its second value. "short"
    // has no value at index 1, so its key comes back.
    Localization::dictionary_ = {{"KEY", {"en", "zh"}}, {"hi", {"Hello", "你好"}}, {"short", {"only en"}}};
    // Cleared because the setter does nothing while a language is set.
    Localization::language_.clear();
    Localization::language("zh");
    EXPECT_EQ(Localization::languageIndex_, 1);
    EXPECT_EQ(Localization::GetText("hi"), "你好");
    EXPECT_EQ(Localization::GetText("short"), "short");
}

TEST_F(LocalizationTest, FormatUsesTheKeysText) {
    files_["lang"] = "902=发现新版本，需要下载{0}，是否更新？\n";
    EXPECT_EQ(Localization::Format("902", {"12.5MB"}), "发现新版本，需要下载12.5MB，是否更新？");
    // A key that is not in the table serves as the format itself.
    EXPECT_EQ(Localization::Format("{0}+{1}", {1, 2}), "1+2");
}

TEST_F(LocalizationTest, SetAndLoadInstallUnderTheirNames) {
    Localization::Set("zh", engine::AsBytes("k=中\n"));
    EXPECT_EQ(Localization::language_, "zh");
    EXPECT_EQ(Localization::Get("k"), "中");
    Localization::Set("en", std::map<std::string, std::string>{{"k", "en"}});
    // Setting "zh" again does not list it twice, and the names keep the order in which they first
    // came.
    Localization::Set("zh", std::map<std::string, std::string>{{"k", "zh"}});
    EXPECT_EQ((Localization::languages_), (std::vector<std::string>{"zh", "en"}));
    EXPECT_EQ(Localization::instance().Get("same"), "same");
    // The asset's name becomes the language.
    Localization::Load(engine::TextAsset("ja", "k = 日本\n"));
    EXPECT_EQ(Localization::language_, "ja");
    EXPECT_EQ(Localization::Get("k"), "日本");
}

// The default loader reads the "Config" script family; on desktop builds that is the package's
// Lua folder.
TEST(LocalizationLoaderTest, DefaultLoaderReadsTheConfigScriptFamily) {
    auto& app = engine::Application::Instance();
    const auto platform = app.platform();
    const fs::path package = MakeTempDir("package");
    fs::create_directories(package / "Lua" / "Config");
    std::ofstream(package / "Lua" / "Config" / "lang.txt") << "904=确定\n";
    app.SetPlatform(engine::Platform::WindowsPlayer);
    // The trailing slash lets the base path be used as a plain prefix.
    const std::string base = package.string() + "/";
    moonport::LuaManager::basePath = [base] { return base; };
    Localization::Reset();
    engine::Settings::DeleteAll();

    Localization::SetLanguage({"lang"});
    EXPECT_EQ(Localization::Get("904"), "确定");
    {
        LogCapture capture;
        EXPECT_THROW(Localization::SetLanguage({"nothere"}), std::runtime_error);
        EXPECT_TRUE(capture.Contains("Config.nothere", engine::LogLevel::Error));
    }

    // The platform, base path and settings outlive this test, and SetLanguage has stored a
    // language name, so all are put back for the tests that follow.
    Localization::Reset();
    engine::Settings::DeleteAll();
    moonport::LuaManager::basePath = nullptr;
    app.SetPlatform(platform);
    fs::remove_all(package);
}

}  // namespace
