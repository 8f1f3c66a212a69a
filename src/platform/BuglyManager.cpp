/*
 * Turns error log lines, uncaught exceptions and stored fatal signals into static calls on one
 * Java class. Init sends the settings first, then hooks the log, the frame end and the terminate
 * handler. Reports flow through PostException, where ShouldSend holds back repeats, to
 * ZantoToBuglySdkMsg_Android, while SendRepeatCounts delivers the held counts at the end of a
 * frame. One mutex guards the cached Java class and another the repeat table; neither is held
 * during the static call itself.
 */
#include "platform/BuglyManager.h"

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "engine/core/Application.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Time.h"
#include "platform/Defaults.h"

namespace moonport {
namespace {

// Written by ZantoToBuglySdkMsg_Android and matched by OnLog, so both must keep using this one
// constant.
constexpr std::string_view kOwnFailure = "ZantoToBuglySdkMsg_Android Error ,methodName:";

// True while this thread logs the bridge's own failure: the listener must not report it.
thread_local bool t_loggingFailure = false;

// Compact JSON in insertion order. Invalid UTF-8 is replaced instead of making dump throw, so odd
// text in a setting does not stop the call.
std::string Json(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string LevelCategory(engine::LogLevel level) {
    std::string name = engine::LogLevelName(level);
    if (!name.empty()) {
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    }
    return "Zanto" + name;
}

}  // namespace

// The constructor is private, which rules out make_shared. The static pointer keeps the object
// alive, so the plain reference from Instance stays valid while callers hold or drop their shares.
std::shared_ptr<BuglyManager> BuglyManager::Shared() {
    static std::shared_ptr<BuglyManager> s_instance(new BuglyManager());
    return s_instance;
}

BuglyManager& BuglyManager::Instance() {
    static BuglyManager& instance = *Shared();
    return instance;
}

void BuglyManager::Init(const std::string& channel, bool enableCatchAnrTrace, bool enableRecordAnrMainStack,
                        const std::string& buglyAppid, bool buglyDebugMode, int buglyInitDelay) {
    if (isInitialized_) {
        return;
    }
    nlohmann::ordered_json settings;
    settings["AppChannel"] = channel;
    settings["EnableCatchAnrTrace"] = enableCatchAnrTrace;
    settings["EnableRecordAnrMainStack"] = enableRecordAnrMainStack;
    settings["AppId"] = buglyAppid;
    settings["isDebug"] = buglyDebugMode;
    // -1 means no delay was chosen: the key is left out rather than sent as a number.
    if (buglyInitDelay != -1) {
        settings["AppReportDelay"] = buglyInitDelay;
    }
    ZantoToBuglySdkMsg_Android("Init", {Json(settings)});

    // Failing to install a handler is not fatal: the bridge works without it.
    try {
        // One try block covers all the installs, so the first that throws skips those after it,
        // and Init still completes.
        logListener_ =
            engine::Log::AddListener([this](const std::string& text, const std::string& stack,
                                            engine::LogLevel level) { OnLog(text, stack, level); });
        frameHook_ = engine::Application::Instance().AddFrameHook(engine::FramePhase::EndOfFrame,
                                                                  [this] { SendRepeatCounts(); });
        InstallTerminateHandler(
            [this](const UncaughtException& e) { HandleException("Uncaught Exception", "", e); });
        auto bridge = engine::java::JavaBridge::Current();
        if (!signalReportFile.empty() && bridge != nullptr &&
            std::string_view(bridge->backendName()) != "jni") {
            std::filesystem::create_directories(signalReportFile.parent_path());
            InstallFatalSignalHandlers(signalReportFile);
        }
    } catch (const std::exception&) {
    }
    // Has to be set before the old signal report is sent, because HandleException and
    // PostException drop everything while it is false. Errors logged during the installs above are
    // dropped for the same reason.
    isInitialized_ = true;

    // A fatal signal of the previous run.
    if (!signalReportFile.empty()) {
        try {
            if (auto report = TakeSignalReport(signalReportFile)) {
                // A report named "SIGSEGV" with number 11 gets the message "SIGSEGV (signal 11)".
                UncaughtException e{report->signalName,
                                    report->signalName + " (signal " + std::to_string(report->signal) + ")",
                                    std::move(report->frames)};
                HandleException("Fatal Signal", "", e);
            }
        } catch (const std::exception& e) {
            engine::Log::Warning(std::string("[Bugly] Failed to read the crash report of the last run: ") +
                                 e.what() + ".");
        }
    }
}

// Does not look at isInitialized_, so unlike the setters below it also reaches Java before Init.
void BuglyManager::TestJavaCrash() {
    if (!kDebugBuild) {
        engine::Log::Warning("[Bugly] TestJavaCrash is only available in debug builds.");
        return;
    }
    ZantoToBuglySdkMsg_Android("testJavaCrash", {});
}

// A call before Init is dropped, not kept for later, so the id must be set after Init. The setters
// below follow the same rule.
void BuglyManager::SetUserId(const std::string& userId) {
    if (isInitialized_) {
        ZantoToBuglySdkMsg_Android("setUserId", {userId});
    }
}

void BuglyManager::SetDeviceId(const std::string& deviceId) {
    if (isInitialized_) {
        ZantoToBuglySdkMsg_Android("setDeviceId", {deviceId});
    }
}

void BuglyManager::SetAllThreadStackEnable(bool crashEnable, bool anrEnable) {
    if (isInitialized_) {
        nlohmann::ordered_json j;
        j["crashEnable"] = crashEnable;
        j["anrEnable"] = anrEnable;
        ZantoToBuglySdkMsg_Android("setAllThreadStackEnable", {Json(j)});
    }
}

// Shares its name with the overload above but calls another Java method, "putUserData", with one
// key and value pair.
void BuglyManager::SetAllThreadStackEnable(const std::string& userkey, const std::string& uservalue) {
    if (isInitialized_) {
        nlohmann::ordered_json j;
        j["userkey"] = userkey;
        j["uservalue"] = uservalue;
        ZantoToBuglySdkMsg_Android("putUserData", {Json(j)});
    }
}

void BuglyManager::SetIsDevelopmentDevice() {
    if (isInitialized_) {
        ZantoToBuglySdkMsg_Android("setIsDevelopmentDevice", {});
    }
}

void BuglyManager::SetbuglylogCache() {
    if (isInitialized_) {
        ZantoToBuglySdkMsg_Android("setbuglylogCache", {});
    }
}

void BuglyManager::Buglylog(int logtype, const std::string& tag, const std::string& log) {
    if (isInitialized_) {
        ZantoToBuglySdkMsg_Android("buglylog", {static_cast<std::int32_t>(logtype), tag, log});
    }
}

void BuglyManager::PostException(const std::string& errorType, const std::string& errorMsg,
                                 const std::string& errorStack) {
    if (!isInitialized_) {
        return;
    }
    // A copy, because ShouldSend may append the repeat count to it.
    std::string message = errorMsg;
    if (!ShouldSend(errorType, message, errorStack)) {
        return;
    }
    ZantoToBuglySdkMsg_Android("postException", {errorType, message, errorStack});
}

namespace {

// Converts milliseconds to seconds, the unit of realtimeSinceStartup: 1500 gives 1.5. The setting
// is looked up on each call.
double RepeatWindowSeconds() {
    return static_cast<double>(engine::BuildSettings::GetInt(platform_defaults::kRepeatWindowSetting,
                                                             platform_defaults::kRepeatWindowMs)) /
           1000.0;
}

std::string WithRepeatCount(const std::string& message, int count) {
    return message + " (repeated " + std::to_string(count) + " times since the last report)";
}

}  // namespace

// Returns false when the report is a repeat inside the window. With a window of 1 s and a report
// sent at 10.0, repeats at 10.2 and 10.5 are counted; one at 11.3 goes out with "repeated 2
// times", unless the end of a frame has already delivered that count.
bool BuglyManager::ShouldSend(const std::string& category, std::string& message, const std::string& stack) {
    // Only the main thread's reports repeat every frame; a crash on another thread always goes out.
    if (!engine::Log::OnMainThread()) {
        return true;
    }
    const double window = RepeatWindowSeconds();
    const double now = engine::Time::realtimeSinceStartup();
    std::lock_guard lock(repeatMutex_);
    // Built before the count is appended to message, since otherwise a counted report would be
    // filed under a new key and its repeats would no longer match.
    const std::string key = category + '\n' + message;
    auto it = repeats_.find(key);
    // A clock reading earlier than lastSent counts as an expired window, so a clock that went back
    // cannot suppress a report for long.
    if (it != repeats_.end() && now - it->second.lastSent < window && now >= it->second.lastSent) {
        ++it->second.suppressed;
        it->second.stack = stack;
        return false;
    }
    if (it != repeats_.end() && it->second.suppressed > 0) {
        message = WithRepeatCount(message, it->second.suppressed);
    }
    // Keeps the table bounded. Expired entries without a waiting count go first; if that frees
    // nothing, the whole table is cleared, including counts not yet sent.
    if (it == repeats_.end() && repeats_.size() >= platform_defaults::kRepeatMemory) {
        std::erase_if(repeats_, [&](const auto& entry) {
            return now - entry.second.lastSent >= window && entry.second.suppressed == 0;
        });
        if (repeats_.size() >= platform_defaults::kRepeatMemory) {
            repeats_.clear();
        }
    }
    // The message is cut back out of the key because the parameter may now carry a count. For
    // "ServerError" the cut starts at 12: eleven letters and the newline.
    repeats_[key] = Repeat{now, 0, category, key.substr(category.size() + 1), {}};
    return true;
}

// Delivers counts whose window is over even when the error does not come back, which ShouldSend
// alone could not do.
void BuglyManager::SendRepeatCounts() {
    const double window = RepeatWindowSeconds();
    const double now = engine::Time::realtimeSinceStartup();
    std::vector<Repeat> due;
    {
        // Due entries are copied under the lock and sent after it is released. The mutex is not
        // recursive, so an error logged on this thread during a Java call would otherwise block in
        // ShouldSend.
        std::lock_guard lock(repeatMutex_);
        for (auto& [key, r] : repeats_) {
            if (r.suppressed > 0 && (now - r.lastSent >= window || now < r.lastSent)) {
                due.push_back(r);
                // Starts a new window, so repeats right after this count are held back again. The
                // copy above must come first, as it carries the count that is reset here.
                r.lastSent = now;
                r.suppressed = 0;
            }
        }
    }
    for (auto& r : due) {
        // Bypasses PostException: the text with its count would be entered in the table as a
        // different report.
        ZantoToBuglySdkMsg_Android("postException",
                                   {r.category, WithRepeatCount(r.message, r.suppressed), r.stack});
    }
}

// An empty errorType falls back to the exception's own type name. A message is added after the
// exception text: "bad index" with "while loading" becomes "bad index", a newline and "***while
// loading".
void BuglyManager::HandleException(std::string errorType, const std::string& message,
                                   const UncaughtException& e) {
    if (!isInitialized_) {
        return;
    }
    std::string text = e.message;
    if (errorType.empty()) {
        errorType = e.typeName;
    }
    if (!message.empty()) {
        text = e.message + "\n***" + message;
    }
    PostException(errorType, text, FormatStackText(e.frames));
}

// Looks the class up on first use and caches it. If the lookup throws, the cache stays empty and
// the next call tries again. Standard exceptions end in the log, so callers get no sign of
// failure.
void BuglyManager::ZantoToBuglySdkMsg_Android(const std::string& methodName,
                                              const engine::java::JavaArgs& param) {
    try {
        std::shared_ptr<engine::java::JavaClass> cls;
        {
            std::lock_guard lock(classMutex_);
            if (buglyUtilsClass_ == nullptr) {
                auto bridge = engine::java::JavaBridge::Current();
                if (bridge == nullptr) {
                    throw engine::java::JavaError("no Java bridge is installed");
                }
                buglyUtilsClass_ = bridge->FindClass(BUGLY_UTILS_CLASS);
            }
            // The local share keeps the class object alive through the call even if Reset clears
            // the cache meanwhile.
            cls = buglyUtilsClass_;
        }
        cls->CallStatic(methodName, param);
    } catch (const std::exception& e) {
        t_loggingFailure = true;
        engine::Log::Error(std::string(kOwnFailure) + methodName + " , error msg:" + e.what());
        t_loggingFailure = false;
    }
}

void BuglyManager::OnLog(const std::string& text, const std::string& stack, engine::LogLevel level) {
    if (t_loggingFailure || text.starts_with(kOwnFailure)) {
        return;  // the bridge's own failure: reporting it would fail the same way again
    }
    std::string category;
    std::string message;
    try {
        if (level == engine::LogLevel::Exception) {
            category = "ZantoException";
            message = text;
            auto colon = text.find(':');
            // "IOError: disk" is filed as "IOError" with the message " disk", leading space
            // included. A colon in first place would give an empty category, so such text stays
            // under "ZantoException" whole.
            if (colon != std::string::npos && colon > 0) {
                category = text.substr(0, colon);
                message = text.substr(colon + 1);
            }
        } else if (level == engine::LogLevel::Error) {
            category = "ZantoLogError";
            message = text;
            // Both prefixes are 11 characters long, hence the substr(11) in each branch:
            // "LuaLogError: x" leaves ": x". A changed prefix needs its own length there.
            if (text.starts_with("LuaLogError")) {
                category = "LuaLogError";
                message = text.substr(11);
            } else if (text.starts_with("ServerError")) {
                category = "ServerError";
                message = text.substr(11);
            }
        } else {
            // Levels other than error and exception are not reported.
            return;
        }
    } catch (const std::exception&) {
        category = LevelCategory(level);
        message = text;
    }
    PostException(category, message, stack);
}

// The listener and the frame hook go first, because their callbacks use this object. An id of 0
// means not installed, so a second call is harmless. signalReportFile keeps its value for the next
// Init.
void BuglyManager::Reset() {
    if (logListener_ != 0) {
        engine::Log::RemoveListener(logListener_);
        logListener_ = 0;
    }
    if (frameHook_ != 0) {
        engine::Application::Instance().RemoveFrameHook(frameHook_);
        frameHook_ = 0;
    }
    RemoveFatalSignalHandlers();
    InstallTerminateHandler(nullptr);
    isInitialized_ = false;
    {
        // The inner scope releases this mutex before the repeat table's is taken, so the two are
        // not held together here.
        std::lock_guard lock(classMutex_);
        buglyUtilsClass_.reset();
    }
    std::lock_guard lock(repeatMutex_);
    repeats_.clear();
}

}  // namespace moonport
