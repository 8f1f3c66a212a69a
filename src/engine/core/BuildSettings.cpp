#include "engine/core/BuildSettings.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace engine {
namespace {

std::map<std::string, std::string, std::less<>>& Values() {
    static std::map<std::string, std::string, std::less<>> values;
    return values;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string BuildSettings::Get(std::string_view key, std::string_view fallback) {
    auto found = Find(key);
    return found ? *found : std::string(fallback);
}

long long BuildSettings::GetInt(std::string_view key, long long fallback) {
    auto found = Find(key);
    if (!found) {
        return fallback;
    }
    try {
        size_t used = 0;
        long long v = std::stoll(*found, &used, 0);
        if (used == found->size()) {
            return v;
        }
    } catch (const std::exception&) {
    }
    throw std::invalid_argument("setting '" + std::string(key) + "' is not an integer: '" + *found + "'");
}

std::optional<std::string> BuildSettings::Find(std::string_view key) {
    auto& values = Values();
    auto it = values.find(key);
    if (it == values.end()) {
        return std::nullopt;
    }
    return it->second;
}

void BuildSettings::Set(std::string key, std::string value) {
    Values()[std::move(key)] = std::move(value);
}

void BuildSettings::Remove(std::string_view key) {
    auto& values = Values();
    auto it = values.find(key);
    if (it != values.end()) {
        values.erase(it);
    }
}

void BuildSettings::Clear() {
    Values().clear();
}

std::map<std::string, std::string, std::less<>> BuildSettings::ParseText(std::string_view text,
                                                                         std::string_view origin) {
    std::map<std::string, std::string, std::less<>> out;
    int lineNo = 0;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        ++lineNo;
        line = Trim(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string_view::npos || Trim(line.substr(0, eq)).empty()) {
            throw std::runtime_error("Failed to read settings '" + std::string(origin) + "': line " +
                                     std::to_string(lineNo) + " is not 'key = value'.");
        }
        out[std::string(Trim(line.substr(0, eq)))] = std::string(Trim(line.substr(eq + 1)));
    }
    return out;
}

void BuildSettings::LoadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Failed to read settings '" + path.string() + "': cannot open the file.");
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    for (auto& [k, v] : ParseText(buffer.str(), path.string())) {
        Set(k, v);
    }
}

std::string HexToBytes(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("hexadecimal text has an odd length");
    }
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexDigit(hex[i]);
        int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            throw std::invalid_argument("not a hexadecimal digit in '" + std::string(hex) + "'");
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

}  // namespace engine
