// Process-wide crash hooks for the crash-report bridge:
// - the terminate handler: an exception that reaches std::terminate (thrown with no handler, out
//   of a thread's function, through noexcept) is described (type, message, frames with file and
//   line) and handed to a callback; then termination goes on through the previous handler;
// - fatal signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE): an async-signal-safe handler writes the
//   signal, the raw frames and the process's memory map to a file, then lets the signal take its
//   default course; the next start resolves that file into frames (TakeSignalReport).
//
// Needs: CrashStack (frames), the C runtime's unwinder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/CrashStack.h"

namespace moonport {

struct UncaughtException {
    std::string typeName;  // demangled; "unknown" for a foreign exception
    std::string message;   // what() of a std::exception, else empty
    std::vector<StackFrame> frames;
};

// Installs the terminate handler once; later calls replace the callback. The callback runs on
// the thread that terminates and must not throw.
void InstallTerminateHandler(std::function<void(const UncaughtException&)> callback);

// Installs the fatal-signal handlers, writing to `reportFile` (its folder must exist).
void InstallFatalSignalHandlers(const std::filesystem::path& reportFile);
void RemoveFatalSignalHandlers();

struct SignalReport {
    int signal = 0;
    std::string signalName;  // "SIGSEGV"
    std::vector<StackFrame> frames;
};
// Reads and deletes a report left by the signal handler; nothing when there is none.
std::optional<SignalReport> TakeSignalReport(const std::filesystem::path& reportFile);

}  // namespace moonport
