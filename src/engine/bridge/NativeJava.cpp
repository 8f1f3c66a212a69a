#include "engine/bridge/NativeJava.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <utility>

#include "engine/bridge/Defaults.h"
#include "engine/bridge/SceneMessages.h"
#include "engine/core/Application.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "engine/io/Request.h"

namespace engine::java {
namespace fs = std::filesystem;
namespace {

// Has to be spelled exactly as MethodSignature spells a text argument; otherwise the keys built
// from it here would not be found by Invoke.
const std::string kText = "Ljava/lang/String;";

// An argument that is not there reads as "", which lets one function serve calls with fewer texts.
// An int at that position throws std::bad_variant_access.
std::string Text(const JavaArgs& args, size_t i) {
    return i < args.size() ? std::get<std::string>(args[i]) : std::string();
}

// UTC, to match the literal Z. gmtime_r fills the caller's own struct, so concurrent calls do not
// share a buffer.
std::string IsoTimeNow() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Writes the file whole or not at all (temporary sibling, then rename).
void WriteFileAtomically(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    fs::path tmp = path;
    // A sibling lies in the same folder, so the rename can replace the target in one step. The
    // ".tmp" ending also keeps a half-written report out of OutboxFiles, which takes just ".json".
    tmp += ".tmp";
    {
        // The inner block closes the stream before the rename. The explicit flush brings a full
        // disk to light while the target is still untouched.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            throw std::runtime_error("cannot write '" + tmp.string() + "'");
        }
    }
    fs::rename(tmp, path);
}

// A counted handle to a method table. It shares the table and the counter, so it stays usable
// after its class is redefined or the bridge is gone.
class NativeObject : public JavaObject {
  public:
    NativeObject(std::string owner, std::shared_ptr<NativeMembers> members,
                 std::shared_ptr<std::atomic<int>> live)
        : owner_(std::move(owner)), members_(std::move(members)), live_(std::move(live)) {
        ++*live_;
    }
    ~NativeObject() override { --*live_; }
    void Call(std::string_view method, const JavaArgs& args) override {
        members_->Invoke(owner_, method, args, false);
    }

  private:
    // Used just for the text of a NoSuchMethodError.
    std::string owner_;
    std::shared_ptr<NativeMembers> members_;
    std::shared_ptr<std::atomic<int>> live_;
};

// A counted handle like NativeObject, holding the definition that was current when the class was
// looked up.
class NativeClass : public JavaClass {
  public:
    NativeClass(std::string name, std::shared_ptr<NativeClassDef> def, std::shared_ptr<std::atomic<int>> live)
        : name_(std::move(name)), def_(std::move(def)), live_(std::move(live)) {
        ++*live_;
    }
    ~NativeClass() override { --*live_; }
    const std::string& name() const override { return name_; }
    void CallStatic(std::string_view method, const JavaArgs& args) override {
        def_->statics.Invoke(name_, method, args, false);
    }
    std::string CallStaticText(std::string_view method, const JavaArgs& args) override {
        return def_->statics.Invoke(name_, method, args, true);
    }
    std::unique_ptr<JavaObject> GetStaticObject(std::string_view field, std::string_view typeName) override {
        auto it = def_->objectFields.find(field);
        // A wrong type name fails like a missing field, since JNI too looks a field up by name and
        // declared type together.
        if (it == def_->objectFields.end() || it->second.typeName != typeName) {
            throw JavaError("java.lang.NoSuchFieldError: " + std::string(field));
        }
        if (it->second.object == nullptr) {
            throw JavaError("java.lang.NullPointerException: " + name_ + "." + std::string(field) +
                            " is null");
        }
        // The object goes by the field's declared type name, as the table itself has no name.
        return std::make_unique<NativeObject>(std::string(typeName), it->second.object, live_);
    }

  private:
    std::string name_;
    std::shared_ptr<NativeClassDef> def_;
    std::shared_ptr<std::atomic<int>> live_;
};

}  // namespace

// The journal's form of a call: an int 3 and the texts "net" and "timeout" for buglylog give
// "buglylog(3,net,timeout)". Texts are not quoted or escaped, so a comma inside one looks like a
// separator.
std::string DescribeCall(std::string_view name, const JavaArgs& args) {
    std::string out(name);
    out += '(';
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        if (auto* s = std::get_if<std::string>(&args[i])) {
            out += *s;
        } else {
            out += std::to_string(std::get<std::int32_t>(args[i]));
        }
    }
    out += ')';
    return out;
}

// ---- members and the bridge ----

void NativeMembers::Define(std::string name, std::string signature, Method fn) {
    // The key is the name with the signature appended, such as "Init(Ljava/lang/String;)V", so
    // overloads live side by side; defining the same pair again replaces the function.
    methods_[name + signature] = std::move(fn);
}

// Rebuilds the key from the actual arguments and the wanted return type. A void method is asked
// for with `text` false; its function still returns a string, which the void callers drop.
std::string NativeMembers::Invoke(const std::string& owner, std::string_view name, const JavaArgs& args,
                                  bool text) const {
    const std::string key = std::string(name) + MethodSignature(args, text);
    auto it = methods_.find(key);
    if (it == methods_.end()) {
        throw JavaError("java.lang.NoSuchMethodError: " + owner + "." + key);
    }
    return it->second(args);
}

// The counter has its own shared owner because handles lower it in their destructors, possibly
// after the bridge has gone.
NativeJavaBridge::NativeJavaBridge() : live_(std::make_shared<std::atomic<int>>(0)) {}

void NativeJavaBridge::DefineClass(std::string dottedName, std::shared_ptr<NativeClassDef> def) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier definition of that name for later lookups; handles already given out
    // keep the old one.
    classes_[std::move(dottedName)] = std::move(def);
}

std::unique_ptr<JavaClass> NativeJavaBridge::FindClass(std::string_view dottedName) {
    std::lock_guard lock(mutex_);
    auto it = classes_.find(dottedName);
    if (it == classes_.end()) {
        std::string slashed(dottedName);
        for (char& c : slashed) {
            c = c == '.' ? '/' : c;
        }
        // The slashed name follows the text a JVM gives for a missing class.
        throw JavaError("java.lang.NoClassDefFoundError: " + slashed);
    }
    return std::make_unique<NativeClass>(it->first, it->second, live_);
}

int NativeJavaBridge::liveHandles() const {
    return live_->load();
}

void CallJournal::Add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

// Returns a copy made under the lock, so the caller can walk it while other threads add calls.
std::vector<std::string> CallJournal::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void CallJournal::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

// ---- the crash-report stand-in ----

NativeCrashReports::NativeCrashReports(Options options) : options_(std::move(options)) {
    // Filled in here but called later, each time the folder is needed, so the application's data
    // path need not be known at construction.
    if (!options_.dataDir) {
        options_.dataDir = [] { return Application::Instance().dataPath(); };
    }
}

fs::path NativeCrashReports::folder() const {
    return options_.dataDir() / java_defaults::kCrashFolder;
}

void NativeCrashReports::Register(NativeJavaBridge& bridge) {
    // The signatures below decide which calls are accepted, and they guarantee the argument types
    // the functions read, such as the int at a[0] in buglylog.
    auto def = std::make_shared<NativeClassDef>();
    auto& s = def->statics;
    // Every method holds the stand-in through `record`, so it lives as long as its class does.
    auto record = [keep = shared_from_this()](std::string_view name, const JavaArgs& args) {
        keep->journal_.Add(DescribeCall(name, args));
    };
    // Keeps the settings text unparsed; Post reads the app id and channel out of it for each
    // report.
    s.Define("Init", "(" + kText + ")V", [this, record](const JavaArgs& a) {
        record("Init", a);
        bool announce = false;
        {
            std::lock_guard lock(mutex_);
            initJson_ = Text(a, 0);
            // exchange hands back the old flag: false on the first Init, so `announce` becomes
            // true, and true on later ones. The lock ends before the log call and FlushOutbox,
            // which takes the same mutex itself.
            announce = !std::exchange(announced_, true);
        }
        if (announce) {
            // Where reports go is said once, before anything is sent.
            const std::string url = options_.uploadUrl ? options_.uploadUrl() : std::string();
            Log::Info(url.empty() ? "[Bugly] Crash reports are kept in '" + folder().string() +
                                        "' only: no upload address is set."
                                  : "[Bugly] Crash reports are uploaded to '" + url + "' (kept in '" +
                                        folder().string() + "' until they arrive).");
        }
        if (Log::OnMainThread()) {
            FlushOutbox();  // reports left by an earlier run
        }
        return std::string();
    });
    s.Define("testJavaCrash", "()V", [record](const JavaArgs& a) -> std::string {
        record("testJavaCrash", a);
        std::abort();  // what the Java side does when asked to test the service
    });
    // Takes effect for reports made from now on; those already written to the outbox keep the
    // earlier id.
    s.Define("setUserId", "(" + kText + ")V", [this, record](const JavaArgs& a) {
        record("setUserId", a);
        std::lock_guard lock(mutex_);
        userId_ = Text(a, 0);
        return std::string();
    });
    s.Define("setDeviceId", "(" + kText + ")V", [this, record](const JavaArgs& a) {
        record("setDeviceId", a);
        std::lock_guard lock(mutex_);
        deviceId_ = Text(a, 0);
        return std::string();
    });
    // Accepted so that the call finds its method, and only journalled.
    s.Define("setAllThreadStackEnable", "(" + kText + ")V", [record](const JavaArgs& a) {
        record("setAllThreadStackEnable", a);
        return std::string();
    });
    s.Define("putUserData", "(" + kText + ")V", [this, record](const JavaArgs& a) {
        record("putUserData", a);
        // With exceptions off, malformed text gives a discarded value that is no object, so the
        // call is ignored. {"userkey":"level","uservalue":"12"} sets "level" to "12"; without
        // "uservalue" the entry becomes "".
        auto j = nlohmann::json::parse(Text(a, 0), nullptr, false);
        if (j.is_object() && j.contains("userkey") && j["userkey"].is_string()) {
            std::lock_guard lock(mutex_);
            userData_[j["userkey"].get<std::string>()] = j.value("uservalue", "");
        }
        return std::string();
    });
    s.Define("setIsDevelopmentDevice", "()V", [this, record](const JavaArgs& a) {
        record("setIsDevelopmentDevice", a);
        std::lock_guard lock(mutex_);
        developmentDevice_ = true;
        return std::string();
    });
    s.Define("setbuglylogCache", "()V", [record](const JavaArgs& a) {
        record("setbuglylogCache", a);
        return std::string();
    });
    s.Define("buglylog", "(I" + kText + kText + ")V", [this, record](const JavaArgs& a) {
        record("buglylog", a);
        std::lock_guard lock(mutex_);
        // Level, tag and text in one line: 3, "net" and "timeout" become "3 net: timeout".
        log_.push_back(std::to_string(std::get<std::int32_t>(a[0])) + " " + Text(a, 1) + ": " + Text(a, 2));
        // With a limit of 50, the 51st line pushes out the first.
        while (log_.size() > java_defaults::kCrashLogLines) {
            log_.pop_front();
        }
        return std::string();
    });
    s.Define("postException", "(" + kText + kText + kText + ")V", [this, record](const JavaArgs& a) {
        record("postException", a);
        Post(Text(a, 0), Text(a, 1), Text(a, 2));
        return std::string();
    });
    // Done last, so that the class can be found only once its table is complete.
    bridge.DefineClass("com.morv.common.BuglyUtils", std::move(def));
}

// Builds the report from the state set so far, appends it to reports.jsonl as the lasting record,
// and puts a copy into the outbox for upload. State and files are handled under one lock, so
// reports from several threads do not mix their lines or race for the size check.
void NativeCrashReports::Post(const std::string& category, const std::string& message,
                              const std::string& stack) {
    std::string line;
    fs::path outboxFile;
    {
        std::lock_guard lock(mutex_);
        // Before Init, or after one with malformed text, this is no object, and app id and channel
        // are written as "".
        auto init = nlohmann::json::parse(initJson_, nullptr, false);
        // The ordered type writes the fields in the order they are set here; the plain one would
        // sort them by name.
        nlohmann::ordered_json report;
        report["category"] = category;
        report["message"] = message;
        report["stack"] = stack;
        report["appId"] = init.is_object() ? init.value("AppId", "") : "";
        report["channel"] = init.is_object() ? init.value("AppChannel", "") : "";
        report["userId"] = userId_;
        report["deviceId"] = deviceId_;
        report["userData"] = userData_;
        report["developmentDevice"] = developmentDevice_;
        // Copied and not cleared, so the next report carries these lines again until newer ones
        // push them out.
        report["log"] = log_;
        report["time"] = IsoTimeNow();
        report["pid"] = static_cast<long long>(::getpid());
        // An indent of -1 keeps the report on one line, as reports.jsonl needs. Bytes that are not
        // valid UTF-8 are replaced; the default handling would throw and lose the report.
        line = report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        char name[64];
        // Milliseconds, process id and a running number, as in "1000-42-7.json". The running
        // number keeps two reports of one millisecond apart, the process id those of two
        // processes.
        std::snprintf(name, sizeof name, "%lld-%d-%lld.json",
                      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count()),
                      static_cast<int>(::getpid()), ++sequence_);
        outboxFile = folder() / "outbox" / name;
        // An ofstream does not create folders, so this has to come before the append below.
        fs::create_directories(folder());
        const fs::path log = folder() / "reports.jsonl";
        std::error_code ec;
        // Measured before the append, so the file may pass the limit by its last report. A missing
        // file gives the largest unsigned value, which the cast turns into -1, so nothing is
        // moved. The rename replaces an older reports.1.jsonl.
        if (static_cast<long long>(fs::file_size(log, ec)) >
            BuildSettings::GetInt(java_defaults::kCrashLogBytesSetting, java_defaults::kCrashLogBytes)) {
            fs::rename(log, folder() / "reports.1.jsonl", ec);
        }
        std::ofstream(log, std::ios::binary | std::ios::app) << line << '\n';
        WriteFileAtomically(outboxFile, line);
        // Runs with the lock still held, after the new file is in place, so the new one counts
        // towards the limit.
        TrimOutbox();
    }
    // Outside the lock, because FlushOutbox takes it. A report made on another thread waits in the
    // outbox for the next Init or report on the main thread.
    if (Log::OnMainThread()) {
        FlushOutbox();
    }
}

std::vector<fs::path> NativeCrashReports::OutboxFiles() const {
    // With an error code, a folder that does not exist yet yields an empty list instead of an
    // exception.
    std::error_code ec;
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(folder() / "outbox", ec)) {
        if (e.is_regular_file() && e.path().extension() == ".json") {
            files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        // Oldest first: names start with the time in milliseconds.
        return a.filename().string().size() != b.filename().string().size()
                   ? a.filename().string().size() < b.filename().string().size()
                   : a.filename() < b.filename();
    });
    return files;
}

// Takes no lock itself; Post calls it with the mutex held. It deletes from the front of the sorted
// list.
void NativeCrashReports::TrimOutbox() {
    auto files = OutboxFiles();
    // At least 1, so a setting of 0 or below neither empties the outbox nor turns into a huge
    // unsigned number.
    const auto limit = static_cast<size_t>(std::max<long long>(
        1, BuildSettings::GetInt(java_defaults::kCrashOutboxLimitSetting, java_defaults::kCrashOutboxLimit)));
    // Adding to i avoids an unsigned subtraction that would wrap when there are fewer files than
    // the limit. With 503 files and a limit of 500, i runs through 0, 1 and 2.
    for (size_t i = 0; i + limit < files.size(); ++i) {
        std::error_code ec;
        // A file that cannot be deleted stays and is tried again after the next report.
        fs::remove(files[i], ec);
    }
}

// Starts one upload for each waiting report that is not under way yet. The mutex is held just for
// the short list updates, not while reading files or creating requests. Without an address the
// reports stay on disk, bounded by TrimOutbox.
void NativeCrashReports::FlushOutbox() {
    const std::string url = options_.uploadUrl ? options_.uploadUrl() : std::string();
    if (url.empty()) {
        return;
    }
    for (auto& file : OutboxFiles()) {
        std::string name = file.filename().string();
        {
            std::lock_guard lock(mutex_);
            // An upload may still be running when the next report triggers another flush; without
            // this test the same file would be sent twice.
            if (std::find(uploading_.begin(), uploading_.end(), name) != uploading_.end()) {
                continue;
            }
            uploading_.push_back(name);
        }
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto request = Request::PostForm(url, {{"report", text.str()}});
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);  // a request nobody holds is aborted
        }
        request->SetCompleted([weak = weak_from_this(), file, name](Request& r) {
            auto self = weak.lock();
            if (self == nullptr) {
                return;
            }
            {
                std::lock_guard lock(self->mutex_);
                // The name is released on failure too; otherwise a later flush would pass over the
                // report.
                std::erase(self->uploading_, name);
                std::erase_if(self->requests_, [&r](const auto& kept) { return kept.get() == &r; });
            }
            bool first = false;
            {
                std::lock_guard lock(self->mutex_);
                const bool warned =
                    std::find(self->warned_.begin(), self->warned_.end(), name) != self->warned_.end();
                // An empty error text means success. Success also forgets the name, while a first
                // failure notes it so that the warning below comes once per report.
                if (r.error().empty()) {
                    std::erase(self->warned_, name);
                } else if (!warned) {
                    self->warned_.push_back(name);
                    first = true;
                }
            }
            if (r.error().empty()) {
                std::error_code removeError;
                // Deleted only after a successful upload, so a failed one leaves the report for
                // the next flush.
                fs::remove(file, removeError);
            } else if (first) {
                // A warning, not an error: an error line would itself become a report. Every later
                // report tries the waiting ones again; their failures are not logged again.
                Log::Warning("[Bugly] Failed to upload the crash report '" + name + "': " + r.error() +
                             " (kept: sent again with the next report and at the next start).");
            }
        });
    }
}

// ---- the SDK stand-in ----

NativeSdkActivity::NativeSdkActivity(std::string script) {
    // No script means no answers: calls are still accepted and journalled.
    if (script.empty()) {
        return;
    }
    std::string text = script;
    // The first character decides: '{' means inline JSON, and everything else, leading blanks
    // included, is taken as a file path.
    if (script.front() != '{') {
        std::ifstream in(script, std::ios::binary);
        if (!in) {
            throw std::runtime_error("cannot read the SDK script '" + script + "'");
        }
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
    }
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        // Rethrown so that the message says which input was malformed.
        throw std::runtime_error("the SDK script is not valid JSON: " + std::string(e.what()));
    }
    if (!j.is_object()) {
        throw std::runtime_error("the SDK script must be a JSON object of method names");
    }
    for (auto& [method, value] : j.items()) {
        // Creates the entry even for an empty array, which then answers with no messages.
        auto& list = answers_[method];
        if (value.is_string()) {
            list.push_back(value.get<std::string>());
        } else if (value.is_array()) {
            for (auto& v : value) {
                // An answer may be written as plain JSON instead of an escaped string: {"Login":
                // [{"code":0}]} sends the text {"code":0}. A single value without an array is
                // treated the same way.
                list.push_back(v.is_string() ? v.get<std::string>() : v.dump());
            }
        } else {
            list.push_back(value.dump());
        }
    }
}

void NativeSdkActivity::Answer(const std::string& method, const JavaArgs& args) {
    journal_.Add(DescribeCall(method, args));
    auto it = answers_.find(method);
    if (it == answers_.end()) {
        return;
    }
    // Iterates by value, since the marks are filled in on the copy and the scripted text must stay
    // intact for the next call.
    for (std::string text : it->second) {
        for (size_t i = 0; i < 2; ++i) {
            const std::string mark = "{" + std::to_string(i) + "}";
            for (auto pos = text.find(mark); pos != std::string::npos; pos = text.find(mark, pos)) {
                const std::string arg = Text(args, i);
                text.replace(pos, mark.size(), arg);
                // Goes on after the inserted text, so an argument that itself contains the mark is
                // not expanded again without end. For "uid={0}" and "7", the mark at 4 is replaced
                // and the search resumes at 5. A missing argument leaves nothing in its place.
                pos += arg.size();
            }
        }
        SceneMessages::Post(std::string(java_defaults::kMessageObject),
                            std::string(java_defaults::kMessageMethod), std::move(text));
    }
}

void NativeSdkActivity::Register(NativeJavaBridge& bridge, const std::string& playerClass,
                                 const std::string& activityType) {
    auto activity = std::make_shared<NativeMembers>();
    for (const char* method : {"Login", "Logout", "PointOut", "ReportPlayerInfo", "SendEvent", "Exit"}) {
        // Lookup needs an exact signature, so each method is defined for no, one and two texts: 6
        // names by 3 signatures. A call with an int or a third argument fails with
        // NoSuchMethodError.
        for (const std::string& sig : {std::string("()V"), "(" + kText + ")V", "(" + kText + kText + ")V"}) {
            activity->Define(method, sig,
                             [self = shared_from_this(), name = std::string(method)](const JavaArgs& a) {
                                 self->Answer(name, a);
                                 return std::string();
                             });
        }
    }
    auto player = std::make_shared<NativeClassDef>();
    // Callers must ask for the field with exactly this type name; GetStaticObject compares the two
    // as text.
    player->objectFields["currentActivity"] = {activityType, std::move(activity)};
    // The counterpart of the native method that JniBridge binds on the player class: object,
    // method and text go straight to the scene messages.
    player->statics.Define("sendMessage", "(" + kText + kText + kText + ")V", [](const JavaArgs& a) {
        SceneMessages::Post(Text(a, 0), Text(a, 1), Text(a, 2));
        return std::string();
    });
    bridge.DefineClass(playerClass, std::move(player));
}

NativeStandIns CreateNativeStandIns(NativeCrashReports::Options crashOptions, std::string sdkScript,
                                    const std::string& playerClass, const std::string& activityType) {
    NativeStandIns s;
    s.bridge = std::make_shared<NativeJavaBridge>();
    s.crashReports = std::make_shared<NativeCrashReports>(std::move(crashOptions));
    s.crashReports->Register(*s.bridge);
    s.sdk = std::make_shared<NativeSdkActivity>(std::move(sdkScript));
    s.sdk->Register(*s.bridge, playerClass, activityType);
    return s;
}

}  // namespace engine::java
