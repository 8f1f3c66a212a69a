/*
 * Checks that Settings keeps typed values across reopening, writes each tested change to
 * settings.json by itself, and copes with a file it cannot read or write. Settings is static and
 * works on one open directory at a time, so the fixture opens a fresh temporary directory per test
 * and closes it before deletion. Error cases go through the Log: a listener collects the messages,
 * and DeliverPending must run before the listener is removed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/io/Settings.h"

namespace {

using engine::Settings;
namespace fs = std::filesystem;

// A missing file gives an empty string, so a comparison fails instead of the read.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "mp_settings_XXXXXX").string();
        // A fatal failure in SetUp makes the test framework skip the test body, so Settings is not
        // opened on an empty path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        Settings::Close();
        fs::remove_all(dir_);
    }

    // The order of directory entries is unspecified, so compare the result directly only when a
    // single name is expected.
    std::vector<std::string> DirectoryNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path dir_;
};

TEST_F(SettingsTest, ValuesSurviveAReopenAndKeepTheirTypes) {
    Settings::Open(dir_);
    EXPECT_EQ(Settings::GetInt("IsMusicOn", 1), 1);
    EXPECT_FLOAT_EQ(Settings::GetFloat("MusicVolume", 0.5f), 0.5f);
    EXPECT_EQ(Settings::GetString("Language", "lang"), "lang");
    // Asking with a default must not store that default, or a later change of defaults would have
    // no effect.
    EXPECT_FALSE(Settings::HasKey("IsMusicOn"));

    Settings::SetInt("IsMusicOn", 0);
    Settings::SetFloat("MusicVolume", 0.7f);
    Settings::SetFloat("TotalVolume", 1.0f);
    Settings::SetString("Language", "中文");
    Settings::SetInt("Removed", 5);
    Settings::DeleteKey("Removed");
    ASSERT_TRUE(Settings::Save());

    Settings::Open(dir_);
    EXPECT_EQ(Settings::GetInt("IsMusicOn", 1), 0);
    // Compared exactly on purpose: the decimal text in the file has to bring back the very same
    // float.
    EXPECT_EQ(Settings::GetFloat("MusicVolume", 0.0f), 0.7f);
    EXPECT_EQ(Settings::GetFloat("TotalVolume", 0.0f), 1.0f);
    EXPECT_EQ(Settings::GetString("Language", "lang"), "中文");
    EXPECT_FALSE(Settings::HasKey("Removed"));
    // Another type than the stored one gives the default.
    EXPECT_EQ(Settings::GetInt("MusicVolume", -1), -1);
    // 1.0 is the tricky value: written as a plain 1 it would come back as an integer. This and the
    // float read above prove that the type survives.
    EXPECT_EQ(Settings::GetInt("TotalVolume", -1), -1);
    EXPECT_EQ(Settings::GetFloat("IsMusicOn", -1.0f), -1.0f);
    EXPECT_EQ(Settings::GetString("IsMusicOn", "x"), "x");

    // Every change reaches the file without an explicit Save, through a temporary file that
    // does not stay behind.
    Settings::SetInt("SFXVolume", 3);
    EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"settings.json"});
    auto onDisk = nlohmann::json::parse(ReadText(dir_ / "settings.json"));
    EXPECT_EQ(onDisk["SFXVolume"], 3);

    Settings::DeleteAll();
    // Reopening without Save shows that DeleteAll also reached the file and did not just empty the
    // memory.
    Settings::Open(dir_);
    EXPECT_FALSE(Settings::HasKey("IsMusicOn"));
    EXPECT_FALSE(Settings::HasKey("SFXVolume"));
}

TEST_F(SettingsTest, CorruptFileIsReportedOnceAndKeptUntilTheNextChange) {
    const fs::path file = dir_ / "settings.json";
    // Three ways to be unreadable: JSON that breaks off, valid JSON that is not an object, and
    // bytes that are not valid UTF-8.
    const std::vector<std::string> corruptTexts = {"{\"IsMusicOn\": 1,", "[1, 2, 3]",
                                                   std::string("\xff\xfe", 2)};
    for (const auto& corrupt : corruptTexts) {
        SCOPED_TRACE(corrupt);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // Open reads it.
        std::ofstream(file, std::ios::binary) << corrupt;

        std::vector<std::string> errors;
        int listener = engine::Log::AddListener(
            [&](const std::string& text, const std::string&, engine::LogLevel level) {
                if (level == engine::LogLevel::Error) {
                    errors.push_back(text);
                }
            });
        engine::Log::MuteStderr();
        Settings::Open(dir_);
        EXPECT_EQ(Settings::GetInt("IsMusicOn", 7), 7);
        EXPECT_FALSE(Settings::HasKey("IsMusicOn"));
        // Nothing has changed since Open, so Save succeeds without writing. Deleting an absent key
        // is no change either, and the user's damaged file stays available for rescue.
        EXPECT_TRUE(Settings::Save());
        Settings::DeleteKey("IsMusicOn");
        engine::Log::UnmuteStderr();
        engine::Log::DeliverPending();
        // The listener refers to this round's errors vector, so it has to go before the vector
        // does.
        engine::Log::RemoveListener(listener);

        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("[Settings] Failed to read settings '" + file.string() + "': ", 0), 0u)
            << errors[0];
        EXPECT_EQ(errors[0].back(), '.');
        EXPECT_EQ(ReadText(file), corrupt);

        Settings::SetString("Language", "en");
        // The first real change replaces the damaged text with a new object that holds only that
        // key.
        EXPECT_EQ(nlohmann::json::parse(ReadText(file)), nlohmann::json({{"Language", "en"}}));
    }
}

TEST_F(SettingsTest, UnwritableLocationIsLoggedAndValuesStayInMemory) {
    // The data directory is a plain file, so nothing can be created in it.
    const fs::path blocker = dir_ / "blocker";
    std::ofstream(blocker) << "x";

    std::vector<std::string> errors;
    int listener =
        engine::Log::AddListener([&](const std::string& text, const std::string&, engine::LogLevel level) {
            if (level == engine::LogLevel::Error) {
                errors.push_back(text);
            }
        });
    engine::Log::MuteStderr();
    Settings::Open(blocker);
    Settings::SetInt("IsSoundOn", 0);
    // The failed write leaves the change unsaved, so Save tries again and reports false. With
    // nothing left to write it returns true, as in the test above.
    EXPECT_FALSE(Settings::Save());
    engine::Log::UnmuteStderr();
    engine::Log::DeliverPending();
    engine::Log::RemoveListener(listener);

    EXPECT_EQ(Settings::GetInt("IsSoundOn", 1), 0);
    ASSERT_EQ(errors.size(), 2u);  // the change and the explicit retry
    EXPECT_EQ(errors[0].rfind(
                  "[Settings] Failed to write settings '" + (blocker / "settings.json").string() + "': ", 0),
              0u)
        << errors[0];
}

}  // namespace
