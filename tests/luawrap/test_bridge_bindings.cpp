// The crash-report and SDK bridges as scripts see them, in a real Lua environment, over the
// desktop stand-ins of the Java side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/bridge/Defaults.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/GameObject.h"
#include "lua/LuaManager.h"
#include "luawrap/Wrappers.h"
#include "platform/BuglyManager.h"
#include "platform/PlatformBridges.h"
#include "platform/SDKManager.h"
#include "support/EngineFixture.h"
#include "support/ScriptFixture.h"

namespace moonport {
namespace {

class BridgeBindingsTest : public test::EngineTest {
  protected:
    // The setting and the data path are in place before the bridges are installed, and the bridges
    // before the scripts start.
    void SetUp() override {
        EngineTest::SetUp();
        dir_ = std::filesystem::temp_directory_path() /
               ("moonport-bridge-bindings-" + std::to_string(::getpid()));
        // The process id in the name keeps test processes that run at the same time out of each
        // other's directory.
        std::filesystem::create_directories(dir_);
        app().SetDataPath(dir_);  // where the crash-report stand-in keeps its reports
        BuglyManager::Instance().Reset();
        // The setting maps an SDK method name to the list of answers it gives. Login gives two,
        // and the first is JSON text inside a JSON string, hence the doubled escaping.
        engine::BuildSettings::Set(std::string(engine::java_defaults::kSdkScriptSetting),
                                   R"({"Login": ["{\"event\":\"login\"}", "second"]})");
        InstallPlatformBridges();
        test::StartScripts();
    }
    void TearDown() override {
        // The scripts stop first, while the bridge and the directory they may still use are in
        // place. The data path is moved away before the directory is deleted.
        test::StopScripts();
        BuglyManager::Instance().Reset();
        engine::BuildSettings::Remove(engine::java_defaults::kSdkScriptSetting);
        engine::java::JavaBridge::Install(nullptr);
        app().SetDataPath(".");
        std::filesystem::remove_all(dir_);
        EngineTest::TearDown();
    }
    std::string Run(const std::string& code) { return test::RunScript(code); }
    std::filesystem::path dir_;
    // Returns a copy, so a journal read earlier does not change with later calls.
    std::vector<std::string> CrashJournal() {
        return NativePlatformStandIns()->crashReports->journal().entries();
    }
};

TEST_F(BridgeBindingsTest, ScriptsDriveTheCrashReportBridge) {
    EXPECT_EQ(Run("return BuglyManager.Instance.IsInitialized"), "false");
    // Three arguments match no form of Init, so the call is refused before it reaches the bridge:
    // the journal below holds just the six-argument Init.
    EXPECT_EQ(Run("BuglyManager.Instance:Init('7', false, true) return 1"),
              "error: invalid arguments to BuglyManager.Init!");
    EXPECT_EQ(Run("BuglyManager.Instance:Init('7', false, true, 'appid', false, 3) "
                  "return BuglyManager.Instance.IsInitialized"),
              "true");
    // The argument types choose the overload: two booleans are journalled as
    // setAllThreadStackEnable, two strings as putUserData.
    Run("local b = BuglyManager.Instance "
        "b:SetAllThreadStackEnable(true, false) b:SetAllThreadStackEnable('k', 'v') "
        "b:Buglylog(1, 'tag', 'text') b:PostException('Cat', 'msg', 'stack')");
    EXPECT_EQ(CrashJournal(),
              (std::vector<std::string>{
                  R"(Init({"AppChannel":"7","EnableCatchAnrTrace":false,"EnableRecordAnrMainStack":true,)"
                  R"("AppId":"appid","isDebug":false,"AppReportDelay":3}))",
                  R"(setAllThreadStackEnable({"crashEnable":true,"anrEnable":false}))",
                  R"(putUserData({"userkey":"k","uservalue":"v"}))", "buglylog(1,tag,text)",
                  "postException(Cat,msg,stack)"}));
    EXPECT_EQ(Run("BuglyManager.Instance.IsInitialized = false"),
              "error: BuglyManager.IsInitialized is read-only");
}

TEST_F(BridgeBindingsTest, SdkAnswersReachSDKInterfaceOnMessageInOrderAndScriptErrorsAreLogged) {
    engine::GameObject::Create("GameManager")->AddComponent<SDKManager>();
    // The handler stores the message before it raises, so 'second' still appears in got.
    Run("got = {} SDKInterface = { OnMessage = function(msg) got[#got + 1] = msg "
        "if msg == 'second' then error('boom in OnMessage') end end }");
    EXPECT_EQ(Run("SDKManager.Login() SDKManager.SendEvent('', 'dropped') return SDKManager.Instance ~= nil"),
              "true");
    // The capture starts after Login has returned and still sees the error, which shows that the
    // answers are handed to the script during the frame and not inside the Login call.
    test::LogCapture log;
    Frame();
    EXPECT_EQ(Run("return table.concat(got, '|')"), R"({"event":"login"}|second)");
    // One raising answer gives one logged error, and the message raised by the script is kept in
    // the log.
    EXPECT_EQ(log.Count("[SDK] Failed to call 'SDKInterface.OnMessage': ", engine::LogLevel::Error), 1);
    EXPECT_EQ(log.Count("boom in OnMessage", engine::LogLevel::Error), 1);
    EXPECT_EQ(NativePlatformStandIns()->sdk->journal().entries(),
              (std::vector<std::string>{"Login()", "SendEvent()"}));
    // An exception from the Java side reaches the script as an ordinary Lua error. The signature
    // ()V stands for a method without arguments that returns nothing.
    EXPECT_EQ(Run("SDKManager.CallSDKInterface('Nothing', '', '') return 1"),
              "error: java.lang.NoSuchMethodError: android.app.Activity.Nothing()V");
}

}  // namespace
}  // namespace moonport
