// The bridges through the desktop backend (in-process stand-ins), installed as the program does:
// reports kept as JSON lines and posted to a loopback collector, SDK answers from a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "boot/GameInit.h"
#include "bootconfig/EnvConfig.h"
#include "engine/bridge/Defaults.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "platform/BridgeFixture.h"
#include "platform/PlatformBridges.h"
#include "platform/SDKManager.h"
#include "support/HttpTestServer.h"

namespace moonport {
namespace {

namespace fs = std::filesystem;

// Every test runs with its own data folder, loopback server and EnvConfig. EnvConfig::Instance is
// a global pointer aimed at the member config_, so it has to be put back before the fixture dies.
class NativeBridgeTest : public test::BridgeTest {
  protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // The process id keeps test processes running side by side out of each other's folder;
        // remove_all then clears what an earlier process with the same id may have left.
        dir_ = fs::temp_directory_path() / ("moonport-native-bridge-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        app().SetDataPath(dir_);
        server_ = std::make_unique<test::HttpTestServer>(dir_);
        server_->OnPost("crash/report", [this](const test::HttpTestServer::FormFields& fields) {
            // Received() takes the same mutex, so a test can poll the count while the server adds
            // a report from another thread.
            std::lock_guard lock(mutex_);
            for (auto& [name, value] : fields) {
                if (name == "report") {
                    received_.push_back(value);
                }
            }
            return std::string("ok");
        });
        config_.uploadUrl = "http://127.0.0.1:" + std::to_string(server_->port());
        saved_ = EnvConfig::Instance;
        EnvConfig::Instance = &config_;
    }
    void TearDown() override {
        EnvConfig::Instance = saved_;
        engine::BuildSettings::Remove(engine::java_defaults::kSdkScriptSetting);
        BridgeTest::TearDown();
        app().SetDataPath(".");
        // The handler captures this and uses mutex_ and received_. Both are declared after server_
        // and so are destroyed before it; dropping the server here keeps a late request from
        // touching dead members.
        server_.reset();
        fs::remove_all(dir_);
    }
    size_t Received() {
        std::lock_guard lock(mutex_);
        return received_.size();
    }

    fs::path dir_;
    std::unique_ptr<test::HttpTestServer> server_;
    std::mutex mutex_;
    std::vector<std::string> received_;
    EnvConfig config_;
    EnvConfig* saved_ = nullptr;
};

TEST_F(NativeBridgeTest, ReportsAreKeptAsJsonLinesAndPostedToTheUploadAddress) {
    InstallPlatformBridges();
    ASSERT_NE(NativePlatformStandIns(), nullptr);
    GameInit::buglyInit(BuglyInitArgs{"7", false, true, "0123abcdef", false, 0});
    // The quotes in the id show that values are escaped: the stored line must parse and give back
    // the same text.
    BuglyManager::Instance().SetUserId("player \"one\"");
    test::LogCapture log;
    // The text carries its category as a prefix with no separator: it is split into "ServerError"
    // and "login failed", as checked below.
    engine::Log::Error("ServerErrorlogin failed");
    ASSERT_TRUE(RunUntil([&] { return Received() == 1; }, kIoFrames));

    std::ifstream in(dir_ / "bugly" / "reports.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    auto report = nlohmann::json::parse(line);
    EXPECT_EQ(report["category"], "ServerError");
    EXPECT_EQ(report["message"], "login failed");
    EXPECT_EQ(report["appId"], "0123abcdef");
    EXPECT_EQ(report["channel"], "7");
    EXPECT_EQ(report["userId"], "player \"one\"");
    // Comparing parsed values ignores spacing and key order, and shows that the posted field holds
    // the same report as the kept line.
    EXPECT_EQ(nlohmann::json::parse(received_[0]), report);
    // Sent reports leave the outbox.
    ASSERT_TRUE(RunUntil([&] { return fs::is_empty(dir_ / "bugly" / "outbox"); }, kIoFrames));
}

TEST_F(NativeBridgeTest, ReportsWaitingForUploadAreBoundedOldestFirst) {
    engine::BuildSettings::Set(std::string(engine::java_defaults::kCrashOutboxLimitSetting), "3");
    config_.uploadUrl.clear();  // nowhere to send them: they wait
    InstallPlatformBridges();
    GameInit::buglyInit(BuglyInitArgs{"7", false, true, "0123abcdef", false, 0});
    // With a limit of 3, the five reports m0 to m4 push out m0 and m1.
    for (int i = 0; i < 5; ++i) {
        BuglyManager::Instance().PostException("Cat", "m" + std::to_string(i), "");
    }
    std::vector<std::string> waiting;
    for (auto& e : fs::directory_iterator(dir_ / "bugly" / "outbox")) {
        waiting.push_back(nlohmann::json::parse(std::ifstream(e.path()))["message"]);
    }
    // directory_iterator promises no order, so the messages are sorted before the comparison.
    std::sort(waiting.begin(), waiting.end());
    EXPECT_EQ(waiting, (std::vector<std::string>{"m2", "m3", "m4"}));
    engine::BuildSettings::Remove(engine::java_defaults::kCrashOutboxLimitSetting);
}

// Each new report sends the waiting ones again; a collector that stays unreachable is named once
// per report, not once more at every retry (the log grew by all waiting reports for each new one).
TEST_F(NativeBridgeTest, AFailedUploadIsLoggedOncePerReport) {
    config_.uploadUrl = "http://127.0.0.1:9";  // nothing listens there
    InstallPlatformBridges();
    GameInit::buglyInit(BuglyInitArgs{"7", false, true, "0123abcdef", false, 0});
    test::LogCapture log;
    const std::string failed = "Failed to upload the crash report '";
    for (int i = 0; i < 3; ++i) {
        BuglyManager::Instance().PostException("Cat", "m" + std::to_string(i), "");
        // Waiting for warning number i + 1 before posting the next report makes sure the earlier
        // ones are already waiting and get retried; a warning per retry would name m0 more than
        // once.
        ASSERT_TRUE(RunUntil([&] { return log.Count(failed, engine::LogLevel::Warning) > i; }, kIoFrames));
    }
    std::map<std::string, int> named;
    for (const auto& line : log.lines()) {
        if (const auto at = line.text.find(failed); at != std::string::npos) {
            // The name stands between the opening quote, which ends the searched prefix, and the
            // next quote: it starts at at + failed.size(), and its length is the position of the
            // closing quote minus that start.
            ++named[line.text.substr(at + failed.size(),
                                     line.text.find('\'', at + failed.size()) - at - failed.size())];
        }
    }
    EXPECT_EQ(named.size(), 3u);
    for (const auto& [name, times] : named) {
        EXPECT_EQ(times, 1) << name;
    }
}

TEST_F(NativeBridgeTest, TheSdkStandInAnswersFromItsScriptThroughGameManager) {
    // An answer may be a list of messages or a single text. {0} and {1} stand for the call's
    // arguments, so SendEvent("open", "shop") answers "sent open=shop".
    engine::BuildSettings::Set(std::string(engine::java_defaults::kSdkScriptSetting),
                               R"({"Login": ["{\"event\":\"login\"}"], "SendEvent": "sent {0}={1}"})");
    InstallPlatformBridges();
    engine::GameObject::Create("GameManager")->AddComponent<SDKManager>();
    SDKManager::Login();
    SDKManager::SendEvent("open", "shop");
    SDKManager::Logout();  // no answer in the script
    Frame();
    EXPECT_EQ(host_.calls, (std::vector<std::pair<std::string, std::string>>{
                               {"SDKInterface.OnMessage", R"({"event":"login"})"},
                               {"SDKInterface.OnMessage", "sent open=shop"}}));
    // The journal notes calls whether or not the script answers them, which is why Logout shows
    // here but not among the host's calls.
    EXPECT_EQ(NativePlatformStandIns()->sdk->journal().entries(),
              (std::vector<std::string>{"Login()", "SendEvent(open,shop)", "Logout()"}));
}

}  // namespace
}  // namespace moonport
