/*
 * Sends log lines to stderr and to subscribed listeners. Write is the hub: the level helpers feed
 * it, it prints at once on the calling thread, then either delivers directly when that is the main
 * thread or queues the line until DeliverPending runs. All of this shares one LogState, whose
 * mutex guards the listener list, the queue, the delivering flag and the main thread id, while the
 * output switches are atomics read without it. Listeners are called with the mutex released, so
 * they may log, subscribe or unsubscribe.
 */
#include "engine/core/Log.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <nlohmann/json.hpp>

namespace engine {
namespace {

// Owns its strings, because the view passed to Write may be gone by the time the queue is
// delivered.
struct PendingLine {
    LogLevel level;
    std::string text;
    std::string stack;
};

struct LogState {
    std::mutex mutex;
    std::vector<std::pair<int, LogListener>> listeners;
    std::vector<PendingLine> pending;
    int nextId = 1;
    // Whichever thread first touches State() counts as the main thread until SetMainThread
    // replaces it.
    std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<bool> enabled{true};
    std::atomic<int> muted{0};
    // Kept as an int so levels compare by severity: with Warning (1) set, Info (0) is dropped and
    // Error (2) passes.
    std::atomic<int> stderrLevel{static_cast<int>(LogLevel::Info)};
    std::atomic<int> stderrFormat{static_cast<int>(LogFormat::Text)};
    bool delivering = false;
};

// Built on first use, so code that logs during static initialisation finds a ready state.
LogState& State() {
    static LogState state;
    return state;
}

// ISO-8601 UTC time with milliseconds.
std::string Timestamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    // The _r form fills the caller's struct, so threads logging at the same time do not share a
    // buffer.
    gmtime_r(&t, &tm);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return stamp;
}

// Appends `text` with every line after the first indented, so one entry stays one block.
void AppendIndented(std::string& out, std::string_view text, bool firstIndented) {
    // Indentation is held back until a line's first character arrives: "a\nb" becomes "a", a
    // newline, then four spaces and "b".
    bool lineStart = firstIndented;
    for (char c : text) {
        if (lineStart) {
            out += "    ";
            lineStart = false;
        }
        if (c == '\r') {
            continue;
        }
        out += c;
        if (c == '\n') {
            lineStart = true;
        }
    }
    // Trims the whole buffer, so an empty message also loses the space after its "[info]" prefix.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
}

void WriteStderr(LogLevel level, std::string_view text, const std::string& stack) {
    auto& s = State();
    if (s.muted.load() > 0 || static_cast<int>(level) < s.stderrLevel.load()) {
        return;
    }
    const auto format = static_cast<LogFormat>(s.stderrFormat.load());
    // JSON entries carry the stack without being asked; text entries do so only when the variable
    // exists, whatever its value.
    const bool withStack = format == LogFormat::Json || std::getenv("MOONPORT_LOG_STACK") != nullptr;
    // The newline joins the same buffer so that the entry goes out in one fwrite and entries from
    // several threads do not mix.
    const std::string line = Log::FormatEntry(format, level, text, stack, withStack) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void Deliver(LogLevel level, const std::string& text, const std::string& stack) {
    auto& s = State();
    std::vector<std::pair<int, LogListener>> listeners;
    {
        std::lock_guard lock(s.mutex);
        if (s.delivering) {
            return;  // a listener that logs must not recurse into the listeners
        }
        // Works on a copy, so a listener may add or remove listeners without deadlock; such a
        // change counts from the next line on.
        listeners = s.listeners;
        s.delivering = true;
    }
    for (auto& [id, fn] : listeners) {
        try {
            fn(text, stack, level);
        } catch (...) {
            // A failing listener must not take the log down with it.
        }
    }
    // Reached even after a listener throws; a flag left set would silence listeners for good.
    std::lock_guard lock(s.mutex);
    s.delivering = false;
}

}  // namespace

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "info";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Error:
            return "error";
        case LogLevel::Exception:
            return "exception";
    }
    return "?";
}

void Log::Info(std::string_view text) {
    Write(LogLevel::Info, text);
}
void Log::Warning(std::string_view text) {
    Write(LogLevel::Warning, text);
}
void Log::Error(std::string_view text) {
    // Frame 0 is the capture function and frame 1 this method, so skipping two starts the trace at
    // the caller, provided neither is inlined.
    Write(LogLevel::Error, text, CaptureStackTrace(2));
}
void Log::Exception(std::string_view text) {
    Write(LogLevel::Exception, text, CaptureStackTrace(2));
}

void Log::Write(LogLevel level, std::string_view text, std::string stack) {
    auto& s = State();
    if (!s.enabled.load()) {
        return;
    }
    // Covers direct callers of Write that pass an error without a trace.
    if (stack.empty() && level >= LogLevel::Error) {
        stack = CaptureStackTrace(2);
    }
    WriteStderr(level, text, stack);
    // OnMainThread locks and releases the mutex itself. It must not be called with the lock held,
    // since std::mutex is not recursive.
    if (!OnMainThread()) {
        std::lock_guard lock(s.mutex);
        s.pending.push_back({level, std::string(text), std::move(stack)});
        return;
    }
    Deliver(level, std::string(text), stack);
}

int Log::AddListener(LogListener listener) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    // Ids count up from 1 and are not handed out again after removal, so an old id cannot remove a
    // newer listener.
    int id = s.nextId++;
    s.listeners.emplace_back(id, std::move(listener));
    return id;
}

void Log::RemoveListener(int id) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.listeners, [id](const auto& entry) { return entry.first == id; });
}

void Log::DeliverPending() {
    auto& s = State();
    std::vector<PendingLine> lines;
    {
        std::lock_guard lock(s.mutex);
        // Empties the queue under the lock, then delivers without it because Deliver takes the
        // same mutex. Lines queued meanwhile wait for the next call.
        lines.swap(s.pending);
    }
    for (auto& line : lines) {
        Deliver(line.level, line.text, line.stack);
    }
}

void Log::SetEnabled(bool enabled) {
    State().enabled = enabled;
}
bool Log::IsEnabled() {
    return State().enabled.load();
}
void Log::MuteStderr() {
    // A counter rather than a flag, so each mute needs its own unmute before output resumes.
    ++State().muted;
}
void Log::UnmuteStderr() {
    --State().muted;
}
void Log::SetStderrLevel(LogLevel level) {
    State().stderrLevel = static_cast<int>(level);
}
void Log::SetStderrFormat(LogFormat format) {
    State().stderrFormat = static_cast<int>(format);
}

std::string Log::FormatEntry(LogFormat format, LogLevel level, std::string_view text,
                             const std::string& stack, bool withStack) {
    const bool showStack = withStack && !stack.empty() && level >= LogLevel::Error;
    if (format == LogFormat::Json) {
        std::string_view tag;
        std::string_view message = text;
        if (message.size() > 2 && message.front() == '[') {
            const auto close = message.find("] ");
            // The tag must close before the first newline. "[Net] down" has close at 4, giving tag
            // "Net" and message "down"; without a match the text stays whole and the tag empty.
            if (close != std::string_view::npos && message.find('\n') > close) {
                tag = message.substr(1, close - 1);
                message.remove_prefix(close + 2);
            }
        }
        nlohmann::json entry = {{"time", Timestamp()},
                                {"level", LogLevelName(level)},
                                {"tag", std::string(tag)},
                                {"message", std::string(message)},
                                {"stack", showStack ? stack : std::string()}};
        // Indent -1 keeps the object on one line, and the replace handler substitutes invalid
        // UTF-8 where dump would otherwise throw.
        return entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    std::string line = Timestamp() + " [" + LogLevelName(level) + "] ";
    AppendIndented(line, text, false);
    if (showStack) {
        line += '\n';
        AppendIndented(line, stack, true);
    }
    return line;
}

void Log::SetMainThread() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.mainThread = std::this_thread::get_id();
}

bool Log::OnMainThread() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    return s.mainThread == std::this_thread::get_id();
}

std::string CaptureStackTrace(int skip) {
    void* frames[64];
    // Holds at most 64 frames; a deeper stack loses its outermost ones.
    int count = backtrace(frames, 64);
    // Returns one allocated block for the array and its strings, so a single free releases it. On
    // failure it is null and frames print as "?".
    char** symbols = backtrace_symbols(frames, count);
    std::string out;
    for (int i = skip; i < count; ++i) {
        std::string line = symbols != nullptr ? symbols[i] : "?";
        // Demangle the "(symbol+offset)" part when there is one.
        auto open = line.find('(');
        auto plus = line.find('+', open);
        // The last test rejects an empty symbol such as "(+0x1a)", which has nothing to demangle.
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            std::string mangled = line.substr(open + 1, plus - open - 1);
            int status = 0;
            char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
            if (status == 0 && demangled != nullptr) {
                line = std::string(demangled) + line.substr(plus);
                auto close = line.find(')');
                if (close != std::string::npos) {
                    line = line.substr(0, close);
                }
            }
            std::free(demangled);
        }
        out += "  at " + line + "\n";
    }
    std::free(symbols);
    return out;
}

}  // namespace engine
