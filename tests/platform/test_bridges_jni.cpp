// The crash-report and SDK bridges through the JNI backend, against a real JVM running the Java
// stand-ins of tests/platform/java (their call journal shows what reached the Java side).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/AppFacade.h"
#include "boot/GameManager.h"
#include "bootconfig/EnvConfig.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "platform/BridgeFixture.h"
#include "platform/BuglyManager.h"
#include "platform/PlatformBridges.h"
#include "platform/SDKManager.h"

namespace moonport {
namespace {

using engine::LogLevel;
using engine::java::JavaError;
using test::LogCapture;
using test::TakeJournal;
using Journal = std::vector<std::string>;

// Runs the bridges against the process's single JVM. State on the Java side outlives a test, so
// SetUp puts it back to a known start, and the journal then holds only what the test itself
// causes.
class JniBridgeTest : public test::BridgeTest {
  protected:
    void SetUp() override {
        BridgeTest::SetUp();
        jvm_ = test::TestJvm();
        // Needed for each test, because the base fixture's TearDown uninstalls the bridge.
        engine::java::JavaBridge::Install(jvm_);
        jvm_->FindClass("com.morv.common.BuglyUtils")->CallStatic("failWith", {std::string()});
        // Brings back the activity, which the SDK test below uninstalls.
        jvm_->FindClass("com.moonport.player.MainActivity")->CallStatic("install", {});
        // Taking the journal also empties it, so entries from earlier tests and from this setup
        // are thrown away.
        TakeJournal(*jvm_);
    }
    // Initializes crash reporting and drops the resulting Init entry, so tests that are not about
    // Init see only their own calls. A delay of -1 means that none is sent.
    void InitBugly(int delay = -1) {
        BuglyManager::Instance().Init("7", false, true, "0123abcdef", false, delay);
        TakeJournal(*jvm_);
    }
    std::shared_ptr<engine::java::JniBridge> jvm_;
};

TEST_F(JniBridgeTest, InitSendsCompactJsonInKeyOrderOnceAndDelayOnlyWhenSet) {
    auto& bugly = BuglyManager::Instance();
    bugly.Init("7", false, true, "0123abcdef", false, -1);
    bugly.Init("8", true, true, "other", true, 0);  // a second Init sends nothing
    // The keys must come in exactly this order, and AppReportDelay is absent because the delay was
    // -1.
    EXPECT_EQ(
        TakeJournal(*jvm_),
        Journal({R"(Init({"AppChannel":"7","EnableCatchAnrTrace":false,"EnableRecordAnrMainStack":true,)"
                 R"("AppId":"0123abcdef","isDebug":false}))"}));
    EXPECT_TRUE(bugly.IsInitialized());

    // Reset makes the next Init count as a first one again.
    bugly.Reset();
    bugly.Init("7", false, true, "q\"uo\\te", true, 0);  // quotes and backslashes stay valid JSON
    // A delay of 0 is a real value and is sent, unlike -1. The app id q"uo\te arrives with its
    // quote and backslash escaped.
    EXPECT_EQ(
        TakeJournal(*jvm_),
        Journal({R"(Init({"AppChannel":"7","EnableCatchAnrTrace":false,"EnableRecordAnrMainStack":true,)"
                 R"("AppId":"q\"uo\\te","isDebug":true,"AppReportDelay":0}))"}));
}

TEST_F(JniBridgeTest, OperationsWaitForInitAndPassTheirArgumentsAsTheJavaSideExpects) {
    auto& bugly = BuglyManager::Instance();
    LogCapture log;
    bugly.SetUserId("before");
    bugly.PostException("a", "b", "c");
    engine::Log::Error("dropped before Init");
    // Calls made before Init are dropped rather than kept for later: "before" does not turn up in
    // the journal checked at the end either.
    EXPECT_TRUE(TakeJournal(*jvm_).empty());

    InitBugly();
    bugly.SetUserId("u-1");
    bugly.SetDeviceId("d-1");
    bugly.SetAllThreadStackEnable(true, false);
    // The explicit std::string matters: bare literals are pointers, which convert to bool more
    // readily than to a string and would select the overload used one line above. This overload
    // ends up as putUserData on the Java side.
    bugly.SetAllThreadStackEnable(std::string("level"), std::string("3"));
    bugly.SetIsDevelopmentDevice();
    bugly.SetbuglylogCache();
    bugly.Buglylog(2, "tag", "你好");
    bugly.PostException("Cat", "msg", "stack");
    EXPECT_EQ(TakeJournal(*jvm_),
              Journal({"setUserId(u-1)", "setDeviceId(d-1)",
                       R"(setAllThreadStackEnable({"crashEnable":true,"anrEnable":false}))",
                       R"(putUserData({"userkey":"level","uservalue":"3"}))", "setIsDevelopmentDevice()",
                       "setbuglylogCache()", "buglylog(2,tag,你好)", "postException(Cat,msg,stack)"}));
}

TEST_F(JniBridgeTest, LogLinesAreFiledUnderTheirCategories) {
    InitBugly();
    LogCapture log;
    struct Case {
        LogLevel level;
        std::string text;
        std::string expected;  // the journal's postException(category,message, prefix
    };
    // For errors, a known prefix becomes the category and is cut from the message; other errors
    // get a default category. For exceptions, the text before the first colon is the category and
    // the rest keeps its space, hence ", x,". With no colon, or nothing in front of it, the whole
    // line stays the message. Warnings and information are not reported.
    const std::vector<Case> cases = {
        {LogLevel::Error, "ServerErrorlogin failed", "postException(ServerError,login failed,"},
        {LogLevel::Error, "LuaLogErrorbad table", "postException(LuaLogError,bad table,"},
        {LogLevel::Error, "plain failure", "postException(ZantoLogError,plain failure,"},
        {LogLevel::Exception, "NullReferenceException: x", "postException(NullReferenceException, x,"},
        {LogLevel::Exception, "no colon here", "postException(ZantoException,no colon here,"},
        {LogLevel::Exception, ":leading colon", "postException(ZantoException,:leading colon,"},
        {LogLevel::Warning, "a warning", ""},
        {LogLevel::Info, "an information", ""},
    };
    for (auto& c : cases) {
        // The texts all differ, so the limit on repeated reports does not hold back any of these
        // cases.
        engine::Log::Write(c.level, c.text);
        Journal j = TakeJournal(*jvm_);
        if (c.expected.empty()) {
            EXPECT_TRUE(j.empty()) << c.text;
        } else {
            ASSERT_EQ(j.size(), 1u) << c.text;
            // rfind with position 0 tests only the start of the entry; the stack trace that
            // follows varies and is checked loosely below.
            EXPECT_EQ(j[0].rfind(c.expected, 0), 0u) << j[0];
            EXPECT_NE(j[0].find("  at "), std::string::npos) << "the line's stack trace travels with it";
        }
    }
}

TEST_F(JniBridgeTest, AFailingReportLogsOneErrorLineAndDoesNotFeedItself) {
    InitBugly();
    jvm_->FindClass("com.morv.common.BuglyUtils")->CallStatic("failWith", {std::string("service down")});
    LogCapture log;
    // From the log listener: the failure line is not reported again (nor seen by listeners).
    engine::Log::Error("first failure");
    // Runs some frames so that a failure line reported back to Java by mistake would have time to
    // show up as further errors.
    Frames(3);
    // Only the original error is counted, since the line about the failed report is kept from the
    // listeners.
    EXPECT_EQ(log.ErrorCount(), 1);
    // A direct call: one failure line, which the listener leaves alone.
    BuglyManager::Instance().PostException("Cat", "msg", "stack");
    Frames(3);
    EXPECT_EQ(log.Count("ZantoToBuglySdkMsg_Android Error ,methodName:postException , error msg:"
                        "java.lang.RuntimeException: service down",
                        LogLevel::Error),
              1);
    // One from the first error plus one from the direct call, whose failure line does reach the
    // listeners.
    EXPECT_EQ(log.ErrorCount(), 2);
    EXPECT_TRUE(TakeJournal(*jvm_).empty());
    EXPECT_EQ(jvm_->liveHandles(), 1);  // only the kept BuglyUtils class handle
}

TEST_F(JniBridgeTest, TheSameReportEveryFrameGoesOutOncePerSecondWithItsRepeatCount) {
    InitBugly();
    LogCapture log;
    // The 90 errors split into 1 + 59 + 30: the first goes out at once, the next 59 are held until
    // the second is over and go out as one report, and the last 30 wait for the second after that.
    for (int i = 0; i < 90; ++i) {  // 1.5 s of frames
        engine::Log::Error("LuaLogErrorsame every frame");
        Frame();
    }
    Journal j = TakeJournal(*jvm_);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0].rfind("postException(LuaLogError,same every frame,", 0), 0u);
    EXPECT_EQ(j[1].rfind(
                  "postException(LuaLogError,same every frame (repeated 59 times since the last report),", 0),
              0u)
        << j[1];
    // The repeats stop: their count still goes out once the second is over.
    Frames(60);
    j = TakeJournal(*jvm_);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0].rfind(
                  "postException(LuaLogError,same every frame (repeated 30 times since the last report),", 0),
              0u)
        << j[0];
    // Once the last count has gone out nothing is left waiting, so two more seconds stay silent.
    Frames(120);
    EXPECT_TRUE(TakeJournal(*jvm_).empty());
}

TEST_F(JniBridgeTest, TestJavaCrashReachesJavaOnlyInDebugBuilds) {
    LogCapture log;
    // Called without Init, so unlike the reporting calls this one does not wait for it. What is
    // expected follows the build kind the test was compiled with.
    BuglyManager::Instance().TestJavaCrash();
    EXPECT_EQ(TakeJournal(*jvm_), BuglyManager::kDebugBuild ? Journal({"testJavaCrash()"}) : Journal());
}

TEST_F(JniBridgeTest, SdkCallsFollowTheArgumentRulesAndReleaseTheirHandles) {
    // The number of Java references held before the calls; a bridge call that kept one would raise
    // it, and in a long session such leftovers add up.
    const int before = jvm_->liveHandles();
    SDKManager::Login();
    SDKManager::Logout();
    SDKManager::PointOut("order-1");
    SDKManager::UpdatePlayerInfo("lv 3");
    SDKManager::SendEvent("open", "shop");
    SDKManager::SendEvent("open", "");
    // An empty first text ends the argument list, so the second is dropped too and Java sees a
    // call without arguments. An empty second text is simply left out, as in the line before.
    SDKManager::SendEvent("", "lone second text");
    EXPECT_EQ(TakeJournal(*jvm_),
              Journal({"Login()", "Logout()", "PointOut(order-1)", "ReportPlayerInfo(lv 3)",
                       "SendEvent(open,shop)", "SendEvent(open)", "SendEvent()"}));
    EXPECT_EQ(jvm_->liveHandles(), before);

    // PointOut() does not exist, Exit throws, and with no activity there is nothing to call.
    EXPECT_THROW(SDKManager::CallSDKInterface("PointOut", "", ""), JavaError);
    // Caught by hand rather than with EXPECT_THROW to compare the message, which must be the Java
    // exception's class and text with nothing added.
    try {
        SDKManager::CallSDKInterface("Exit", "", "");
        FAIL();
    } catch (const JavaError& e) {
        EXPECT_STREQ(e.what(), "java.lang.IllegalStateException: exit refused");
    }
    jvm_->FindClass("com.moonport.player.MainActivity")->CallStatic("uninstall", {});
    EXPECT_THROW(SDKManager::Login(), JavaError);
    EXPECT_THROW(jvm_->FindClass("com.example.Missing"), JavaError);
    // The failed calls have to release their references too, not only the ones that succeeded.
    EXPECT_EQ(jvm_->liveHandles(), before);
}

TEST_F(JniBridgeTest, AnswersFromAJavaThreadReachTheScriptsOnTheMainThreadInOrder) {
    auto* sdk = engine::GameObject::Create("GameManager")->AddComponent<SDKManager>();
    host_.loaded = false;
    SDKManager::Login();  // answers at once through Player.sendMessage
    jvm_->FindClass("com.moonport.player.MainActivity")
        ->CallStatic("answerFromThread", {std::string("m"), 40});
    // One login answer plus 40 from the Java thread. The messages only queue up here, whichever
    // thread sent them, and are delivered by a frame.
    EXPECT_EQ(engine::SceneMessages::PendingCount(), 41u);
    Frame();  // delivered at the start of the frame, but the scripts are not loaded yet
    EXPECT_TRUE(host_.calls.empty());
    // The frame moved the messages from the scene queue into the component, which holds them until
    // the script host reports itself loaded.
    EXPECT_EQ(sdk->waitingMessages(), 41u);
    host_.loaded = true;
    Frame();
    // A single frame hands over the whole backlog, not one message per frame.
    ASSERT_EQ(host_.calls.size(), 41u);
    EXPECT_EQ(host_.calls[0], std::make_pair(std::string("SDKInterface.OnMessage"),
                                             std::string(R"({"event":"login","code":0})")));
    for (int i = 0; i < 40; ++i) {
        // Shifted by one because the login answer came first; m0 to m39 follow in the order they
        // were sent.
        EXPECT_EQ(host_.calls[static_cast<size_t>(i) + 1].second, "m" + std::to_string(i));
    }

    LogCapture log;
    // The host throws before recording the call, so what is checked from here on is the log, not
    // host_.calls.
    host_.failWith = "attempt to index a nil value";  // a script error inside OnMessage
    sdk->OnMessage("x");
    sdk->OnMessage("y");
    // The script error does not leave OnMessage, and the second message is still tried after the
    // first has failed, giving one line for each.
    EXPECT_EQ(log.Count("[SDK] Failed to call 'SDKInterface.OnMessage': attempt to index a nil value",
                        LogLevel::Error),
              2);
}

TEST_F(JniBridgeTest, TheFacadeAddsTheSdkBridgeUnlessNoSdkAndTheBackKeyCallsExit) {
    InstallPlatformBridges();
    engine::java::JavaBridge::Install(jvm_);  // keep the JVM rather than the desktop stand-ins
    EnvConfig config;
    EnvConfig* saved = EnvConfig::Instance;
    // The facade reads its channel through this global pointer, which now points at a local
    // object. It must be put back before the test returns, so an ASSERT in between, which returns
    // early, would leave it dangling.
    EnvConfig::Instance = &config;
    AppFacade::Instance().Reset();
    config.channel = "nosdk";
    AppFacade::Instance().StartUp(true);
    EXPECT_EQ(AppFacade::Instance().GetManager<SDKManager>(), nullptr);
    config.channel = "taptap";
    // Started again without a Reset in between: the SDK manager missing after the first start is
    // added once the channel allows it.
    AppFacade::Instance().StartUp(true);
    EXPECT_NE(AppFacade::Instance().GetManager<SDKManager>(), nullptr);

    LogCapture log;
    GameManager::callSdkInterface("Exit", "", "");  // what the back key does
    // The entry shows that the call reached Java before Exit threw. Unlike
    // SDKManager::CallSDKInterface, which lets the exception out, this hook turns it into one
    // error line.
    EXPECT_EQ(TakeJournal(*jvm_), Journal({"Exit()"}));
    EXPECT_EQ(log.Count("[SDK] Failed to call 'Exit': java.lang.IllegalStateException: exit refused",
                        LogLevel::Error),
              1);
    EnvConfig::Instance = saved;
    AppFacade::Instance().Reset();
}

}  // namespace
}  // namespace moonport
