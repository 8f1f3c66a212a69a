/*
 * Starts copies of the running executable and collects what they print through a pipe. SpawnSelf
 * does the fork and exec for both users: ChildProcess pipes standard output and hands it out by
 * lines while the child keeps running, whereas RunChild can pipe standard error and blocks until
 * the child ends. Both report the child's own exit code, or 128 plus the signal number if a signal
 * ended it, so SIGTERM (15) gives 143.
 */
#include "app/ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace moonport::app {

namespace {

// Forks and runs this program again with `args`; with `outWrite` >= 0 the child's standard
// output (with `errors`, its standard error) goes there. Returns the child's pid.
int SpawnSelf(const std::vector<std::string>& args, int outWrite, int outRead, bool errors = false) {
    char self[4096];
    // readlink adds no terminating zero, so one byte is kept for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        throw std::runtime_error("cannot find this program's path");
    }
    self[n] = '\0';
    std::vector<std::string> argvStore = {self};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    // These pointers lead into argvStore's strings, so argvStore must not change from here until
    // execv.
    std::vector<char*> argv;
    for (auto& a : argvStore) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::fflush(stdout);
    int pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("cannot start a child process: ") + std::strerror(errno));
    }
    if (pid == 0) {
        if (outWrite >= 0) {
            dup2(outWrite, errors ? STDERR_FILENO : STDOUT_FILENO);
            close(outWrite);
            close(outRead);
        }
        execv(self, argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent; the caller sees status 127.
        _exit(127);
    }
    return pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    pid_ = SpawnSelf(args, pipeFds[1], pipeFds[0]);
    // While the parent held this write end, read would never report the child's end.
    close(pipeFds[1]);
    out_ = pipeFds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        Stop();
    }
    if (out_ >= 0) {
        close(out_);
    }
}

// Lines without the marker are dropped, and text after the match stays in buffer_ for the next
// call: with marker "port", "a\nport:80\nb" returns "port:80" and keeps "b".
std::string ChildProcess::WaitForLine(const std::string& marker) {
    for (;;) {
        size_t nl;
        while ((nl = buffer_.find('\n')) != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (line.find(marker) != std::string::npos) {
                return line;
            }
        }
        char chunk[512];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            throw std::runtime_error("the child process ended before printing '" + marker + "'");
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

int ChildProcess::Stop() {
    if (pid_ <= 0) {
        return 0;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // The pid is reaped and may be reused, so a later Stop or the destructor must not signal it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunChild(const std::vector<std::string>& args, std::string* log) {
    int pipeFds[2] = {-1, -1};
    if (log != nullptr && pipe(pipeFds) != 0) {
        throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    std::fflush(stderr);
    int pid = SpawnSelf(args, pipeFds[1], pipeFds[0], true);
    if (log != nullptr) {
        // The child's log goes on to ours as it comes, and is kept.
        close(pipeFds[1]);
        char chunk[4096];
        for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            log->append(chunk, static_cast<size_t>(n));
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = write(STDERR_FILENO, chunk + done, static_cast<size_t>(n - done));
                // A failed write ends only the echo; reading goes on, so the child doesn't block
                // on a full pipe.
                if (w <= 0 && errno != EINTR) {
                    break;
                }
                done += w > 0 ? w : 0;
            }
        }
        close(pipeFds[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int PortFromLine(const std::string& line) {
    // The last colon counts: "ready: host:8080" gives 8080. std::stoi throws when no number
    // follows.
    auto colon = line.rfind(':');
    if (colon == std::string::npos) {
        throw std::runtime_error("no port in '" + line + "'");
    }
    return std::stoi(line.substr(colon + 1));
}

}  // namespace moonport::app
