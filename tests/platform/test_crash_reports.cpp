// Crashes of the process: an exception that reaches std::terminate and a SIGSEGV each leave a
// report with file and line frames, and the next start sends it to a loopback collector.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "boot/GameInit.h"
#include "bootconfig/EnvConfig.h"
#include "platform/BridgeFixture.h"
#include "platform/PlatformBridges.h"
#include "support/HttpTestServer.h"

namespace moonport {
namespace {

namespace fs = std::filesystem;

[[gnu::noinline]] void ThrowUncaught(int depth) {
    throw std::runtime_error("deliberate failure " + std::to_string(depth));
}

// A real fault (not undefined behaviour the sanitizers would stop first): a store into a page
// that may not be written.
[[gnu::noinline]] void CrashHere() {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 42;
}

class CrashReportTest : public test::BridgeTest {
  protected:
    void SetUp() override {
        BridgeTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Under AddressSanitizer the child must leave SIGSEGV to the shell's handler (ASan
        // otherwise keeps the signal and reports the fault itself); other builds ignore this.
        std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
        if (asan.find("handle_segv") == std::string::npos) {
            asan += std::string(asan.empty() ? "" : ":") + "handle_segv=0:allow_user_segv_handler=1";
            ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        }
        saved_ = EnvConfig::Instance;
        EnvConfig::Instance = &config_;
    }
    void TearDown() override {
        EnvConfig::Instance = saved_;
        BridgeTest::TearDown();
    }
    // The same folder in the test and in its re-executed child.
    fs::path CrashDir() {
        const std::string var = "MOONPORT_CRASH_TEST_DIR_" +
                                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        if (const char* dir = std::getenv(var.c_str())) {
            return dir;
        }
        fs::path dir = fs::temp_directory_path() / ("moonport-crash-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv(var.c_str(), dir.c_str(), 1);
        return dir;
    }
    // What the program does at start-up, up to the crash-report bridge.
    void StartShell(const fs::path& dir, const std::string& uploadUrl) {
        app().SetDataPath(dir);
        config_.uploadUrl = uploadUrl;
        InstallPlatformBridges();
        GameInit::buglyInit(BuglyInitArgs{"7", false, true, "0123abcdef", false, 0});
    }
    // Starts again with a collector and returns the one report it receives.
    nlohmann::json NextStartSends(const fs::path& dir) {
        BuglyManager::Instance().Reset();
        test::HttpTestServer collector(dir);
        std::mutex mutex;
        std::vector<std::string> got;
        collector.OnPost("crash/report", [&](const test::HttpTestServer::FormFields& fields) {
            std::lock_guard lock(mutex);
            got.push_back(fields.at(0).second);
            return std::string("ok");
        });
        StartShell(dir, "http://127.0.0.1:" + std::to_string(collector.port()));
        EXPECT_TRUE(RunUntil(
            [&] {
                std::lock_guard lock(mutex);
                return !got.empty();
            },
            kIoFrames));
        std::lock_guard lock(mutex);
        EXPECT_EQ(got.size(), 1u);
        fs::remove_all(dir);
        return got.empty() ? nlohmann::json() : nlohmann::json::parse(got[0]);
    }

    EnvConfig config_;
    EnvConfig* saved_ = nullptr;
};

TEST_F(CrashReportTest, AnExceptionLeavingAThreadIsReportedWithItsFrames) {
    const fs::path dir = CrashDir();
    EXPECT_EXIT(
        {
            test::LogCapture quiet;
            StartShell(dir, "");
            std::thread([] { ThrowUncaught(1); }).join();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_FALSE(fs::exists(dir / "bugly" / "crash-signal.txt")) << "reported once, not again as SIGABRT";
    auto report = NextStartSends(dir);
    EXPECT_EQ(report["category"], "Uncaught Exception");
    EXPECT_EQ(report["message"], "deliberate failure 1");
    const std::string stack = report["stack"];
    EXPECT_TRUE(std::regex_search(
        stack,
        std::regex(
            R"(^moonport::\(anonymous namespace\)\.ThrowUncaught \(int depth\) \(at /.*test_crash_reports\.cpp:\d+\)$)",
            std::regex::multiline)))
        << stack;
}

TEST_F(CrashReportTest, ASegmentationFaultIsWrittenDownAndSentOnTheNextStart) {
    const fs::path dir = CrashDir();
    EXPECT_EXIT(
        {
            test::LogCapture quiet;
            StartShell(dir, "");
            CrashHere();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    ASSERT_TRUE(fs::exists(dir / "bugly" / "crash-signal.txt"));
    auto report = NextStartSends(dir);
    EXPECT_EQ(report["category"], "Fatal Signal");
    EXPECT_EQ(report["message"], "SIGSEGV (signal 11)");
    const std::string stack = report["stack"];
    EXPECT_TRUE(std::regex_search(
        stack,
        std::regex(
            R"(^moonport::\(anonymous namespace\)\.CrashHere \(\) \(at /.*test_crash_reports\.cpp:\d+\)\n)")))
        << "the faulting function comes first:\n"
        << stack;
}

}  // namespace
}  // namespace moonport
