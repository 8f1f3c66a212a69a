// The Java bridge's desktop backend: in-process stand-ins of the app's Java classes, reached by
// the same names, methods and signatures as on a device, with the same JavaError for a missing
// class or method. Two stand-ins come with it:
//
// - the crash-report helper "com.morv.common.BuglyUtils": keeps each posted report as one JSON
//   line in <data>/bugly/reports.jsonl and, when an upload address is configured, posts it there
//   (form field "report") through the engine's requests. Reports wait in <data>/bugly/outbox/
//   until the upload succeeds, so a report made while the process dies goes out on the next start.
// - the player class with its current activity, the publisher SDK's side: it answers Login,
//   Logout, PointOut, ReportPlayerInfo, SendEvent and Exit with the texts of a small JSON script
//   (a setting), sent as messages to the scene object "GameManager".
//
// Both journal every call ("postException(a,b,c)") so tests and game teams can see the traffic.
//
// Needs: requests (uploads, main thread), the log, SceneMessages, nlohmann-json.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bridge/JavaBridge.h"

namespace engine {
class Request;
}

namespace engine::java {

// Methods of one stand-in class (static) or object (instance), by name and JNI signature.
class NativeMembers {
  public:
    using Method = std::function<std::string(const JavaArgs&)>;
    void Define(std::string name, std::string signature, Method fn);
    // Throws JavaError (java.lang.NoSuchMethodError) when no method has that name and signature.
    std::string Invoke(const std::string& owner, std::string_view name, const JavaArgs& args,
                       bool text) const;

  private:
    std::map<std::string, Method, std::less<>> methods_;
};

struct NativeClassDef {
    NativeMembers statics;
    struct ObjectField {
        std::string typeName;
        std::shared_ptr<NativeMembers> object;  // null: the field is null
    };
    std::map<std::string, ObjectField, std::less<>> objectFields;
};

class NativeJavaBridge : public JavaBridge {
  public:
    NativeJavaBridge();
    void DefineClass(std::string dottedName, std::shared_ptr<NativeClassDef> def);

    std::unique_ptr<JavaClass> FindClass(std::string_view dottedName) override;
    int liveHandles() const override;
    const char* backendName() const override { return "native"; }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<NativeClassDef>, std::less<>> classes_;
    std::shared_ptr<std::atomic<int>> live_;
};

// A thread-safe record of calls, one text per call.
class CallJournal {
  public:
    void Add(std::string entry);
    std::vector<std::string> entries() const;
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// The crash-report stand-in.
class NativeCrashReports : public std::enable_shared_from_this<NativeCrashReports> {
  public:
    struct Options {
        std::function<std::filesystem::path()> dataDir;  // default: the application's data directory
        std::function<std::string()> uploadUrl;          // empty answer: reports are only kept
    };
    explicit NativeCrashReports(Options options);
    // Defines the class on the bridge (the object must be held by a shared_ptr).
    void Register(NativeJavaBridge& bridge);

    // Starts uploads of the waiting reports (main thread; reports from earlier runs too).
    void FlushOutbox();
    std::filesystem::path folder() const;
    const CallJournal& journal() const { return journal_; }

  private:
    void Post(const std::string& category, const std::string& message, const std::string& stack);
    std::vector<std::filesystem::path> OutboxFiles() const;
    void TrimOutbox();

    Options options_;
    CallJournal journal_;
    std::mutex mutex_;
    std::string initJson_;
    std::string userId_;
    std::string deviceId_;
    std::map<std::string, std::string> userData_;
    bool developmentDevice_ = false;
    bool announced_ = false;  // the upload address was logged
    std::deque<std::string> log_;
    std::vector<std::string> uploading_;
    // Reports whose failed upload was logged: each is named once, not again at every retry.
    std::vector<std::string> warned_;
    std::vector<std::shared_ptr<Request>> requests_;
    long long sequence_ = 0;
};

// The SDK stand-in behind the player class's current activity.
class NativeSdkActivity : public std::enable_shared_from_this<NativeSdkActivity> {
  public:
    // `script`: the JSON object of answers, or the path of a file holding it; empty: no answers.
    explicit NativeSdkActivity(std::string script);
    void Register(NativeJavaBridge& bridge, const std::string& playerClass, const std::string& activityType);
    const CallJournal& journal() const { return journal_; }

  private:
    void Answer(const std::string& method, const JavaArgs& args);

    std::map<std::string, std::vector<std::string>> answers_;
    CallJournal journal_;
};

// The native backend with both stand-ins registered.
struct NativeStandIns {
    std::shared_ptr<NativeJavaBridge> bridge;
    std::shared_ptr<NativeCrashReports> crashReports;
    std::shared_ptr<NativeSdkActivity> sdk;
};
NativeStandIns CreateNativeStandIns(NativeCrashReports::Options crashOptions, std::string sdkScript,
                                    const std::string& playerClass, const std::string& activityType);

// Renders a call for a journal: "name(a,b)".
std::string DescribeCall(std::string_view name, const JavaArgs& args);

}  // namespace engine::java
