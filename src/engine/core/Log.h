// The engine log: four levels, listeners that receive (text, stack trace, level) on the main
// thread, a stderr sink, and a stack trace captured for errors. The sink writes one entry per
// line in text form ("2026-01-02T03:04:05.678Z [level] [Tag] message", continuation lines
// indented) or one JSON object per line (time, level, tag, message, stack).
//
// Every entry has a subsystem tag: the "[Tag] " its text starts with, else the tag of the source
// folder of the code that logged it (src/update/... is "VersionManager"). The sink shows the tag;
// listeners get the text as it was logged.
#pragma once

#include <functional>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Hook.h"

namespace engine {

enum class LogLevel { Info, Warning, Error, Exception };
enum class LogFormat { Text, Json };

const char* LogLevelName(LogLevel level);

// One delivered log line. `stack` is empty for information and warning lines.
using LogListener = std::function<void(const std::string& text, const std::string& stack, LogLevel level)>;

// Where an entry was logged. std::source_location where the standard library has it; clang
// before 15 has not (it lacks the builtin the library needs), so the same file and line come
// from the builtins every compiler of ours has.
#if defined(__cpp_lib_source_location)
using LogSite = std::source_location;
#else
class LogSite {
  public:
    static constexpr LogSite current(const char* file = __builtin_FILE(),
                                     unsigned line = __builtin_LINE()) noexcept {
        LogSite site;
        site.file_ = file;
        site.line_ = line;
        return site;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }

  private:
    const char* file_ = "";
    unsigned line_ = 0;
};
#endif

class Log {
  public:
    using Site = LogSite;

    static void Info(std::string_view text, Site site = Site::current());
    static void Warning(std::string_view text, Site site = Site::current());
    static void Error(std::string_view text, Site site = Site::current());
    // An exception caught at a boundary: the message, and the stack trace of the catch site.
    static void Exception(std::string_view text, Site site = Site::current());
    static void Write(LogLevel level, std::string_view text, std::string stack = {},
                      Site site = Site::current());
    // After an entry whose text is Chinese only: its English reading, which the stderr sink writes
    // right after it at the same level. Listeners do not get it (it is not a second event).
    static void English(LogLevel level, std::string_view text, Site site = Site::current());

    // The tag of an entry: the "[Tag] " the text starts with, else the tag of the source folder
    // of `file` (the file that logged it), else the file's name without its extension.
    static std::string TagOf(std::string_view text, std::string_view file);

    // The same error or exception (text and stack) logged again on the main thread is written to
    // stderr once, then at most once a window ("engine.log.repeat_window_ms") with the count of
    // the repeats in between; listeners get every one. Writes the counts still pending (the end of
    // a run); DeliverPending writes those whose window has passed.
    static void FlushRepeats();

    // Turns code addresses of this process into stack lines ("  at function (file:line)"). The
    // crash-report layer installs a resolver with the debug information; without one, the
    // dynamic symbol table names what it can.
    static inline Hook<std::string(const std::vector<void*>& addresses)> symbolizeStack{"Log.symbolizeStack"};

    // For a JSON log: makes what other code writes to the standard output and error streams
    // (libraries such as SDL and ALSA, scripts) log entries too, so that everything the program
    // prints is JSON. A line that already is a JSON object passes unchanged. Ends at exit.
    static void CaptureStandardStreams();
    // Puts the streams back and writes what was still in flight.
    static void ReleaseStandardStreams();

    // Listeners are called in subscription order. Lines written on another thread are queued
    // and delivered by `DeliverPending`, which the frame loop calls on the main thread.
    static int AddListener(LogListener listener);
    static void RemoveListener(int id);
    static void DeliverPending();

    // The engine's own output switch (scripts can turn logging off): when off, nothing is
    // written to stderr and listeners are not called.
    static void SetEnabled(bool enabled);
    static bool IsEnabled();

    // Tests mute the stderr sink while they provoke expected errors; muting nests.
    static void MuteStderr();
    static void UnmuteStderr();
    // How deep the muting nests now (0: the sink writes).
    static int StderrMuteDepth();
    // Lines below this level are not written to stderr (listeners still get them).
    static void SetStderrLevel(LogLevel level);
    static void SetStderrFormat(LogFormat format);
    // How the sink writes one entry (exposed for tests). `tag` is used when the text does not
    // start with one.
    static std::string FormatEntry(LogFormat format, LogLevel level, std::string_view text,
                                   const std::string& stack, bool withStack, std::string_view tag = {});

    // Marks the calling thread as the main thread (the frame loop does this at start).
    static void SetMainThread();
    static bool OnMainThread();
};

// A stack trace of the calling thread, one frame per line, skipping `skip` innermost frames.
std::string CaptureStackTrace(int skip = 1);

}  // namespace engine
