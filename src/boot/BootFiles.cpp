#include "boot/BootFiles.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "bootconfig/EnvConfig.h"
#include "engine/core/Log.h"

namespace moonport {
namespace {

std::string RemoveAll(std::string s, std::string_view what) {
    // The search resumes at the cut. `what` must not be empty, or find would match forever at the
    // same place.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) {
        s.erase(at, what.size());
    }
    return s;
}

// Decimal 32-bit integer with optional surrounding white space and sign, as the config uses.
bool ParseInt32(std::string_view text, std::int32_t& out) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    // from_chars accepts a minus but no plus, so the plus is dropped here.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return false;
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed and fit: "12" passes, while "12a" and "3000000000" fail and
    // leave `out` unchanged.
    if (ec != std::errc() || ptr != text.data() + text.size())
        return false;
    out = value;
    return true;
}

bool ParseBool(std::string_view text, bool& out) {
    std::string lower(text);
    // The parameter is unsigned char because tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "true") {
        out = true;
        return true;
    }
    if (lower == "false") {
        out = false;
        return true;
    }
    return false;
}

bool UnsafeEntryName(std::string_view name) {
    // Refuses an empty name, a rooted one and a drive prefix such as "C:" before the parts are
    // looked at.
    if (name.empty() || name.front() == '/' || name.front() == '\\' || (name.size() > 1 && name[1] == ':')) {
        return true;
    }
    size_t start = 0;
    // Parts between slashes of either kind are compared whole: "a/../b" yields "a" and then "..",
    // and is refused, while "a..b" is one part and passes.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

void ApplyClientConfig(EnvConfig& config, std::string_view answer) {
    // Matches a quoted key directly followed by a colon, at any depth. This is a text scan, not a
    // JSON parse, so a space before the colon hides the key.
    static const std::regex keyPattern("\"([A-Za-z0-9_]+)\":");
    // The regex iterators point into this copy, so it must outlive the loop.
    std::string text(answer);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), keyPattern); it != std::sregex_iterator();
         ++it) {
        const std::string key = (*it)[1].str();
        size_t valueStart = static_cast<size_t>(it->position() + it->length());
        // The value runs to the next comma or closing brace, so it cannot contain either. For
        // "is_ts":"1", the raw value is "1" with its quotes.
        size_t valueEnd = text.find_first_of(",}", valueStart);
        std::string raw = text.substr(
            valueStart, valueEnd == std::string::npos ? std::string::npos : valueEnd - valueStart);
        auto url = [&raw] {
            std::string s = raw;
            // After the erase `at` points to the slash itself, and the search moves on from there:
            // a\/b becomes a/b.
            for (size_t at = s.find("\\/"); at != std::string::npos; at = s.find("\\/", at)) {
                s.erase(at, 1);  // drop the backslash of each escaped slash
            }
            return RemoveAll(s, "\"");
        };
        if (key == "center_url") {
            config.centerServerUrl = url();
            engine::Log::Info("center_url: " + config.centerServerUrl);
        } else if (key == "cdn_url") {
            config.resServerUrl = url();
            engine::Log::Info("cdn_url: " + config.resServerUrl);
        } else if (key == "upload_url") {
            config.uploadUrl = url();
            engine::Log::Info("upload_url: " + config.uploadUrl);
        } else if (key == "is_ts") {
            // Parsed into a local first, so text that is not an integer leaves enableHDR as it
            // was. Quotes are dropped, so a bare 1 and a quoted one read the same.
            std::int32_t v = 0;
            std::string unquoted = RemoveAll(raw, "\"");
            if (ParseInt32(unquoted, v)) {
                config.enableHDR = v;
                engine::Log::Info("is_ts: " + std::to_string(v));
            } else {
                engine::Log::Error("[Boot] Failed to read 'is_ts' of the client configuration: '" + unquoted +
                                   "' is not an integer; it stays " + std::to_string(config.enableHDR) + ".");
            }
        } else if (key == "openBugly") {
            std::int32_t v = 0;
            std::string unquoted = RemoveAll(raw, "\"");
            if (ParseInt32(unquoted, v)) {
                // Only 1 turns it on; another integer, such as 2, turns it off.
                config.isOpenBugly = v == 1;
                engine::Log::Info(std::string("isOpenBugly: ") + (config.isOpenBugly ? "True" : "False"));
            } else {
                engine::Log::Error("[Boot] Failed to read 'openBugly' of the client configuration: '" +
                                   unquoted + "' is not an integer; it stays " +
                                   (config.isOpenBugly ? "True" : "False") + ".");
            }
        }
    }
}

void ReadConfig(EnvConfig& config, const std::filesystem::path& file,
                const std::function<void(bool)>& setConsoleEnabled) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        return;
    }
    auto fail = [&file] { engine::Log::Error("read sdkConfig.txt error:" + file.string()); };
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        fail();
        return;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string content = buffer.str();

    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t nl = content.find('\n', start);
        std::string line = content.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }

    std::map<std::string, std::string> values;
    for (auto& line : lines) {
        auto eq = line.find('=');
        if (eq == std::string::npos) {
            fail();  // the whole file is refused before anything is applied
            return;
        }
        std::string key = line.substr(0, eq);
        auto next = line.find('=', eq + 1);
        std::string value =
            line.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
        if (value.empty()) {
            break;
        }
        values[key] = value;
    }

    auto find = [&values](const char* key) -> const std::string* {
        auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    };
    // The keys this file may give, in the order they are applied; all but otherParam are logged
    // as "<Key>: <value>". A value that does not read as its field's type refuses the rest.
    static constexpr const char* kKeys[] = {"channel",   "package", "centerServerUrl", "resServerUrl",
                                            "uploadUrl", "isDebug", "otherParam"};
    for (const char* key : kKeys) {
        const std::string* v = find(key);
        if (v == nullptr) {
            continue;
        }
        const EnvConfigField& field = *FindEnvConfigField(key);
        bool read = true;
        std::visit(
            [&](auto member) {
                using Value = std::remove_reference_t<decltype(config.*member)>;
                if constexpr (std::is_same_v<Value, bool>) {
                    read = ParseBool(*v, config.*member);
                } else if constexpr (std::is_same_v<Value, std::int32_t>) {
                    read = ParseInt32(*v, config.*member);
                } else {
                    config.*member = *v;
                }
            },
            field.member);
        if (!read) {
            fail();
            return;
        }
        if (std::string_view(key) != "otherParam") {
            std::string label = key;
            label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
            engine::Log::Info(label + ": " + *v);
        }
        if (std::string_view(key) == "isDebug" && setConsoleEnabled) {
            setConsoleEnabled(config.isDebug);
        }
    }
}

// `read` fills the buffer and returns the byte count, 0 at the end or a negative number on
// failure; 2500 bytes can arrive as 1024, 1024, 452 and then 0. An existing file is truncated at
// the start. A failure is logged, not returned, and what was written so far stays.
void CopyTo(const std::function<long long(char*, std::size_t)>& read, const std::filesystem::path& outFile) {
    std::ofstream out(outFile, std::ios::binary | std::ios::trunc);
    if (!out) {
        engine::Log::Error("[Boot] Failed to create '" + outFile.string() +
                           "': cannot open the file for writing.");
        return;
    }
    char buffer[1024];
    for (;;) {
        long long n = read(buffer, sizeof buffer);
        if (n < 0) {
            engine::Log::Error("[Boot] Failed to copy into '" + outFile.string() +
                               "': the source could not be read.");
            break;
        }
        if (n == 0) {
            break;
        }
        out.write(buffer, static_cast<std::streamsize>(n));
        if (!out) {
            engine::Log::Error("[Boot] Failed to write '" + outFile.string() +
                               "': the disk refused the data.");
            break;
        }
    }
    out.flush();
}

void UnZipFile(const std::filesystem::path& sourcePath, const std::string& outPath) {
    int err = 0;
    zip_t* archive = zip_open(sourcePath.c_str(), ZIP_RDONLY, &err);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, err);
        // There is no archive to ask for the reason, so it comes from an error object built from
        // the code; the text is copied before zip_error_fini releases it.
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error("Failed to open archive '" + sourcePath.string() + "': " + reason + ".");
    }
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (raw == nullptr) {
            continue;
        }
        std::string name = raw;
        if (UnsafeEntryName(name)) {
            engine::Log::Error("[Boot] Failed to extract '" + name + "' from '" + sourcePath.string() +
                               "': the entry name leaves the target folder.");
            continue;
        }
        // Empty names were refused above, so back() is valid here. A trailing slash marks a folder
        // entry.
        if (name.back() == '/') {
            std::error_code ec;
            // The two are joined as plain text, so outPath must end with a separator: "out" and
            // "a/" would give "outa/".
            std::filesystem::create_directories(outPath + name, ec);
            continue;
        }
        zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (entry == nullptr) {
            engine::Log::Error("[Boot] Failed to extract '" + name + "': " + zip_strerror(archive) + ".");
            continue;
        }
        // zip_fread returns -1 on failure and 0 at the end, which fits what CopyTo expects. CopyTo
        // creates no folders, so the entry's folder must exist by now.
        CopyTo([entry](char* buffer,
                       std::size_t size) { return static_cast<long long>(zip_fread(entry, buffer, size)); },
               outPath + name);
        zip_fclose(entry);
    }
    zip_close(archive);
}

}  // namespace moonport
