// The engine log: four levels, listeners that receive (text, stack trace, level) on the main
// thread, a stderr sink, and a stack trace captured for errors. The sink writes one entry per
// line in text form ("2026-01-02T03:04:05.678Z [level] message", continuation lines indented) or
// one JSON object per line (time, level, tag, message, stack); the tag is the "[Tag] " a message
// starts with.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class LogLevel { Info, Warning, Error, Exception };
enum class LogFormat { Text, Json };

const char* LogLevelName(LogLevel level);

// One delivered log line. `stack` is empty for information and warning lines.
using LogListener = std::function<void(const std::string& text, const std::string& stack, LogLevel level)>;

class Log {
  public:
    static void Info(std::string_view text);
    static void Warning(std::string_view text);
    static void Error(std::string_view text);
    // An exception caught at a boundary: the message, and the stack trace of the catch site.
    static void Exception(std::string_view text);
    static void Write(LogLevel level, std::string_view text, std::string stack = {});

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
    // Lines below this level are not written to stderr (listeners still get them).
    static void SetStderrLevel(LogLevel level);
    static void SetStderrFormat(LogFormat format);
    // How the sink writes one entry (exposed for tests).
    static std::string FormatEntry(LogFormat format, LogLevel level, std::string_view text,
                                   const std::string& stack, bool withStack);

    // Marks the calling thread as the main thread (the frame loop does this at start).
    static void SetMainThread();
    static bool OnMainThread();
};

// A stack trace of the calling thread, one frame per line, skipping `skip` innermost frames.
std::string CaptureStackTrace(int skip = 1);

}  // namespace engine
