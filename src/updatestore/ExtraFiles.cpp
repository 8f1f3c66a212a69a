#include <filesystem>
#include <limits>

#include "updatestore/Defaults.h"
#include "updatestore/FileIO.h"
#include "updatestore/Text.h"
#include "updatestore/Versions.h"

namespace moonport {
namespace {

constexpr std::string_view kTag = store::defaults::kVersionsTag;

}  // namespace

std::string ExtraFiles::Path(std::int32_t package) {
    return "extra/" + std::to_string(package) + "/extra_version";
}

std::string ExtraFiles::DownloadName(std::int32_t package, std::string_view name,
                                     std::string_view extension) {
    return "extra/" + std::to_string(package) + "/" + std::string(name) + std::string(extension);
}

std::int32_t ExtraFiles::GetExtraVersion(const std::string& path) {
    try {
        if (!store::FileExists(path)) {
            return 0;
        }
        std::string text = engine::ToText(store::ReadWholeFile(path));
        auto lines = store::SplitLines(text);
        if (lines.empty()) {
            return 0;
        }
        return store::ParseInt32(lines.front()).value_or(0);
    } catch (const std::exception&) {
        return 0;
    }
}

std::vector<ExtraFiles::Entry> ExtraFiles::ReadEntries(const std::string& path) {
    std::string text = engine::ToText(store::ReadWholeFile(path));
    auto lines = store::SplitLines(text);
    std::vector<Entry> entries;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty()) {
            continue;
        }
        auto fail = [&](const std::string& reason) {
            throw StoreFormatError(store::FailureText(kTag, "read extra-files list", path,
                                                      "line " + std::to_string(i + 1) + " " + reason));
        };
        std::size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            fail("has no size");
        }
        std::string_view name = line.substr(0, space);
        std::string_view rest = line.substr(space + 1);
        std::string_view hash;
        if (std::size_t second = rest.find(' '); second != std::string_view::npos) {
            hash = rest.substr(second + 1);
            rest = rest.substr(0, second);
            if (hash.size() != 8 ||
                hash.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
                fail("has a CRC-32 that is not 8 hexadecimal digits");
            }
        }
        auto size = store::ParseInt64(rest);
        if (!size || *size < 0) {
            fail("has a size that is not a number");
        }
        if (!store::IsSafeName(name) || name.find_first_of("/\\") != std::string_view::npos) {
            fail("names '" + std::string(name) + "', which is not a plain file name (refused)");
        }
        entries.push_back({std::string(name), *size, std::string(hash)});
    }
    return entries;
}

void ExtraFiles::Write(const std::string& path, std::int32_t version, const std::vector<Entry>& entries) {
    std::string text = std::to_string(version) + "\n";
    for (const auto& e : entries) {
        if (!store::IsSafeName(e.name) || e.name.find_first_of("/\\ \r\n") != std::string::npos) {
            throw StoreFormatError(store::FailureText(kTag, "write extra-files list", path,
                                                      "'" + e.name + "' is not a plain file name"));
        }
        text.append(e.name).append(" ").append(std::to_string(e.size));
        if (!e.hash.empty()) {
            text.append(" ").append(e.hash);
        }
        text.append("\n");
    }
    std::string dir = store::DirectoryOf(path);
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
    }
    store::WriteFileAtomically(path, engine::AsBytes(text));
}

}  // namespace moonport
