#include "engine/io/Settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/core/Log.h"
#include "engine/io/Defaults.h"
#include "engine/io/RequestFiles.h"

namespace engine {
namespace {

using Json = nlohmann::json;

// The mutex guards the other three fields. An empty path means the store is bound to no file;
// dirty means values holds a change that the bound file may lack.
struct Store {
    std::mutex mutex;
    std::filesystem::path path;
    Json values = Json::object();
    bool dirty = false;
};

// Built on first use, so calls made during static initialisation find a constructed store.
Store& TheStore() {
    static Store store;
    return store;
}

// Temporary file in the same directory, flushed to disk, then renamed over the target: a crash
// leaves either the old or the new file, never a half-written one.
void WriteAtomically(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::path temp = path;
    temp += ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    if (!detail::WriteAll(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) ||
        ::fsync(fd) != 0) {
        std::string reason = std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        throw std::runtime_error(reason);
    }
    if (::close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::string reason = std::strerror(errno);
        ::unlink(temp.c_str());
        throw std::runtime_error(reason);
    }
    // The rename itself lives in the directory entry; flush that too.
    int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// The caller must hold store.mutex, which is not recursive; that is why this takes the store
// instead of locking it.
bool SaveLocked(Store& store) {
    if (!store.dirty || store.path.empty()) {
        return true;  // nothing unsaved, or a memory-only store before Open
    }
    try {
        // dump throws on a string that is not valid UTF-8, before any file is touched. Any
        // exception skips the next line, so dirty stays set for a later attempt.
        WriteAtomically(store.path, store.values.dump(2));
        store.dirty = false;
        return true;
    } catch (const std::exception& e) {
        Log::Error("[Settings] Failed to write settings '" + store.path.string() + "': " + e.what() + ".");
        return false;
    }
}

void Change(std::string_view key, Json value) {
    auto& store = TheStore();
    std::lock_guard lock(store.mutex);
    auto it = store.values.find(key);
    // The type is compared too because JSON numbers are equal across types: 1 == 1.0. Without it,
    // SetFloat of 1.0 over a stored integer 1 would be dropped, and GetFloat would go on giving
    // its default.
    if (it != store.values.end() && *it == value && it->type() == value.type()) {
        return;  // sliders repeat the same value; no need to touch the disk
    }
    store.values[std::string(key)] = std::move(value);
    store.dirty = true;
    SaveLocked(store);
}

}  // namespace

void Settings::Open(const std::filesystem::path& dataDir) {
    auto& store = TheStore();
    std::lock_guard lock(store.mutex);
    // Bound before loading, so even after a failed load the next change writes to this path.
    store.path = dataDir / io_defaults::kSettingsFileName;
    store.values = Json::object();
    store.dirty = false;
    std::error_code ec;
    if (!std::filesystem::exists(store.path, ec)) {
        return;
    }
    try {
        std::ifstream in(store.path, std::ios::binary);
        if (!in) {
            throw std::runtime_error(std::strerror(errno));
        }
        Json parsed = Json::parse(in);
        // A file holding [1, 2] parses, but storing under a string key in an array would throw
        // later.
        if (!parsed.is_object()) {
            throw std::runtime_error("the top level is not an object");
        }
        store.values = std::move(parsed);
    } catch (const std::exception& e) {
        std::string reason = e.what();
        // Trailing dots go because the log line adds its own.
        while (!reason.empty() && reason.back() == '.') {
            reason.pop_back();
        }
        Log::Error("[Settings] Failed to read settings '" + store.path.string() + "': " + reason + ".");
        store.values = Json::object();
    }
}

// Writes nothing: a change whose save failed is lost here unless Save succeeded first.
void Settings::Close() {
    auto& store = TheStore();
    std::lock_guard lock(store.mutex);
    store.path.clear();
    store.values = Json::object();
    store.dirty = false;
}

std::filesystem::path Settings::FilePath() {
    auto& store = TheStore();
    std::lock_guard lock(store.mutex);
    return store.path;
}

int Settings::GetInt(std::string_view key, int defaultValue) {
    auto& store = TheStore();
    std::lock_guard lock(store.mutex);
    auto it = store.values.find(key);
    if (it == store.values.end() || !it->is_number_integer()) {
        return defaultValue;
    }
    // A hand-edited file may hold numbers an int cannot carry.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        return v <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? static_cast<int>(v)
                                                                                : defaultValue;
    }
    auto v = it->get<std::int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        return defaultValue;
    }
    return static_cast<int>(v);
}

float Settings::GetFloat(std::string_view key, float defaultValue) {
    auto& store = TheStore();
    std::lock_guard lock(store.mutex);
    auto it = store.values.find(key);
    // Integers are not converted: a hand-written 1 gives the default, 1.0 is read.
    if (it == store.values.end() || !it->is_number_float()) {
        return defaultValue;
    }
    return static_cast<float>(it->get<double>());
}

std::string Settings::GetString(std::string_view key, std::string_view defaultValue) {
    auto& store = TheStore();
    std::lock_guard lock(store.mutex);
    auto it = store.values.find(key);
    if (it == store.values.end() || !it->is_string()) {
        return std::string(defaultValue);
    }
    return it->get<std::string>();
}

void Settings::SetInt(std::string_view key, int value) {
    Change(key, Json(static_cast<std::int64_t>(value)));
}

void Settings::SetFloat(std::string_view key, float value) {
    // Widening to double is exact, so GetFloat narrows back to the same float.
    Change(key, Json(static_cast<double>(value)));
}

void Settings::SetString(std::string_view key, std::string_view value) {
    Change(key, Json(std::string(value)));
}

// Ignores the type, so a key can exist while a getter of another type still gives its default.
bool Settings::HasKey(std::string_view key) {
    auto& store = TheStore();
    std::lock_guard lock(store.mutex);
    return store.values.contains(key);
}

void Settings::DeleteKey(std::string_view key) {
    auto& store = TheStore();
    std::lock_guard lock(store.mutex);
    auto it = store.values.find(key);
    if (it == store.values.end()) {
        return;
    }
    store.values.erase(it);
    store.dirty = true;
    SaveLocked(store);
}

// Marks the store dirty even if it was already empty, so a bound file is rewritten as an empty
// object, not removed.
void Settings::DeleteAll() {
    auto& store = TheStore();
    std::lock_guard lock(store.mutex);
    store.values = Json::object();
    store.dirty = true;
    SaveLocked(store);
}

bool Settings::Save() {
    auto& store = TheStore();
    std::lock_guard lock(store.mutex);
    return SaveLocked(store);
}

}  // namespace engine
