// Runs another moonport verb as a child process (the demo's servers) and reads the first line
// it prints, which names the port it listens on.
#pragma once

#include <string>
#include <vector>

namespace moonport::app {

class ChildProcess {
  public:
    // Starts this program again with `args`; throws std::runtime_error when it cannot.
    explicit ChildProcess(const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads standard output up to the first line containing `marker` and returns that line.
    // Throws when the child ends first.
    std::string WaitForLine(const std::string& marker);
    // SIGTERM, then waits; returns the exit status.
    int Stop();

  private:
    int pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// Runs this program again with `args`, its output going to ours, and waits; returns its status.
// With `log`, its standard error (the log) is also kept there.
int RunChild(const std::vector<std::string>& args, std::string* log = nullptr);

// The port number at the end of "...:PORT" in a line.
int PortFromLine(const std::string& line);

}  // namespace moonport::app
