#include "util/LogManager.h"

#include <charconv>

#include "engine/core/Time.h"

namespace moonport {
namespace {

// Shortest text that reads back as the same float ("12.5", "3"), as the scripts print seconds.
std::string FloatText(float value) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

}  // namespace

LogManager& LogManager::getInstance() {
    static LogManager instance;
    return instance;
}

void LogManager::showLog(std::string_view str) {
    std::string line(str);
    line += " Time: ";
    line += FloatText(static_cast<float>(engine::Time::realtimeSinceStartup()));
    list.push_back(std::move(line));
    while (list.size() > kMaxLines) {
        list.pop_front();
    }
}

}  // namespace moonport
