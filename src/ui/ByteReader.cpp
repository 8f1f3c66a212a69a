/*
 * Splits a byte buffer into lines and builds a key and value table from them. ReadLine moves
 * offset_ forward through the buffer, and ReadDictionary calls it until the end, so a table holds
 * just what earlier reads left over. Keys and values are trimmed of Unicode white space, and
 * values then get their line breaks expanded.
 */
#include "ui/ByteReader.h"

#include <string_view>

#include "engine/content/Asset.h"

namespace moonport {
namespace {

// Length of the Unicode white-space character that starts `s` at `at` (0 when none): ASCII
// white space and the UTF-8 forms of the other separators (no-break, ideographic, ...).
size_t SpaceAt(std::string_view s, size_t at) {
    // Plain char may be signed, and then a byte such as 0xC2 would never equal the constants
    // below. The caller must pass `at` inside `s`.
    auto u = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = u(at);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
        return 1;
    }
    if (c == 0xC2 && at + 1 < s.size() && (u(at + 1) == 0x85 || u(at + 1) == 0xA0)) {
        return 2;
    }
    if (at + 2 < s.size()) {
        unsigned c1 = u(at + 1), c2 = u(at + 2);
        if (c == 0xE1 && c1 == 0x9A && c2 == 0x80)
            return 3;  // U+1680
        if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
            return 3;  // U+2000..200A, U+2028, U+2029, U+202F
        if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F)
            return 3;  // U+205F
        if (c == 0xE3 && c1 == 0x80 && c2 == 0x80)
            return 3;  // U+3000
    }
    return 0;
}

// Length of the white-space character that ends just before `end`, or 0. The length must match
// exactly: for a trailing E3 80 80, one and two bytes back start on 0x80 and give 0, and three
// back gives 3.
size_t SpaceEndingAt(std::string_view s, size_t end) {
    for (size_t len = 1; len <= 3 && len <= end; ++len) {
        if (SpaceAt(s, end - len) == len) {
            return len;
        }
    }
    return 0;
}

std::string Trim(std::string_view s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end) {
        size_t n = SpaceAt(s, begin);
        if (n == 0)
            break;
        begin += n;
    }
    while (end > begin) {
        size_t n = SpaceEndingAt(s, end);
        if (n == 0)
            break;
        end -= n;
    }
    return std::string(s.substr(begin, end - begin));
}

std::string ExpandLineBreaks(std::string value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // Only a backslash followed by 'n' is replaced; any other backslash, also one at the very
        // end, is kept as it is.
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
            out.push_back('\n');
            ++i;
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

}  // namespace

ByteReader::ByteReader(engine::Bytes bytes) : buffer_(std::move(bytes)) {
    // Editors on Windows save UTF-8 with a byte order mark; left in place it would become part
    // of the first key and hide that entry.
    if (buffer_.size() >= 3 && buffer_[0] == 0xEF && buffer_[1] == 0xBB && buffer_[2] == 0xBF) {
        offset_ = 3;
    }
}

ByteReader::ByteReader(const engine::TextAsset& asset) : ByteReader(asset.bytes()) {}

std::optional<std::string> ByteReader::ReadLine(bool skipEmptyLines) {
    const auto max = static_cast<std::int32_t>(buffer_.size());
    if (skipEmptyLines) {
        while (offset_ < max && buffer_[offset_] < 32) {
            ++offset_;
        }
    }
    if (offset_ >= max) {
        offset_ = max;
        return std::nullopt;
    }
    std::int32_t end = offset_;
    while (end < max && buffer_[end] != '\n' && buffer_[end] != '\r') {
        ++end;
    }
    std::string line(reinterpret_cast<const char*>(buffer_.data()) + offset_,
                     static_cast<size_t>(end - offset_));
    // Steps over one end byte only. After CR LF the LF is still there: the next call skips it with
    // skipEmptyLines, and returns an empty line without.
    offset_ = end < max ? end + 1 : max;
    return line;
}

std::map<std::string, std::string> ByteReader::ReadDictionary() {
    std::map<std::string, std::string> dict;
    while (canRead()) {
        auto line = ReadLine();
        if (!line) {
            break;
        }
        if (line->starts_with("//")) {
            continue;
        }
        // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c".
        size_t eq = line->find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == line->size()) {
            continue;
        }
        std::string key = Trim(std::string_view(*line).substr(0, eq));
        // Trimming comes before expansion, so a line break written as "\n" at either end of a
        // value is not trimmed away.
        std::string value = ExpandLineBreaks(Trim(std::string_view(*line).substr(eq + 1)));
        dict[std::move(key)] = std::move(value);
    }
    return dict;
}

}  // namespace moonport
