/*
 * Two process-wide hooks turn a dying process into a report, and they work at different times. An
 * exception that reaches std::terminate is described on the spot by OnTerminate and given to the
 * registered callback. A fatal signal is only recorded: the handler writes raw addresses and the
 * memory map to a file, and TakeSignalReport, in a later run, relocates those addresses into its
 * own map and resolves them. The halves share g_terminateReported, which stops the abort() that
 * ends a reported exception from being recorded a second time. The text layout of the file is a
 * contract between FatalSignalHandler and TakeSignalReport, so change both together.
 */
#include "platform/CrashHandlers.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <typeinfo>

namespace moonport {
namespace {

// ---- terminate ----

std::mutex& CallbackMutex() {
    static std::mutex m;
    return m;
}
std::function<void(const UncaughtException&)>& TerminateCallback() {
    // Held as a function-local static, so it is built on first use, whatever the order of static
    // initialization. Take CallbackMutex() around each access.
    static std::function<void(const UncaughtException&)> fn;
    return fn;
}
// Saved by InstallTerminateHandler; OnTerminate passes on to it once the report is done.
std::terminate_handler g_previousTerminate = nullptr;
std::atomic<bool> g_terminating{false};
// Read inside the signal handler, hence volatile sig_atomic_t and not a plain bool.
volatile sig_atomic_t g_terminateReported = 0;

std::string Demangle(const char* name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // A name that does not demangle is returned as it came. The buffer comes from malloc, so it is
    // released with free, which accepts null too.
    std::string out = status == 0 && d != nullptr ? d : name;
    std::free(d);
    return out;
}

// Frames that belong to throwing, unwinding and terminating, not to the code that failed.
bool IsMachinery(const StackFrame& f) {
    // Searches the joined name, so a part may match in the type or in the method.
    const std::string name = f.declaringType + "::" + f.method;
    for (const char* part : {"__cxa_", "_Unwind_", "__gxx_personality", "terminate", "OnTerminate",
                             "CaptureFrames", "__clang_call_terminate"}) {
        if (name.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void OnTerminate() {
    // The first thread to get here makes the report; a second one, or a terminate raised while
    // reporting, goes straight to the previous handler.
    if (!g_terminating.exchange(true)) {
        UncaughtException e{"unknown", "", {}};
        // Null when std::terminate was called with no exception in flight; then nothing is
        // reported.
        if (std::exception_ptr p = std::current_exception()) {
            if (const std::type_info* t = abi::__cxa_current_exception_type()) {
                e.typeName = Demangle(t->name());
            }
            // Rethrowing is the way to reach what() from an exception_ptr. An exception not
            // derived from std::exception keeps an empty message.
            try {
                std::rethrow_exception(p);
            } catch (const std::exception& ex) {
                e.message = ex.what();
            } catch (...) {
            }
            auto frames = CaptureFrames(0);
            // Drop everything up to the last frame of the throw and terminate machinery.
            size_t first = 0;
            // The last match wins, since other frames may sit between the matching ones: matches
            // at 0, 1 and 4 give first = 5. The limit of 24 keeps a similar name deep in the stack
            // from cutting off real frames.
            for (size_t i = 0; i < frames.size() && i < 24; ++i) {
                if (IsMachinery(frames[i])) {
                    first = i + 1;
                }
            }
            e.frames.assign(frames.begin() + static_cast<std::ptrdiff_t>(first), frames.end());
            // Copied under the lock and called outside it, so the callback may take its time or
            // install another callback without a deadlock.
            std::function<void(const UncaughtException&)> fn;
            {
                std::lock_guard lock(CallbackMutex());
                fn = TerminateCallback();
            }
            if (fn) {
                try {
                    fn(e);
                    // Set only when the callback returned normally; if it threw, the SIGABRT
                    // handler still writes its own report.
                    g_terminateReported = 1;
                } catch (...) {
                }
            }
        }
    }
    // The comparison with itself prevents endless recursion. A terminate handler must not return,
    // so abort() follows if the previous one does.
    if (g_previousTerminate != nullptr && g_previousTerminate != &OnTerminate) {
        g_previousTerminate();
    }
    std::abort();
}

// ---- fatal signals ----

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE};
constexpr int kMaxFrames = 64;
// Fixed static storage: the handler cannot allocate memory or use std::string, so the path is
// copied here at installation.
char g_reportPath[4096];
// Indexed by signal number; holds the action to restore for each handled signal.
struct sigaction g_previous[NSIG];
bool g_installed = false;
alignas(16) char g_altStack[64 * 1024];

// Handles partial writes by moving on past what was written. An error or a zero result ends it
// quietly, as a signal handler has nobody to tell.
void WriteAll(int fd, const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w <= 0) {
            return;
        }
        s += w;
        n -= static_cast<size_t>(w);
    }
}
void WriteText(int fd, const char* s) {
    WriteAll(fd, s, std::strlen(s));
}
// Fills the buffer from its end, so no length is needed beforehand: 11 becomes "0xb" and a
// newline. The do loop makes zero print as "0x0". The buffer fits the prefix, two digits per byte
// and the newline.
void WriteHex(int fd, std::uintptr_t v) {
    char buf[2 + 2 * sizeof v + 1];
    int i = sizeof buf;
    buf[--i] = '\n';
    do {
        buf[--i] = "0123456789abcdef"[v & 0xF];
        v >>= 4;
    } while (v != 0);
    buf[--i] = 'x';
    buf[--i] = '0';
    WriteAll(fd, buf + i, sizeof buf - static_cast<size_t>(i));
}

struct UnwindState {
    int fd;
    int count;
};

// Called by the unwinder once per frame. It stops at a zero address or after writing frame 64,
// which also bounds a damaged stack that loops.
_Unwind_Reason_Code OnFrame(_Unwind_Context* ctx, void* arg) {
    auto* state = static_cast<UnwindState*>(arg);
    int beforeInstruction = 0;
    std::uintptr_t ip = _Unwind_GetIPInfo(ctx, &beforeInstruction);
    if (ip == 0) {
        return _URC_END_OF_STACK;
    }
    if (beforeInstruction == 0) {
        --ip;  // a return address: the call is the instruction before it
    }
    WriteText(state->fd, "frame ");
    WriteHex(state->fd, ip);
    return ++state->count < kMaxFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
}

// Writes "signal", "fault" and "frame" lines, then "maps" and a copy of the memory map, with plain
// system calls in place of streams. The signal stays blocked while its handler runs, so the
// raise() at the end takes effect after the return, under the restored action.
void FatalSignalHandler(int sig, siginfo_t* info, void*) {
    // An exception already reported by the terminate handler ends in abort(): report it once.
    if (!(sig == SIGABRT && g_terminateReported != 0)) {
        // O_TRUNC replaces an older report that was not collected.
        int fd = ::open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            WriteText(fd, "signal ");
            WriteHex(fd, static_cast<std::uintptr_t>(sig));
            WriteText(fd, "fault ");
            WriteHex(fd, reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr));
            UnwindState state{fd, 0};
            _Unwind_Backtrace(&OnFrame, &state);
            WriteText(fd, "maps\n");
            int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
            if (maps >= 0) {
                char buf[4096];
                ssize_t n;
                while ((n = ::read(maps, buf, sizeof buf)) > 0) {
                    WriteAll(fd, buf, static_cast<size_t>(n));
                }
                ::close(maps);
            }
            ::close(fd);
        }
    }
    // Let the signal take the course it would have taken without us.
    ::sigaction(sig, &g_previous[sig], nullptr);
    ::raise(sig);
}

// A file mapped at [start, end); offset is the position in the file of the byte at start.
struct Mapping {
    std::uintptr_t start, end, offset;
    std::string path;
};

// Reads lines in the /proc/self/maps format. Only mappings of files are kept: entries such as
// "[heap]" and anonymous memory have no path starting with "/" and cannot be matched between two
// processes.
std::vector<Mapping> ParseMaps(std::istream& in) {
    std::vector<Mapping> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string range, perms, offset, dev, inode, path;
        s >> range >> perms >> offset >> dev >> inode;
        // Takes the rest of the line, so a path with spaces stays whole.
        std::getline(s >> std::ws, path);
        auto dash = range.find('-');
        if (dash == std::string::npos || path.empty() || path[0] != '/') {
            continue;
        }
        out.push_back({std::stoull(range.substr(0, dash), nullptr, 16),
                       std::stoull(range.substr(dash + 1), nullptr, 16), std::stoull(offset, nullptr, 16),
                       path});
    }
    return out;
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGABRT:
            return "SIGABRT";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
    }
    return "SIGNAL";
}

}  // namespace

// The check on the current handler keeps OnTerminate from being saved as its own predecessor when
// this is called again.
void InstallTerminateHandler(std::function<void(const UncaughtException&)> callback) {
    std::lock_guard lock(CallbackMutex());
    TerminateCallback() = std::move(callback);
    if (std::get_terminate() != &OnTerminate) {
        g_previousTerminate = std::set_terminate(&OnTerminate);
    }
}

void InstallFatalSignalHandlers(const std::filesystem::path& reportFile) {
    const std::string path = reportFile.string();
    // The path, the unwinder and the alternate stack are made ready before the first sigaction
    // call, because a signal may arrive right after it.
    std::snprintf(g_reportPath, sizeof g_reportPath, "%s", path.c_str());
    // Warm up the unwinder outside the handler (its first use loads and allocates).
    void* warm[2];
    _Unwind_Backtrace([](_Unwind_Context*, void*) { return _URC_END_OF_STACK; }, warm);
    stack_t alt{};
    alt.ss_sp = g_altStack;
    alt.ss_size = sizeof g_altStack;
    ::sigaltstack(&alt, nullptr);  // a stack overflow still reaches the handler
    for (int sig : kSignals) {
        struct sigaction sa {};
        sa.sa_sigaction = &FatalSignalHandler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        struct sigaction previous {};
        ::sigaction(sig, &sa, &previous);
        // On a repeated install the current action is already ours; saving it would make the
        // handler restore itself. An action set by others in between is saved.
        if (!g_installed || previous.sa_sigaction != &FatalSignalHandler) {
            g_previous[sig] = previous;
        }
    }
    g_installed = true;
}

void RemoveFatalSignalHandlers() {
    if (!g_installed) {
        return;
    }
    for (int sig : kSignals) {
        ::sigaction(sig, &g_previous[sig], nullptr);
    }
    g_installed = false;
}

// Returns the report in this process's terms. The file is removed before its content is judged, so
// an unusable one is not met again at each start.
std::optional<SignalReport> TakeSignalReport(const std::filesystem::path& reportFile) {
    std::ifstream in(reportFile, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    SignalReport report;
    std::vector<std::uintptr_t> addresses;
    std::string line;
    // Stops just after the "maps" line, which leaves the stream at the first mapping for
    // ParseMaps. The "fault" line is read but not kept.
    while (std::getline(in, line) && line != "maps") {
        std::istringstream s(line);
        std::string key, value;
        s >> key >> value;
        if (key == "signal") {
            report.signal = static_cast<int>(std::stoul(value, nullptr, 16));
        } else if (key == "frame") {
            addresses.push_back(std::stoull(value, nullptr, 16));
        }
    }
    auto then = ParseMaps(in);
    in.close();
    std::error_code ec;
    std::filesystem::remove(reportFile, ec);
    // No signal line was found, as in an empty file.
    if (report.signal == 0) {
        return std::nullopt;
    }
    report.signalName = SignalName(report.signal);

    // Move each address from the dead process's map into this one's (same file, same offset).
    std::ifstream selfMaps("/proc/self/maps");
    auto now = ParseMaps(selfMaps);
    std::vector<std::uintptr_t> moved;
    std::vector<StackFrame> unresolved;
    // Libraries may load elsewhere in each run, but the offset in the file stays. Address 0x5012
    // in a mapping at 0x5000 with offset 0x2000 is file offset 0x2012; if that file is now mapped
    // at 0x9000 with offset 0x2000, the result is 0x9012.
    for (auto a : addresses) {
        std::uintptr_t here = 0;
        std::string path;
        std::uintptr_t fileOffset = 0;
        for (auto& m : then) {
            if (a >= m.start && a < m.end) {
                path = m.path;
                fileOffset = a - m.start + m.offset;
                break;
            }
        }
        for (auto& m : now) {
            if (!path.empty() && m.path == path && fileOffset >= m.offset &&
                fileOffset < m.offset + (m.end - m.start)) {
                here = m.start + (fileOffset - m.offset);
                break;
            }
        }
        // A zero keeps the place of an address that could not be moved; its substitute frame goes
        // to unresolved in the same order.
        moved.push_back(here);
        if (here == 0) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "+0x%zx", static_cast<size_t>(fileOffset));
            StackFrame f;
            // Shows the file's base name and the offset in it, such as "libx.so" and "+0x2012".
            f.declaringType = path.substr(path.find_last_of('/') + 1);
            f.method = buf;
            unresolved.push_back(std::move(f));
        }
    }
    // Resolve, keeping the order; frames of the handler and the signal trampoline go.
    std::vector<StackFrame> frames;
    // Steps through unresolved once per zero in moved, which puts each substitute back in its
    // place.
    size_t u = 0;
    for (auto here : moved) {
        if (here == 0) {
            frames.push_back(unresolved[u++]);
            continue;
        }
        // One address may give several frames when calls were inlined there.
        for (auto& f : ResolveAddresses({here})) {
            frames.push_back(std::move(f));
        }
    }
    // With the handler at index 1 and the trampoline at 2, first becomes 3. It never passes
    // frames.size(), so the assign below is valid even if nothing is left.
    size_t first = 0;
    for (size_t i = 0; i < frames.size() && i < 8; ++i) {
        if (frames[i].method.find("FatalSignalHandler") != std::string::npos) {
            first = i + 1;
            if (first < frames.size() &&
                (frames[first].method == "__restore_rt" || frames[first].file.empty())) {
                ++first;  // the kernel's return trampoline
            }
        }
    }
    report.frames.assign(frames.begin() + static_cast<std::ptrdiff_t>(first), frames.end());
    return report;
}

}  // namespace moonport
