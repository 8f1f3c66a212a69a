// The bounded list of time-stamped text lines that the on-screen console's log page shows,
// plus the HTTP log cache the scripts keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace moonport {

class LogManager {
  public:
    static constexpr std::size_t kMaxLines = 100;

    static LogManager& getInstance();

    // Appends str + " Time: " + seconds since start; the oldest line goes beyond kMaxLines.
    void showLog(std::string_view str);
    void clearLogCache() { httpLogCache_.clear(); }

    // Oldest first.
    std::deque<std::string> list;
    std::map<std::string, std::int64_t> httpLogCache_;
    std::int64_t cacheTime = 300000000;

  private:
    LogManager() = default;
};

}  // namespace moonport
