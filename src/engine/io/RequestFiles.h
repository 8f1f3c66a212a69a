// File writing shared by the worker thread's transfers and the local-file requests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/io/Request.h"

namespace engine::detail {

// "<what> file '<path>': <errno text>".
std::string Reason(const std::filesystem::path& path, const char* what);
// Writes all of `data`, retrying interrupted and short writes; false on an error (errno is set).
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size);
// Opens a file to append to (parent directories created) and runs what it holds through the
// checksum. Empty on success; `fd`, `length` and `reg` are then set.
std::string OpenForResume(const std::filesystem::path& path, ChecksumUpdate update, std::uint32_t seed,
                          int& fd, std::uint64_t& length, std::uint32_t& reg);

}  // namespace engine::detail
