// The crash-report bridge: forwards error log lines, logged exceptions, exceptions that reach
// std::terminate and fatal signals to the crash-report service, which lives on the Java side in
// the class "com.morv.common.BuglyUtils" (reached by static calls through the Java bridge).
//
// Reports are (category, message, stack text). Error lines are filed as "ZantoLogError", or as
// "LuaLogError" / "ServerError" when they start so; logged exceptions under the text before
// their first ":" (else "ZantoException"). The same category and message within one second is
// counted, not sent again; once the second is over the count goes out with the report's text
// (" (repeated N times since the last report)"), with the next repeat or at the end of a frame. The
// bridge's own failure lines are never reported (a failing call cannot feed itself).
//
// Needs: the engine's Java bridge and log, CrashHandlers, nlohmann-json.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/bridge/JavaBridge.h"
#include "engine/core/Log.h"
#include "platform/CrashHandlers.h"

namespace moonport {

class BuglyManager {
  public:
    static constexpr const char* BUGLY_UTILS_CLASS = "com.morv.common.BuglyUtils";
    // TestJavaCrash makes the Java side crash: only debug builds let it through.
#ifdef NDEBUG
    static constexpr bool kDebugBuild = false;
#else
    static constexpr bool kDebugBuild = true;
#endif

    static BuglyManager& Instance();
    static std::shared_ptr<BuglyManager> Shared();

    bool IsInitialized() const {
        return isInitialized_;
    }

    // Sends "Init" once, then installs the log listener, the terminate handler and (unless the
    // Java side runs in a JVM of this process, which owns those signals) the fatal-signal
    // handlers, and sends a fatal signal left by the previous run.
    void Init(const std::string& channel, bool enableCatchAnrTrace, bool enableRecordAnrMainStack,
              const std::string& buglyAppid, bool buglyDebugMode = false, int buglyInitDelay = -1);
    void TestJavaCrash();
    void SetUserId(const std::string& userId);
    void SetDeviceId(const std::string& deviceId);
    void SetAllThreadStackEnable(bool crashEnable, bool anrEnable);
    void SetAllThreadStackEnable(const std::string& userkey, const std::string& uservalue);
    void SetIsDevelopmentDevice();
    void SetbuglylogCache();
    void Buglylog(int logtype, const std::string& tag, const std::string& log);
    void PostException(const std::string& errorType, const std::string& errorMsg,
                       const std::string& errorStack);

    // Reports an exception with its frames (nothing before Init).
    void HandleException(std::string errorType, const std::string& message, const UncaughtException& e);

    // Calls the static Java method `methodName` of the bridge class; errors are logged.
    void ZantoToBuglySdkMsg_Android(const std::string& methodName, const engine::java::JavaArgs& param);
    void ZantoToBuglySdkMsg(const std::string& methodName, const engine::java::JavaArgs& param) {
        ZantoToBuglySdkMsg_Android(methodName, param);
    }

    // The log listener (public for tests): files error and exception lines.
    void OnLog(const std::string& text, const std::string& stack, engine::LogLevel level);

    // Where a fatal signal's report waits for the next start (set by the program; empty: signals
    // are not handled).
    std::filesystem::path signalReportFile;

    // Back to the state before Init (tests).
    void Reset();

  private:
    BuglyManager() = default;
    bool ShouldSend(const std::string& category, std::string& message, const std::string& stack);
    void SendRepeatCounts();

    std::atomic<bool> isInitialized_{false};
    std::shared_ptr<engine::java::JavaClass> buglyUtilsClass_;
    std::mutex classMutex_;
    int logListener_ = 0;
    int frameHook_ = 0;

    struct Repeat {
        double lastSent = 0;  // realtime since start-up, seconds
        int suppressed = 0;
        std::string category;
        std::string message;
        std::string stack;  // of the last repeat
    };
    std::mutex repeatMutex_;
    std::map<std::string, Repeat> repeats_;
};

}  // namespace moonport
