// Deployment and build settings (keys, IVs, hash suffixes, server hosts, limits): text values
// by key, each with a default given where it is read. They come from a key file shared with the
// content build and from command-line overrides; nothing of this kind is a literal in code.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

class BuildSettings {
  public:
    // The value for `key`, or `fallback` when nobody set it.
    static std::string Get(std::string_view key, std::string_view fallback);
    static long long GetInt(std::string_view key, long long fallback);
    static std::optional<std::string> Find(std::string_view key);

    static void Set(std::string key, std::string value);
    static void Remove(std::string_view key);
    static void Clear();

    // Reads "key = value" lines; blank lines and lines starting with '#' are skipped.
    // Throws std::runtime_error naming the file and line for a malformed line or an unreadable file.
    static void LoadFile(const std::filesystem::path& path);
    static std::map<std::string, std::string, std::less<>> ParseText(std::string_view text,
                                                                     std::string_view origin);
};

// Decodes hexadecimal text ("00ff..") into bytes; throws std::invalid_argument on bad text.
std::string HexToBytes(std::string_view hex);

}  // namespace engine
