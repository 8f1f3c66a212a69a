// The text side of requests: which URLs are local files, byte ranges and form bodies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/io/Request.h"

namespace engine::detail {

bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string PercentDecode(std::string_view text);
// An application/x-www-form-urlencoded body of the fields.
std::string EncodeForm(const FormFields& fields);
// Plain paths and file:// URLs are local (`path` is then set); anything with another scheme goes
// to libcurl.
bool IsLocal(std::string_view url, std::filesystem::path& path);
// "bytes=N-" or "bytes=N-M" against a file of `size` bytes; false for a malformed or
// unsatisfiable range. A start exactly at the end yields an empty body.
bool ParseRange(std::string_view value, std::uint64_t size, std::uint64_t& start, std::uint64_t& count);

}  // namespace engine::detail
