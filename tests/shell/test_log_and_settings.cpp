// The log's entry formats and the settings registry's checks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"

namespace moonport::test {

TEST(LogFormat, TextIsOneEntryWithIndentedContinuationLines) {
    const std::string line =
        engine::Log::FormatEntry(engine::LogFormat::Text, engine::LogLevel::Error,
                                 "[Boot] Failed\nsecond line\n", "frame 1\nframe 2\n", true);
    EXPECT_TRUE(
        std::regex_match(line.substr(0, 25), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )")))
        << line;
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
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const auto entry = nlohmann::json::parse(line);
    EXPECT_EQ(entry["level"], "error");
    EXPECT_EQ(entry["tag"], "Assets");
    EXPECT_EQ(entry["message"], "Failed to load 'a':\nreason");
    EXPECT_EQ(entry["stack"], "frame 1\n");
    EXPECT_EQ(entry["time"].get<std::string>().size(), 24u);
    const auto plain = nlohmann::json::parse(
        engine::Log::FormatEntry(engine::LogFormat::Json, engine::LogLevel::Info, "no tag \xff", "", true));
    EXPECT_EQ(plain["tag"], "");
    EXPECT_EQ(plain["stack"], "");
}

TEST(SettingsRegistry, ChecksTypesAndSuggestsTheNearestKey) {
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
