// File helpers of the start-up: the channel file reader, the center server's answer read by
// pattern, and zip extraction.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace moonport {

struct EnvConfig;

// Applies the center server's client-configuration answer to `config`: every "key": pair is
// read by pattern, in text order, a later one overwriting an earlier one.
void ApplyClientConfig(EnvConfig& config, std::string_view answer);

// Reads "sdkConfig.txt"-style key=value lines into `config`. A missing file is ignored.
// `setConsoleEnabled` follows the isDebug value (the on-screen console on the entry object).
void ReadConfig(EnvConfig& config, const std::filesystem::path& file,
                const std::function<void(bool)>& setConsoleEnabled = {});

// Extracts every entry of a zip archive under outPath (which ends with a separator). Entries
// with absolute names or ".." segments are refused with an error and skipped.
void UnZipFile(const std::filesystem::path& sourcePath, const std::string& outPath);

// Copies a stream into outFile in 1024-byte chunks until a read returns nothing. `read` fills
// the buffer and returns the byte count (0 at the end, negative on error).
void CopyTo(const std::function<long long(char* buffer, std::size_t size)>& read,
            const std::filesystem::path& outFile);

}  // namespace moonport
