// The log's entry formats, tags and repeats, and the settings registry's checks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "support/EngineFixture.h"

namespace moonport::test {

// Checks how one log entry is laid out, how its tag is chosen, how a repeating error is thinned
// out, and how setting values are checked against their declared types. The format tests call
// FormatEntry and TagOf directly and compare the returned strings, so they need neither an engine
// nor a sink. The repeat test runs real frames and reads back what reached stderr, because the
// thinning shows only in the written output while listeners still hear each call. The settings
// tests look keys up in one registry shared by the whole process, which holds the libraries' keys
// as well as those declared here.
TEST(LogFormat, TextIsOneEntryWithIndentedContinuationLines) {
    const std::string line =
        engine::Log::FormatEntry(engine::LogFormat::Text, engine::LogLevel::Error,
                                 "[Boot] Failed\nsecond line\n", "frame 1\nframe 2\n", true);
    // The time stamp is 24 characters, from the four-digit year to the Z, and a space makes 25;
    // the checks below cut at 25 to compare the rest exactly.
    EXPECT_TRUE(
        std::regex_match(line.substr(0, 25), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )")))
        << line;
    // The newlines that end the message and the stack leave no blank lines, and each line after
    // the first gets four spaces, so an unindented line marks a new entry.
    EXPECT_EQ(line.substr(25), "[error] [Boot] Failed\n    second line\n    frame 1\n    frame 2");
    // Without the stack option, an error is its message only.
    EXPECT_EQ(engine::Log::FormatEntry(engine::LogFormat::Text, engine::LogLevel::Error, "x", "frame", false)
                  .substr(25),
              "[error] x");
}

TEST(LogFormat, JsonIsOneObjectPerLineWithTagAndStack) {
    const std::string line =
        engine::Log::FormatEntry(engine::LogFormat::Json, engine::LogLevel::Error,
                                 "[Assets] Failed to load 'a':\nreason", "frame 1\n", true);
    // The newlines of message and stack are escaped inside the JSON strings, so a reader can split
    // the log by lines.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto entry = nlohmann::json::parse(line);
    EXPECT_EQ(entry["level"], "error");
    EXPECT_EQ(entry["tag"], "Assets");
    // The tag moves to its own field and is cut from the message.
    EXPECT_EQ(entry["message"], "Failed to load 'a':\nreason");
    EXPECT_EQ(entry["stack"], "frame 1\n");
    EXPECT_EQ(entry["time"].get<std::string>().size(), 24u);
    // The byte \xff is not valid UTF-8, which the parser would refuse with an exception, so the
    // formatter must not pass it through raw.
    const auto plain = nlohmann::json::parse(
        engine::Log::FormatEntry(engine::LogFormat::Json, engine::LogLevel::Info, "no tag \xff", "", true));
    EXPECT_EQ(plain["tag"], "");
    EXPECT_EQ(plain["stack"], "");
}

TEST(LogFormat, EveryEntryHasATagFromItsTextOrItsSourceFolder) {
    struct Case {
        const char* text;
        const char* file;
        const char* tag;
    };
    // A closed bracket at the very start of the text wins. Otherwise the folder below the last src
    // counts: /home/me/src/game/src/boot gives Boot, not Game. A path without src gives the file's
    // stem, here main.
    const Case cases[] = {
        {"[Pack] Failed", "/x/src/update/A.cpp", "Pack"},
        {"Channel: nosdk", "/home/me/src/game/src/boot/BootFiles.cpp", "Boot"},
        {"服务器res版本号:2", "/work/src/update/ServerCheck.cpp", "VersionManager"},
        {"{\"is_ts\":\"0\"}", "src/boot/GameInit.cpp", "Boot"},
        {"x", "/work/src/engine/gfx/Camera.cpp", "Engine"},
        {"[not a tag", "/elsewhere/tool/main.cpp", "main"},
        {"line\n[Later] tag", "/work/src/net/NetManager.cpp", "Net"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(engine::Log::TagOf(c.text, c.file), c.tag) << c.text;
    }
    // The sink shows the tag the text does not carry.
    EXPECT_EQ(engine::Log::FormatEntry(engine::LogFormat::Text, engine::LogLevel::Info, "Channel: nosdk", "",
                                       false, "Boot")
                  .substr(25),
              "[info] [Boot] Channel: nosdk");
    const auto entry = nlohmann::json::parse(engine::Log::FormatEntry(
        engine::LogFormat::Json, engine::LogLevel::Info, "Channel: nosdk", "", false, "Boot"));
    EXPECT_EQ(entry["tag"], "Boot");
    EXPECT_EQ(entry["message"], "Channel: nosdk");
}

// What the stderr sink writes while `body` runs (the descriptor is pointed at a file meanwhile).
std::vector<std::string> SinkLines(const std::function<void()>& body) {
    // Text already buffered goes to the real stderr before the descriptor is switched.
    std::fflush(stderr);
    std::FILE* file = std::tmpfile();
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file), STDERR_FILENO);
    body();
    // What the body left in the buffer must reach the file before the descriptor is put back.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // Both descriptors share one file position, which the writes left at the end.
    std::rewind(file);
    std::vector<std::string> lines;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        lines.emplace_back(buffer);
    }
    std::fclose(file);
    return lines;
}

class LogRepeatTest : public EngineTest {};

// An error of every frame is written once, then once a second with the count of the repeats in
// between; the count still pending is written at the end. Listeners get every one; the English
// line of a repeat is left out with it.
TEST_F(LogRepeatTest, AnErrorOfEveryFrameIsWrittenOnceASecondWithItsCount) {
    int heard = 0;
    const int id =
        engine::Log::AddListener([&](const std::string& text, const std::string&, engine::LogLevel) {
            // The comparison is exact, so the listener's text must come without any repeat count.
            heard += text == "[Test] 材质没有找到";
        });
    const auto lines = SinkLines([this] {
        for (int i = 0; i < 150; ++i) {
            engine::Log::Error("[Test] 材质没有找到");
            engine::Log::English(engine::LogLevel::Error, "[Test] The material is missing.");
            Frame();
        }
        // Called inside the captured body, so that the line for the pending repeats lands in the
        // file too.
        engine::Log::FlushRepeats();
    });
    // The listener holds a reference to the local counter, so it must go before the test returns.
    engine::Log::RemoveListener(id);
    EXPECT_EQ(heard, 150);
    std::vector<int> counts;  // of each written line: the repeats it stands for (0: none)
    int english = 0;
    const std::regex error(
        R"(\[error\] \[Test\] 材质没有找到(?: \(repeated (\d+) times since the last line\))?\n)");
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, error)) {
            // The group is unmatched on a line without a count, and stoi would throw on its empty
            // text.
            counts.push_back(m[1].matched ? std::stoi(m[1].str()) : 0);
        }
        english += line.find("[error] [Test] The material is missing.") != std::string::npos;
    }
    ASSERT_EQ(counts.size(), 4u) << "at 0, 1 and 2 s, and the rest at the end";
    EXPECT_EQ(counts[0], 0);
    EXPECT_NEAR(counts[1], 59, 1);
    EXPECT_NEAR(counts[2], 59, 1);
    // Of 150 errors three are written themselves, at about frames 0, 60 and 120. The other 147 are
    // repeats, such as 59 + 59 + 29, the last part reported by the flush, which has no English
    // line.
    EXPECT_EQ(counts[1] + counts[2] + counts[3], 147) << "every one counted once";
    EXPECT_EQ(english, 3) << "each written error has its English line";
}

TEST(SettingsRegistry, ChecksTypesAndSuggestsTheNearestKey) {
    // Constructing a declaration is enough to make its key known to the registry.
    static const engine::SettingDeclaration count{"test.count", engine::SettingType::Integer, "3", "a count"};
    static const engine::SettingDeclaration ratio{"test.ratio", engine::SettingType::Number, "0.5",
                                                  "a ratio"};
    static const engine::SettingDeclaration flag{"test.flag", engine::SettingType::Boolean, "true", "a flag"};
    static const engine::SettingDeclaration key{"test.key", engine::SettingType::Hex, "00ff", "a key"};
    struct Case {
        const char* key;
        const char* value;
        bool ok;
    };
    // Integers may be written in hexadecimal, as 0x10. Hex values need whole bytes, so the four
    // digits of a0B1 pass and the three of abc fail. An undeclared key has no type to break and
    // passes.
    const Case cases[] = {
        {"test.count", "12", true},   {"test.count", "0x10", true}, {"test.count", "abc", false},
        {"test.count", "1.5", false}, {"test.ratio", "0.25", true}, {"test.ratio", "x", false},
        {"test.flag", "false", true}, {"test.flag", "yes", false},  {"test.key", "a0B1", true},
        {"test.key", "abc", false},   {"test.unknown", "x", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::SettingsRegistry::CheckValue(c.key, c.value).empty(), c.ok)
            << c.key << "=" << c.value;
    }
    EXPECT_NE(engine::SettingsRegistry::CheckValue("test.count", "abc").find("takes an integer, not 'abc'"),
              std::string::npos);
    EXPECT_EQ(engine::SettingsRegistry::Nearest("test.cuont"), "test.count");
    // A key too far from every declared one gets no suggestion, rather than a misleading one.
    EXPECT_EQ(engine::SettingsRegistry::Nearest("something.else.entirely"), "");
    const auto* info = engine::SettingsRegistry::Find("test.ratio");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->meaning, "a ratio");
}

TEST(SettingsRegistry, TheLibrariesDeclareTheirSettings) {
    // A few keys from libraries across the order, with their typed defaults.
    const auto* retries = engine::SettingsRegistry::Find("download.retries");
    ASSERT_NE(retries, nullptr);
    EXPECT_EQ(retries->type, engine::SettingType::Integer);
    const auto* aes = engine::SettingsRegistry::Find("hash.aes_key");
    ASSERT_NE(aes, nullptr);
    EXPECT_EQ(aes->type, engine::SettingType::Hex);
    EXPECT_NE(engine::SettingsRegistry::Find("net.des_key"), nullptr);
    EXPECT_NE(engine::SettingsRegistry::Find("app.retry_limit"), nullptr);
}

}  // namespace moonport::test
