// Shared by the harnesses: a private temporary folder for inputs that the code under test reads
// from files, and a check that ends the run (libFuzzer then keeps the input) when it fails.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/Bytes.h"

namespace fuzz {

inline void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// A folder of this process, removed at exit; created on first use.
inline const std::filesystem::path& TempDir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("moonport-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(
                std::filesystem::temp_directory_path() / ("moonport-fuzz-" + std::to_string(::getpid())), ec);
        });
        return d;
    }();
    return dir;
}

// Writes bytes to TempDir()/name and returns the path as text.
inline std::string WriteTemp(const std::string& name, engine::ByteView bytes) {
    const std::filesystem::path path = TempDir() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

}  // namespace fuzz
