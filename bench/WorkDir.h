// The folder a benchmark keeps its files in while it runs.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace bench {

// "/tmp/moonport-bench-<name>-<process id>", made on the call.
inline std::filesystem::path WorkDir(const std::string& name) {
    auto dir = std::filesystem::path("/tmp") / ("moonport-bench-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace bench
