#include "engine/io/RequestUrl.h"

#include <algorithm>
#include <cctype>

#include "engine/core/Bytes.h"

namespace engine::detail {
namespace {

// application/x-www-form-urlencoded: unreserved characters stay, space becomes '+'.
void AppendFormEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
}

}  // namespace

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = HexDigitValue(text[i + 1]);
            int lo = HexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string EncodeForm(const FormFields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) {
            body.push_back('&');
        }
        AppendFormEscaped(body, name);
        body.push_back('=');
        AppendFormEscaped(body, value);
    }
    return body;
}

// Plain paths and file:// URLs are local; anything with another scheme goes to libcurl.
bool IsLocal(std::string_view url, std::filesystem::path& path) {
    if (StartsWithNoCase(url, "file://")) {
        std::string_view rest = url.substr(7);
        if (StartsWithNoCase(rest, "localhost/")) {
            rest.remove_prefix(9);
        }
        path = PercentDecode(rest);
        return true;
    }
    if (url.find("://") != std::string_view::npos) {
        return false;
    }
    path = std::string(url);
    return true;
}

// "bytes=N-" or "bytes=N-M" against a file of `size` bytes; false for a malformed or
// unsatisfiable range. A start exactly at the end yields an empty body.
bool ParseRange(std::string_view value, std::uint64_t size, std::uint64_t& start, std::uint64_t& count) {
    if (!StartsWithNoCase(value, "bytes=")) {
        return false;
    }
    value.remove_prefix(6);
    auto dash = value.find('-');
    if (dash == std::string_view::npos || dash == 0) {
        return false;
    }
    auto parse = [](std::string_view digits, std::uint64_t& out) {
        if (digits.empty() || digits.size() > 19) {
            return false;
        }
        out = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                return false;
            }
            out = out * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return true;
    };
    std::uint64_t first = 0;
    if (!parse(value.substr(0, dash), first) || first > size) {
        return false;
    }
    std::uint64_t last = size == 0 ? 0 : size - 1;
    std::string_view tail = value.substr(dash + 1);
    if (!tail.empty()) {
        if (!parse(tail, last) || last < first) {
            return false;
        }
        last = std::min(last, size == 0 ? 0 : size - 1);
    }
    start = first;
    count = first >= size ? 0 : last - first + 1;
    return true;
}

}  // namespace engine::detail
