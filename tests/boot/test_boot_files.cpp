#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "boot/BootFiles.h"
#include "boot/GameInit.h"
#include "bootconfig/EnvConfig.h"
#include "engine/core/Application.h"
#include "engine/core/BuildSettings.h"
#include "support/EngineFixture.h"

using namespace moonport;
using moonport::test::LogCapture;
namespace fs = std::filesystem;

namespace {

// A folder that exists as long as the object. The process id keeps parallel test processes apart,
// and the counter does the same for several objects in one process.
class TempDir {
  public:
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("moonport-boot-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        // Process ids are reused, so a run that died early may have left a folder of this name
        // behind.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string() + "/"; }
    // Parent folders are created first, so the name may contain subfolders. An existing file is
    // overwritten, and binary mode keeps line ends such as \r\n exactly as given.
    void Write(const std::string& name, const std::string& text) const {
        fs::create_directories((path_ / name).parent_path());
        std::ofstream(path_ / name, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as an empty string, so this cannot tell a missing file
    // from an empty one.
    std::string Read(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    fs::path path_;
    static inline int counter_ = 0;
};

}  // namespace

TEST(ClientConfig, ReadsKeysByPatternInTextOrder) {
    EnvConfig c;
    c.checkVersion = true;
    LogCapture log;
    // The raw string keeps the backslashes, so the parser receives x\/y\/ and must turn it into
    // x/y/. The key center_url appears twice with different values, to fix which one is kept.
    ApplyClientConfig(c, R"({"cdn_url":"x\/y\/","is_ts":"1","center_url":"a","center_url":"b","other":5})");
    EXPECT_EQ(c.resServerUrl, "x/y/");
    EXPECT_EQ(c.enableHDR, 1);
    EXPECT_EQ(c.centerServerUrl, "b") << "a later occurrence wins";
    EXPECT_TRUE(log.Contains("cdn_url: x/y/"));
    EXPECT_TRUE(log.Contains("is_ts: 1"));

    // The same config takes a second reply. Here openBugly is a bare 0 rather than a quoted
    // string, and that form must be accepted too.
    ApplyClientConfig(c, R"({"openBugly":0,"upload_url":"http:\/\/u"})");
    EXPECT_FALSE(c.isOpenBugly);
    EXPECT_EQ(c.uploadUrl, "http://u");
    EXPECT_TRUE(log.Contains("isOpenBugly: False"));
}

TEST(ClientConfig, NonIntegerFlagsAreLoggedAndKept) {
    EnvConfig c;
    // Starting from 3 shows that the old value is kept, since a reset to 0 or 1 would be noticed.
    // isOpenBugly is not set here, so its expected true is the default.
    c.enableHDR = 3;
    LogCapture log;
    ApplyClientConfig(c, R"({"is_ts":"yes","openBugly":"x1"})");
    EXPECT_EQ(c.enableHDR, 3);
    EXPECT_TRUE(c.isOpenBugly);
    EXPECT_EQ(log.ErrorCount(), 2);
}

TEST(ChannelFile, AppliesLinesUntilAnEmptyValue) {
    TempDir dir;
    struct Case {
        const char* text;
        const char* channel;
        int package;
        const char* upload;
        bool errorLogged;
    };
    // Every case starts from a fresh config, so channel "nosdk", package 0 and an empty upload
    // address mean "not applied". The empty isDebug value ends reading without an error, and
    // uploadUrl after it is ignored. A line without "=" logs an error and leaves even the earlier
    // channel=abc unapplied, whereas the bad number "seven" keeps the channel applied before it.
    // The last case shows that \r is not part of a value.
    const Case cases[] = {
        {"channel=abc\npackage=7\nisDebug=\nuploadUrl=u\n", "abc", 7, "", false},
        {"channel=k=b=c\n", "k", 0, "", false},  // "k=b=c" on key channel stores "k"
        {"channel=abc\nnoequals\npackage=7\n", "nosdk", 0, "", true},
        {"channel=abc\npackage=seven\nuploadUrl=u\n", "abc", 0, "", true},
        {"channel=x\r\nuploadUrl=u\r\n", "x", 0, "u", false},
    };
    for (const auto& c : cases) {
        EnvConfig config;
        dir.Write("sdkConfig.txt", c.text);
        LogCapture log;
        ReadConfig(config, dir.path() / "sdkConfig.txt");
        EXPECT_EQ(config.channel, c.channel) << c.text;
        EXPECT_EQ(config.package, c.package) << c.text;
        EXPECT_EQ(config.uploadUrl, c.upload) << c.text;
        EXPECT_EQ(log.Contains("read sdkConfig.txt error:", engine::LogLevel::Error), c.errorLogged)
            << c.text;
    }
    // A file that does not exist leaves the defaults in place and must not throw.
    EnvConfig untouched;
    ReadConfig(untouched, dir.path() / "missing.txt");
    EXPECT_EQ(untouched.channel, "nosdk");
}

TEST(ChannelFile, ValueKeepsOnlyTheSecondPiece) {
    TempDir dir;
    dir.Write("sdkConfig.txt", "otherParam=b=c\nisDebug=FALSE\n");
    EnvConfig config;
    // Starts as true, so only a callback that really receives false can make the last check pass.
    // The value FALSE in capitals also shows that case does not matter there.
    bool console = true;
    ReadConfig(config, dir.path() / "sdkConfig.txt", [&](bool on) { console = on; });
    EXPECT_EQ(config.otherParam, "b");
    EXPECT_FALSE(config.isDebug);
    EXPECT_FALSE(console);
}

TEST(Zip, ExtractsEntriesAndRefusesEscapingNames) {
    TempDir dir;
    const fs::path archivePath = dir.path() / "a.zip";
    {
        int err = 0;
        zip_t* z = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_NE(z, nullptr);
        // With a last argument of 0, zip_source_buffer does not take over the memory, and libzip
        // reads it only in zip_close, so both arrays must live until then. The lengths 5 and 4
        // leave out the terminating zero.
        static const char kData[] = "hello";
        static const char kEvil[] = "evil";
        zip_dir_add(z, "sub/", ZIP_FL_ENC_UTF_8);
        zip_file_add(z, "sub/file.txt", zip_source_buffer(z, kData, 5, 0), ZIP_FL_ENC_UTF_8);
        zip_file_add(z, "../escape.txt", zip_source_buffer(z, kEvil, 4, 0), ZIP_FL_ENC_UTF_8);
        zip_file_add(z, "/abs.txt", zip_source_buffer(z, kEvil, 4, 0), ZIP_FL_ENC_UTF_8);
        ASSERT_EQ(zip_close(z), 0);
    }
    // Unpacking one level down means that "../escape.txt" would land inside the TempDir, where the
    // test can look for it and the destructor would remove it.
    fs::create_directories(dir.path() / "out");
    LogCapture log;
    UnZipFile(archivePath, (dir.path() / "out").string() + "/");
    EXPECT_EQ(dir.Read("out/sub/file.txt"), "hello");
    EXPECT_FALSE(fs::exists(dir.path() / "escape.txt"));
    EXPECT_FALSE(fs::exists("/abs.txt"));
    // One error for each of the two refused names. The valid entry is still unpacked, so a refusal
    // does not end the extraction.
    EXPECT_EQ(log.Count("leaves the target folder", engine::LogLevel::Error), 2);
    EXPECT_THROW(UnZipFile(dir.path() / "missing.zip", dir.str()), std::runtime_error);
}

TEST(Servers, DefaultAddressesFollowTheTable) {
    engine::Application::Instance().SetPlatform(engine::Platform::Android);
    // The development host is loopback until a team sets its own: nothing leaves the machine,
    // crash reports included.
    EXPECT_EQ(GameInit::GetServerUrl(0), "http://127.0.0.1:4020");
    EXPECT_EQ(GameInit::GetUploadUrl(0), "http://127.0.0.1:4033");
    engine::BuildSettings::Set("server.lan_dev_host", "192.168.1.20");
    EXPECT_EQ(GameInit::GetServerUrl(0), "http://192.168.1.20:4020");
    EXPECT_EQ(GameInit::GetServerUrl(0, true), "http://192.168.1.20:3019/res_test");
    EXPECT_EQ(GameInit::GetServerUrl(1, true), "http://192.168.1.30:8081/Stable");
    EXPECT_EQ(GameInit::GetServerUrl(2), "http://test.moonport.example");
    EXPECT_EQ(GameInit::GetServerUrl(2, true), "https://test.moonport.example:8080/res_test2");
    EXPECT_EQ(GameInit::GetServerUrl(3), "https://center.moonport.example:9443");
    EXPECT_EQ(GameInit::GetServerUrl(3, true), "https://cdn.moonport.example/res2");
    EXPECT_EQ(GameInit::GetServerUrl(4), "");
    EXPECT_EQ(GameInit::GetUploadUrl(3), "http://192.168.1.20:4033");
    EXPECT_EQ(GameInit::GetUploadUrl(-1), "");
    engine::Application::Instance().SetPlatform(engine::Platform::IPhone);
    EXPECT_EQ(GameInit::GetServerUrl(1), "https://192.168.1.30:3010");
    engine::Application::Instance().SetPlatform(engine::Platform::Android);
    engine::BuildSettings::Remove("server.lan_dev_host");
}

TEST(Platform, NamesAndFlagsFollowThePlatform) {
    struct Case {
        engine::Platform p;
        const char* name;
        bool windows, editor;
    };
    // The name and the two flags are separate answers. OSXEditor is named iOS yet reports true for
    // both flags, and WindowsEditor is named Windows while IsWindows is false.
    const Case cases[] = {{engine::Platform::Android, "Android", false, false},
                          {engine::Platform::IPhone, "iOS", false, false},
                          {engine::Platform::OSXEditor, "iOS", true, true},
                          {engine::Platform::WindowsPlayer, "Windows", true, false},
                          {engine::Platform::WindowsEditor, "Windows", false, true},
                          {engine::Platform::WebGL, "WebGL", false, false},
                          {engine::Platform::Other, "", false, false}};
    for (auto& c : cases) {
        engine::Application::Instance().SetPlatform(c.p);
        EXPECT_EQ(PlatformUtility::PlatformName(), c.name);
        EXPECT_EQ(PlatformUtility::IsWindows(), c.windows);
        EXPECT_EQ(PlatformUtility::IsEditor(), c.editor);
    }
    engine::Application::Instance().SetPlatform(engine::Platform::Android);
    EnvConfig c;
    c.resServerUrl = "http://h/";
    EXPECT_EQ(c.cdnUrl(), "http://h/Android/");
    EXPECT_TRUE(c.isNoSDK());
    // The comparison is case-sensitive: "nosdk", the default, counts as no SDK, but "NoSDK" does
    // not.
    c.channel = "NoSDK";
    EXPECT_FALSE(c.isNoSDK());
}
