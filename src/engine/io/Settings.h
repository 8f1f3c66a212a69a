// The persistent key-value settings store (volumes, switches, language): typed values by key in
// "settings.json" of the data directory, written atomically after every change.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace engine {

// Integers, floats and strings are distinct types: asking for a key under another type than the
// one it was stored with gives the caller's default. Before Open the store lives in memory only.
// Thread-safe, although the shell uses it from the main thread.
class Settings {
  public:
    // Binds the store to `dataDir`/"settings.json" and loads it, replacing the values in memory.
    // A missing file is an empty store; an unreadable or corrupt one is logged once, treated as
    // empty and left untouched until the next change.
    static void Open(const std::filesystem::path& dataDir);
    // Unbinds the store and forgets its values (the file stays).
    static void Close();
    // The bound file, empty before Open.
    static std::filesystem::path FilePath();

    static int GetInt(std::string_view key, int defaultValue = 0);
    static float GetFloat(std::string_view key, float defaultValue = 0.0f);
    static std::string GetString(std::string_view key, std::string_view defaultValue = {});

    // Each change is saved at once; a failed write is logged and retried by the next Save.
    static void SetInt(std::string_view key, int value);
    static void SetFloat(std::string_view key, float value);
    static void SetString(std::string_view key, std::string_view value);

    static bool HasKey(std::string_view key);
    static void DeleteKey(std::string_view key);
    static void DeleteAll();

    // Writes unsaved changes; true when the file holds every value. Nothing is written when
    // nothing changed.
    static bool Save();
};

}  // namespace engine
