// Version information: the key=value records ("res", "dll", "updateStep", "apkFlag", "apk" + N)
// of a "version" file, kept in the order the keys were first set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moonport {

class VersionInfo {
  public:
    using Entry = std::pair<std::string, std::int32_t>;

    // The value of `key`; a missing key counts as 0.
    std::int32_t Get(std::string_view key) const {
        auto found = Find(key);
        return found ? *found : 0;
    }
    std::optional<std::int32_t> Find(std::string_view key) const {
        for (const auto& e : entries_) {
            if (e.first == key) {
                return e.second;
            }
        }
        return std::nullopt;
    }
    bool Contains(std::string_view key) const { return Find(key).has_value(); }
    // A key set again keeps its place.
    void Set(std::string_view key, std::int32_t value) {
        for (auto& e : entries_) {
            if (e.first == key) {
                e.second = value;
                return;
            }
        }
        entries_.emplace_back(std::string(key), value);
    }
    std::int32_t& operator[](std::string_view key) {
        for (auto& e : entries_) {
            if (e.first == key) {
                return e.second;
            }
        }
        return entries_.emplace_back(std::string(key), 0).second;
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    bool operator==(const VersionInfo&) const = default;

  private:
    std::vector<Entry> entries_;
};

}  // namespace moonport
