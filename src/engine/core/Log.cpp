/*
 * Turns log calls into lines on a sink descriptor and passes them on to listeners. A line is
 * written at once on the calling thread, while listeners get it from the main thread: directly if
 * it was logged there, else when DeliverPending empties the queue. Main-thread errors that repeat
 * within a time window are counted instead of written, and the count is written later. Standard
 * output and error can also be redirected into pipes, whose reader thread turns foreign lines into
 * entries of the same format. All of this shares one LogState, while the redirection keeps its own
 * state.
 */
#include "engine/core/Log.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/core/LogDefaults.h"
#include "engine/core/Time.h"

namespace engine {
namespace {

// A line logged off the main thread, waiting for the listeners. It owns its text, since the
// caller's view ends with the call.
struct PendingLine {
    LogLevel level;
    std::string text;
    std::string stack;
};

// An error the sink wrote, and how often it came again since.
struct Repeat {
    // The value of Time::realtimeSinceStartup() at the last write; the repeat window is measured
    // from here.
    double written = 0;
    long long suppressed = 0;
    LogLevel level = LogLevel::Error;
    std::string text;
    std::string stack;
    std::string tag;
};

// `mutex` guards the listeners, the pending lines, the main thread's id and `delivering`; the sink
// and the repeats have locks of their own. The atomics are read without a lock on every log call.
struct LogState {
    std::mutex mutex;
    std::vector<std::pair<int, LogListener>> listeners;
    std::vector<PendingLine> pending;
    int nextId = 1;
    // Until SetMainThread is called, the main thread is whichever thread first touched the log.
    std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<bool> enabled{true};
    // A depth, not a flag: the sink stays quiet while it is above 0, so mutes can nest.
    std::atomic<int> muted{0};
    std::atomic<int> stderrLevel{static_cast<int>(LogLevel::Info)};
    std::atomic<int> stderrFormat{static_cast<int>(LogFormat::Text)};
    bool delivering = false;
    // The sink's stream (the real standard error while the streams are captured).
    std::mutex sinkMutex;
    // Switched by the stream capture while other threads may be logging, hence atomic.
    std::atomic<int> sinkFd{STDERR_FILENO};
    std::mutex repeatMutex;
    std::map<std::string, Repeat> repeats;
};

// Built on first use, so logging also works from the initialisers of other static objects.
LogState& State() {
    static LogState state;
    return state;
}

// Whether the calling thread's last error was counted as a repeat instead of written (its
// English line is left out with it).
thread_local bool tLastSuppressed = false;

// Tags of the source folders (src/<folder>/...).
constexpr std::pair<std::string_view, std::string_view> kFolderTags[] = {
    {"engine", "Engine"},
    {"util", "Util"},
    {"download", "Download"},
    {"bootconfig", "Boot"},
    {"updatestore", "Versions"},
    {"assets", "Assets"},
    {"lua", "Lua"},
    {"net", "Net"},
    {"ui", "UI"},
    {"update", "VersionManager"},
    {"patch", "Patch"},
    {"boot", "Boot"},
    {"audio", "Audio"},
    {"render", "Render"},
    {"platform", "Platform"},
    {"updatewindow", "UpdateWindow"},
    {"luawrap", "Lua"},
    {"pack", "Pack"},
    {"shell", "Shell"},
    {"app", "App"},
};

// The "Tag" of a text that starts with "[Tag] " (on its first line), else empty.
std::string_view LeadingTag(std::string_view text) {
    // For "[Net] lost" the bracket closes at 4, and the 3 characters from 1 give "Net". An empty
    // "[] " is no tag, and neither is a bracket that closes after the first line break. Without a
    // line break, find answers npos, which is larger than any position.
    if (text.size() > 2 && text.front() == '[') {
        const auto close = text.find("] ");
        if (close != std::string_view::npos && close > 1 && text.find('\n') > close) {
            return text.substr(1, close - 1);
        }
    }
    return {};
}

// A write may take only part of the bytes, so it goes on with the rest, and an interrupted one is
// tried again. On other errors the rest is dropped, since the log has nowhere to report it.
void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void WriteSinkLine(const std::string& line) {
    auto& s = State();
    // Held for the whole line, so that lines of several threads do not mix when a write is split.
    std::lock_guard lock(s.sinkMutex);
    WriteAll(s.sinkFd.load(), line);
}

// ISO-8601 UTC time with milliseconds.
std::string Timestamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    // gmtime_r fills the caller's own struct; plain gmtime shares one buffer between threads.
    gmtime_r(&t, &tm);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return stamp;
}

// Appends `text` with every line after the first indented, so one entry stays one block.
void AppendIndented(std::string& out, std::string_view text, bool firstIndented) {
    // The indent is added only when the next character arrives: "a\nb\n" becomes "a", then "
    // b", with no indented blank line at the end.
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
    // The trim works on the whole of `out`, so an empty message also loses the space that follows
    // the tag.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
}

// The text with the count of its repeats at the end of its first line.
std::string WithRepeatCount(std::string_view text, long long count) {
    const std::string note =
        " (repeated " + std::to_string(count) + " time" + (count == 1 ? "" : "s") + " since the last line)";
    std::string out(text);
    // A text without a line break gives npos, and min turns that into the end of the text. With 3
    // repeats, "boom\nmore" gets " (repeated 3 times since the last line)" right after "boom".
    out.insert(std::min(out.find('\n'), out.size()), note);
    return out;
}

void WriteEntry(LogLevel level, std::string_view text, const std::string& stack, std::string_view tag) {
    auto& s = State();
    const auto format = static_cast<LogFormat>(s.stderrFormat.load());
    // JSON entries carry the stack in a field of its own. In text format it is shown only if the
    // environment variable is set, and an empty value counts as set.
    const bool withStack = format == LogFormat::Json || std::getenv("MOONPORT_LOG_STACK") != nullptr;
    WriteSinkLine(Log::FormatEntry(format, level, text, stack, withStack, tag) + "\n");
}

double RepeatWindowSeconds() {
    return static_cast<double>(
               BuildSettings::GetInt(log_defaults::kRepeatWindowSetting, log_defaults::kRepeatWindowMs)) /
           1000.0;
}

// Decides what reaches the sink, for one line: mute and level first, then the folding of repeated
// errors. Listeners are not affected by any of it.
void WriteStderr(LogLevel level, std::string_view text, const std::string& stack, std::string_view tag) {
    auto& s = State();
    // Cleared before the early returns, so that an English line is judged by the latest line of
    // this thread and not by an older error.
    tLastSuppressed = false;
    if (s.muted.load() > 0 || static_cast<int>(level) < s.stderrLevel.load()) {
        return;
    }
    // Only errors logged on the main thread are folded; lower levels and other threads write every
    // line.
    if (level < LogLevel::Error || !Log::OnMainThread()) {
        WriteEntry(level, text, stack, tag);
        return;
    }
    // An error of every frame: once, then once a window with the count.
    const double now = Time::realtimeSinceStartup();
    // The stack is part of the key, so the same text from two places is counted separately. The
    // separator keeps text and stack from running into each other.
    std::string key = std::string(text) + '\x1f' + stack;
    long long suppressed = 0;
    {
        std::lock_guard lock(s.repeatMutex);
        auto it = s.repeats.find(key);
        // With a window of 5 seconds and a write at 10, errors at 12 and 14 are only counted. One
        // at 15 is written with "repeated 2 times", unless a flush has reported the count before.
        // A clock that has gone back also ends the window.
        if (it != s.repeats.end() && now - it->second.written < RepeatWindowSeconds() &&
            now >= it->second.written) {
            ++it->second.suppressed;
            tLastSuppressed = true;
            return;
        }
        if (it != s.repeats.end()) {
            suppressed = it->second.suppressed;
        } else if (s.repeats.size() >= log_defaults::kRepeatMemory) {
            // Keeps the memory bounded for errors whose text differs each time. Entries that owe
            // no count go first; if that does not make room, all go, and their counts with them.
            std::erase_if(s.repeats, [](const auto& entry) { return entry.second.suppressed == 0; });
            if (s.repeats.size() >= log_defaults::kRepeatMemory) {
                s.repeats.clear();
            }
        }
        s.repeats[std::move(key)] = Repeat{now, 0, level, std::string(text), stack, std::string(tag)};
    }
    // Written after the repeat lock is released, so a slow sink does not hold that lock.
    WriteEntry(level, suppressed > 0 ? WithRepeatCount(text, suppressed) : std::string(text), stack, tag);
}

// Writes the repeat counts whose window has passed (all of them with `all`).
void FlushRepeatCounts(bool all) {
    auto& s = State();
    const double now = Time::realtimeSinceStartup();
    std::vector<Repeat> due;
    {
        std::lock_guard lock(s.repeatMutex);
        if (s.repeats.empty()) {
            return;
        }
        // Reports errors that stopped coming: without this pass, their last count would wait for a
        // next occurrence that may never come.
        const double window = RepeatWindowSeconds();
        for (auto& [key, r] : s.repeats) {
            if (r.suppressed > 0 && (all || now - r.written >= window || now < r.written)) {
                // The copy keeps the count that is reset two lines below. Setting `written` to now
                // opens a new window, so the same error arriving just afterwards is counted again
                // rather than written.
                due.push_back(r);
                r.written = now;
                r.suppressed = 0;
            }
        }
    }
    // Asked after the counts were taken, so counts that fall due under a mute are dropped and do
    // not appear later.
    if (s.muted.load() > 0) {
        return;
    }
    for (const Repeat& r : due) {
        WriteEntry(r.level, WithRepeatCount(r.text, r.suppressed), r.stack, r.tag);
    }
}

// Runs the listeners on the calling thread; Write and DeliverPending see to it that this is the
// main one.
void Deliver(LogLevel level, const std::string& text, const std::string& stack) {
    auto& s = State();
    std::vector<std::pair<int, LogListener>> listeners;
    {
        std::lock_guard lock(s.mutex);
        if (s.delivering) {
            return;  // a listener that logs must not recurse into the listeners
        }
        // The calls work on a copy, without the lock, so a listener may log, add or remove
        // listeners without a deadlock. One removed during the pass can still get this line.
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
    // Reached even when a listener throws, since the loop swallows exceptions; if the flag stayed
    // set, no later line would be delivered.
    std::lock_guard lock(s.mutex);
    s.delivering = false;
}

}  // namespace

// These names are part of the text format: EmitCapturedLine recognises entries by the same four
// words, so a change here has to be made there too.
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

void Log::Info(std::string_view text, Site site) {
    Write(LogLevel::Info, text, {}, site);
}
void Log::Warning(std::string_view text, Site site) {
    Write(LogLevel::Warning, text, {}, site);
}
void Log::Error(std::string_view text, Site site) {
    // Skips two frames, CaptureStackTrace and this method, so the trace starts at the caller.
    Write(LogLevel::Error, text, CaptureStackTrace(2), site);
}
void Log::Exception(std::string_view text, Site site) {
    Write(LogLevel::Exception, text, CaptureStackTrace(2), site);
}

// Goes to the sink only, never to listeners, and is left out when the error before it on this
// thread was folded. It checks mute and level itself, because it does not pass through
// WriteStderr.
void Log::English(LogLevel level, std::string_view text, Site site) {
    if (!State().enabled.load() || tLastSuppressed) {
        return;
    }
    auto& s = State();
    if (s.muted.load() > 0 || static_cast<int>(level) < s.stderrLevel.load()) {
        return;
    }
    WriteEntry(level, text, {}, TagOf(text, site.file_name()));
}

// Tries the text's own "[Tag] " first, then the source folder, then the file name up to its first
// dot.
std::string Log::TagOf(std::string_view text, std::string_view file) {
    if (std::string_view tag = LeadingTag(text); !tag.empty()) {
        return std::string(tag);
    }
    std::size_t src = file.rfind("/src/");
    // The offset skips the prefix: 5 for "/src/", 4 for a relative "src/". The last "/src/"
    // counts, so a checkout below another src folder still works: ".../src/net/Socket.cpp" gives
    // "net" and thus "Net".
    src = src != std::string_view::npos ? src + 5 : (file.starts_with("src/") ? 4 : std::string_view::npos);
    if (src != std::string_view::npos) {
        // A file directly in src has no further slash; the length is then huge and substr cuts it
        // to the file name, which matches no folder.
        const std::string_view folder = file.substr(src, file.find('/', src) - src);
        for (const auto& [name, tag] : kFolderTags) {
            if (folder == name) {
                return std::string(tag);
            }
        }
    }
    // Without a slash, npos + 1 wraps to 0 and the whole text is taken as the name.
    std::string_view name = file.substr(file.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    return std::string(name.empty() ? "Log" : name);
}

void Log::FlushRepeats() {
    FlushRepeatCounts(true);
}

// The sink comes before the listeners, so a worker's line is visible at once even though its
// delivery waits. Folded errors still reach the listeners, each time they occur.
void Log::Write(LogLevel level, std::string_view text, std::string stack, Site site) {
    auto& s = State();
    if (!s.enabled.load()) {
        return;
    }
    // Error and Exception bring their stack along; this covers direct calls of Write with an error
    // level and no stack.
    if (stack.empty() && level >= LogLevel::Error) {
        stack = CaptureStackTrace(2);
    }
    WriteStderr(level, text, stack, TagOf(text, site.file_name()));
    // OnMainThread takes s.mutex itself, so it must be asked before the lock below; the mutex is
    // not recursive.
    if (!OnMainThread()) {
        std::lock_guard lock(s.mutex);
        s.pending.push_back({level, std::string(text), std::move(stack)});
        return;
    }
    Deliver(level, std::string(text), stack);
}

// Ids count up from 1 and are not reused, so an old id cannot remove a newer listener.
int Log::AddListener(LogListener listener) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    int id = s.nextId++;
    s.listeners.emplace_back(id, std::move(listener));
    return id;
}

void Log::RemoveListener(int id) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.listeners, [id](const auto& entry) { return entry.first == id; });
}

// Call it on the main thread, as the listeners run right here. Repeat counts whose window has
// passed are written first.
void Log::DeliverPending() {
    auto& s = State();
    FlushRepeatCounts(false);
    std::vector<PendingLine> lines;
    {
        std::lock_guard lock(s.mutex);
        // The swap empties the queue in one step under the lock. Lines that arrive during the
        // delivery wait for the next call.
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
// Each call needs its own UnmuteStderr. Listeners go on receiving lines while the sink is muted.
void Log::MuteStderr() {
    ++State().muted;
}
void Log::UnmuteStderr() {
    --State().muted;
}
int Log::StderrMuteDepth() {
    return State().muted.load();
}
void Log::SetStderrLevel(LogLevel level) {
    State().stderrLevel = static_cast<int>(level);
}
void Log::SetStderrFormat(LogFormat format) {
    State().stderrFormat = static_cast<int>(format);
}

std::string Log::FormatEntry(LogFormat format, LogLevel level, std::string_view text,
                             const std::string& stack, bool withStack, std::string_view tag) {
    // Info and warning entries never show a stack, even when one is passed in.
    const bool showStack = withStack && !stack.empty() && level >= LogLevel::Error;
    std::string_view message = text;
    // A tag in the text wins over the one passed in, and it is cut from the message so that it
    // does not appear twice. The 3 stands for the two brackets and the space: "[Net] lost" loses 6
    // characters.
    if (std::string_view leading = LeadingTag(text); !leading.empty()) {
        tag = leading;
        message.remove_prefix(leading.size() + 3);
    }
    if (format == LogFormat::Json) {
        nlohmann::json entry = {{"time", Timestamp()},
                                {"level", LogLevelName(level)},
                                {"tag", std::string(tag)},
                                {"message", std::string(message)},
                                {"stack", showStack ? stack : std::string()}};
        // An indent of -1 keeps the object on one line. The replace handler swaps invalid UTF-8
        // for a replacement character; by default dump would throw on it.
        return entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // EmitCapturedLine reads this layout by fixed positions, so the width of the time stamp and
    // the brackets must stay in step with it.
    std::string line = Timestamp() + " [" + LogLevelName(level) + "] ";
    if (!tag.empty()) {
        line += '[';
        line += tag;
        line += "] ";
    }
    AppendIndented(line, message, false);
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

// ---- the captured standard streams (JSON logs) ------------------------------------------

namespace {

// The descriptors are meaningful only while `active` is true. The mutex serialises capture and
// release; the reader thread does not take it, so release can join the reader while holding it.
struct StreamCapture {
    std::mutex mutex;
    bool active = false;
    bool exitHook = false;
    int savedOut = -1;
    int savedErr = -1;
    int stopWrite = -1;
    std::thread reader;
};

StreamCapture& Capture() {
    static StreamCapture capture;
    return capture;
}

// One line another part of the program wrote: a JSON object passes as it is; anything else
// becomes an entry tagged by what wrote it, as far as its form tells.
void EmitCapturedLine(std::string line, bool fromStderr) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    if (line.find_first_not_of(" \t") == std::string::npos) {
        return;
    }
    // Accepts only a complete, valid object, and writes it without looking at mute or level,
    // because the entry comes ready formatted.
    if (line.front() == '{' && nlohmann::json::accept(line)) {
        WriteSinkLine(line + "\n");
        return;
    }
    std::string_view tag = fromStderr ? "stderr" : "stdout";
    LogLevel level = fromStderr ? LogLevel::Warning : LogLevel::Info;
    // A text entry of this log (another moonport, such as a child process, writing text): its
    // level and text, tag included, as they were.
    static const std::pair<std::string_view, LogLevel> kLevels[] = {{"info", LogLevel::Info},
                                                                    {"warning", LogLevel::Warning},
                                                                    {"error", LogLevel::Error},
                                                                    {"exception", LogLevel::Exception}};
    // Matches the text layout by position: the stamp fills 0 to 23, a space follows at 24, the
    // bracket at 25 and the level name at 26. For "[error] " the name has 5 letters, so the
    // message starts at 28 + 5 = 33.
    if (line.size() > 27 && line[4] == '-' && line[10] == 'T' && line[23] == 'Z' && line[24] == ' ' &&
        line[25] == '[') {
        for (const auto& [name, value] : kLevels) {
            if (line.compare(26, name.size(), name) == 0 && line.compare(26 + name.size(), 2, "] ") == 0) {
                const std::string text = line.substr(28 + name.size());
                auto& s = State();
                if (s.muted.load() == 0 && static_cast<int>(value) >= s.stderrLevel.load()) {
                    WriteEntry(value, text, {}, "App");
                }
                // Returns even if the entry was filtered out; otherwise it would be wrapped below
                // as a plain line with another level.
                return;
            }
        }
    }
    if (line.starts_with("ALSA lib ")) {
        tag = "ALSA";
    } else if (line.starts_with("INFO: ") || line.starts_with("WARN: ") || line.starts_with("ERROR: ") ||
               line.starts_with("DEBUG: ") || line.starts_with("VERBOSE: ") ||
               line.starts_with("CRITICAL: ")) {
        tag = "SDL";  // SDL's own log output
    } else if (line.starts_with("moonport")) {
        tag = "App";  // the command line's own messages
        level = fromStderr ? LogLevel::Error : LogLevel::Info;
    }
    auto& s = State();
    if (s.muted.load() > 0 || static_cast<int>(level) < s.stderrLevel.load()) {
        return;
    }
    WriteEntry(level, line, {}, tag);
}

// Reads the captured streams until told to stop, then drains what is left.
void ReadCaptured(int outRead, int errRead, int stopRead) {
    std::string pending[2];
    auto take = [&](int fd, int which) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            // True means the stream is finished: end of file or a lasting error. An interrupted or
            // empty read only means trying again later.
            return n == 0 || (errno != EINTR && errno != EAGAIN);
        }
        pending[which].append(buffer, static_cast<std::size_t>(n));
        // Only complete lines are passed on. After "ab\ncd" has been read, "ab" goes out and "cd"
        // waits for its line break.
        for (std::size_t end; (end = pending[which].find('\n')) != std::string::npos;) {
            EmitCapturedLine(pending[which].substr(0, end), which == 1);
            pending[which].erase(0, end + 1);
        }
        return false;
    };
    bool closed[2] = {false, false};
    for (;;) {
        // Built anew each round, so revents starts at 0 and an interrupted poll looks as if
        // nothing had arrived.
        pollfd fds[3] = {{outRead, POLLIN, 0}, {errRead, POLLIN, 0}, {stopRead, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (!closed[i] && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                closed[i] = take(i == 0 ? outRead : errRead, i);
            }
        }
        // The stop pipe is looked at after the streams, so data reported in the same round is read
        // first.
        if ((fds[2].revents & (POLLIN | POLLHUP)) != 0 || (closed[0] && closed[1])) {
            break;
        }
    }
    // Stopping: what is already in the pipes (children that still hold them are not waited for).
    for (int i = 0; i < 2; ++i) {
        // Made non-blocking because a child process may still hold the write end: the read then
        // ends when the pipe is empty, instead of waiting for an end of file.
        const int fd = i == 0 ? outRead : errRead;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        while (!closed[i]) {
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            pending[i].append(buffer, static_cast<std::size_t>(n));
        }
        std::size_t start = 0;
        for (std::size_t end; (end = pending[i].find('\n', start)) != std::string::npos; start = end + 1) {
            EmitCapturedLine(pending[i].substr(start, end - start), i == 1);
        }
        // The last line may lack its line break and goes out as well; if nothing is left, the
        // blank check in EmitCapturedLine drops it.
        EmitCapturedLine(pending[i].substr(start), i == 1);
    }
    ::close(outRead);
    ::close(errRead);
    ::close(stopRead);
}

}  // namespace

// Does nothing when already active. All three pipes are made before any stream is touched, so a
// failure leaves standard output and error as they were.
void Log::CaptureStandardStreams() {
    auto& c = Capture();
    std::lock_guard lock(c.mutex);
    if (c.active) {
        return;
    }
    // Text still in the C buffers belongs to the old destination and would otherwise come out in
    // the pipe.
    std::fflush(stdout);
    std::fflush(stderr);
    int out[2], err[2], stop[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        for (int fd : {out[0], out[1], err[0], err[1]}) {
            ::close(fd);
        }
        return;
    }
    // Copies at 3 or above stay clear of the standard descriptors, and close-on-exec keeps them
    // out of child processes.
    c.savedOut = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    c.savedErr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    // Must come before descriptor 2 becomes the pipe; otherwise the log's own lines would go into
    // the pipe and return to the reader as foreign ones.
    State().sinkFd = c.savedErr;
    // The new descriptors 1 and 2 are inherited by child processes, whose JSON lines pass through.
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::close(out[1]);
    ::close(err[1]);
    // The C library may buffer output to a pipe in full blocks; line buffering lets each line
    // through as it ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    c.stopWrite = stop[1];
    c.reader = std::thread(ReadCaptured, out[0], err[0], stop[0]);
    c.active = true;
    if (!c.exitHook) {
        c.exitHook = true;
        // Registered once, however often the capture is switched on. Both static states exist by
        // now, so at exit this handler runs before they are destroyed, and the reader is joined
        // before its thread object goes.
        std::atexit([] { Log::ReleaseStandardStreams(); });
    }
}

void Log::ReleaseStandardStreams() {
    auto& c = Capture();
    std::lock_guard lock(c.mutex);
    if (!c.active) {
        return;
    }
    // Sends buffered text into the pipes while they are still connected, so that the reader's
    // final drain picks it up.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(c.savedOut, STDOUT_FILENO);
    ::dup2(c.savedErr, STDERR_FILENO);
    // Any byte will do: it only wakes the reader's poll, and its value is not read.
    WriteAll(c.stopWrite, "x");
    // The reader writes its last lines to the saved standard error, so it has to finish before the
    // sink is switched back and that copy is closed.
    c.reader.join();
    ::close(c.stopWrite);
    State().sinkFd = STDERR_FILENO;
    ::close(c.savedOut);
    ::close(c.savedErr);
    c.active = false;
}

// `skip` counts from this function's own frame, so 1 starts at its caller. At most 64 frames are
// recorded.
std::string CaptureStackTrace(int skip) {
    void* frames[64];
    int count = backtrace(frames, 64);
    // The resolver is optional. An empty answer or an exception from it falls through to the names
    // below, so a trace is still produced.
    if (Log::symbolizeStack.installed() && skip < count) {
        try {
            std::string resolved = Log::symbolizeStack(std::vector<void*>(frames + skip, frames + count));
            if (!resolved.empty()) {
                return resolved;
            }
        } catch (...) {
            // The symbol table names them below.
        }
    }
    char** symbols = backtrace_symbols(frames, count);
    std::string out;
    for (int i = skip; i < count; ++i) {
        // backtrace_symbols answers null when it cannot allocate; each frame is then shown as "?".
        std::string line = symbols != nullptr ? symbols[i] : "?";
        // Demangle the "(symbol+offset)" part when there is one.
        auto open = line.find('(');
        auto plus = line.find('+', open);
        // Needs at least one character between the bracket and the plus sign; a frame such as
        // "app(+0x1c)" has no name and stays as it is.
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            std::string mangled = line.substr(open + 1, plus - open - 1);
            int status = 0;
            char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
            // A plain C name is not a mangled one, so demangling fails and the line is kept
            // unchanged.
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
    // The strings live in the same block as the array, so this one call frees them all.
    std::free(symbols);
    return out;
}

}  // namespace engine
