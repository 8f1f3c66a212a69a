/*
 * Holds two process-wide maps, one of setting values as text and one of declared settings, and
 * converts and checks the text around them. Values arrive from parsed files or direct sets, a
 * later one replacing an earlier one, and are interpreted only when read. Checking a value against
 * its declared type is a separate call: storing one neither needs a declaration nor consults it.
 * The maps have no lock, so callers must keep writes apart from access on other threads.
 */
#include "engine/core/BuildSettings.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/core/Bytes.h"

namespace engine {
namespace {

// The transparent comparator lets lookups take a string_view without building a string.
std::map<std::string, std::string, std::less<>>& Values() {
    static std::map<std::string, std::string, std::less<>> values;
    return values;
}

// Strips carriage returns too, so files with Windows line ends parse alike. The result is a view
// into the caller's text.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Built on first call, because declarations run during static initialization, when a plain global
// in this file might not be constructed yet.
std::map<std::string, SettingInfo, std::less<>>& Declared() {
    static std::map<std::string, SettingInfo, std::less<>> declared;
    return declared;
}

// Counts the insertions, deletions and substitutions that turn one text into the other, keeping a
// single row of the table. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so the distance
// is 1.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old cell is kept before it is overwritten, as it is the diagonal neighbour of
            // the next column.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

const char* SettingTypeName(SettingType type) {
    switch (type) {
        case SettingType::Text:
            return "text";
        case SettingType::Integer:
            return "integer";
        case SettingType::Number:
            return "number";
        case SettingType::Boolean:
            return "boolean";
        case SettingType::Hex:
            return "hex";
    }
    return "?";
}

void SettingsRegistry::Declare(SettingInfo info) {
    auto& declared = Declared();
    if (declared.find(info.key) == declared.end()) {
        // The key is copied first: moving info in the same call that reads info.key could leave
        // the key empty.
        std::string key = info.key;
        declared.emplace(std::move(key), std::move(info));
    }
}

// The pointer stays valid as more settings are declared, since map nodes do not move and no entry
// is erased here.
const SettingInfo* SettingsRegistry::Find(std::string_view key) {
    auto& declared = Declared();
    auto it = declared.find(key);
    return it == declared.end() ? nullptr : &it->second;
}

std::vector<SettingInfo> SettingsRegistry::All() {
    std::vector<SettingInfo> out;
    for (const auto& [key, info] : Declared()) {
        out.push_back(info);
    }
    return out;
}

std::string SettingsRegistry::Nearest(std::string_view key) {
    std::string best;
    // One more than the largest accepted distance: a 12-character key gives max(3, 4) + 1 = 5, so
    // up to 4 edits still match. On a tie the first key in sorted order wins.
    std::size_t bestDistance = std::max<std::size_t>(3, key.size() / 3) + 1;
    for (const auto& [known, info] : Declared()) {
        const std::size_t d = EditDistance(key, known);
        if (d < bestDistance) {
            bestDistance = d;
            best = known;
        }
    }
    return best;
}

std::string SettingsRegistry::CheckValue(std::string_view key, std::string_view value) {
    const SettingInfo* info = Find(key);
    if (info == nullptr) {
        return {};
    }
    const std::string text(value);
    auto fail = [&](const char* what) {
        return "the setting '" + info->key + "' takes " + what + ", not '" + text + "'";
    };
    switch (info->type) {
        case SettingType::Text:
            return {};
        case SettingType::Integer: {
            try {
                std::size_t used = 0;
                // Base 0 reads prefixes: "0x10" is 16 and "010" is 8. Text left over after the
                // number, as in "12abc", fails the length test, and an out-of-range number throws
                // and gets the same message.
                std::stoll(text, &used, 0);
                if (used == text.size()) {
                    return {};
                }
            } catch (const std::exception&) {
            }
            return fail("an integer");
        }
        case SettingType::Number: {
            try {
                std::size_t used = 0;
                std::stod(text, &used);
                if (used == text.size()) {
                    return {};
                }
            } catch (const std::exception&) {
            }
            return fail("a number");
        }
        case SettingType::Boolean:
            if (text == "true" || text == "false" || text == "1" || text == "0") {
                return {};
            }
            return fail("true or false");
        case SettingType::Hex:
            try {
                // Only whether decoding throws matters here. Empty text passes as zero bytes.
                HexToBytes(text);
                return {};
            } catch (const std::exception&) {
                return fail("hexadecimal bytes");
            }
    }
    return {};
}

// A key stored with an empty value counts as set, so the fallback is not used for it.
std::string BuildSettings::Get(std::string_view key, std::string_view fallback) {
    auto found = Find(key);
    return found ? *found : std::string(fallback);
}

// The fallback covers only a missing key; a stored value that is not a whole integer throws
// instead of being silently replaced. The conversion matches the one in CheckValue, so what passes
// there as an integer can be read here.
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

// A repeated key keeps its last value, and a value may be empty, but a key may not. A '#' later in
// a line belongs to the value.
std::map<std::string, std::string, std::less<>> BuildSettings::ParseText(std::string_view text,
                                                                         std::string_view origin) {
    std::map<std::string, std::string, std::less<>> out;
    int lineNo = 0;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Without a newline the rest becomes empty and ends the loop, so a last line needs no line
        // end.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        // Counted before blank and comment lines are skipped, so the error names the line as an
        // editor shows it.
        ++lineNo;
        line = Trim(line);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Only the first '=' splits the line: "a = b=c" gives key "a" and value "b=c".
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
    // The whole file is parsed before the first Set, so a malformed line leaves the stored values
    // unchanged. The parsed map owns copies of its text and does not depend on the temporary
    // buffer string.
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
        int hi = HexDigitValue(hex[i]);
        int lo = HexDigitValue(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            throw std::invalid_argument("not a hexadecimal digit in '" + std::string(hex) + "'");
        }
        // The first digit is the high half: "7f" gives 7 * 16 + 15 = 127.
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

}  // namespace engine
