/*
 * Reads and writes the list of a package's extra files and the companion file that holds their
 * CRC-32s. Both are text with the version on the first line, then one line per file: name and size
 * in the list, name and checksum in the companion. ReadEntries leaves the hashes empty; ApplyCrcs
 * fills them from the map that ReadCrcs returns once the companion's version matches the one asked
 * for. Write produces both files from one set of entries.
 */
#include <filesystem>
#include <limits>

#include "updatestore/Defaults.h"
#include "updatestore/FileIO.h"
#include "updatestore/Text.h"
#include "updatestore/Versions.h"

namespace moonport {
namespace {

constexpr std::string_view kTag = store::defaults::kVersionsTag;

// A name of the list: no directory, no space, nothing a path could climb with.
bool IsPlainName(std::string_view name) {
    // The space and the line breaks are excluded because they separate fields and records in both
    // files; a name holding one would be split on reading.
    return store::IsSafeName(name) && name.find_first_of("/\\ \r\n") == std::string_view::npos;
}

bool IsCrcText(std::string_view text) {
    return text.size() == 8 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

}  // namespace

std::string ExtraFiles::Path(std::int32_t package) {
    return "extra/" + std::to_string(package) + "/extra_version";
}

std::string ExtraFiles::DownloadName(std::int32_t package, std::string_view name,
                                     std::string_view extension) {
    return "extra/" + std::to_string(package) + "/" + std::string(name) + std::string(extension);
}

// A missing, empty or unreadable list, or a first line that does not parse as a number, gives
// version 0 rather than an exception.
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

std::string ExtraFiles::CrcPath(std::int32_t package) {
    return Path(package) + std::string(kCrcSuffix);
}

std::vector<ExtraFiles::Entry> ExtraFiles::ReadEntries(const std::string& path) {
    std::string text = engine::ToText(store::ReadWholeFile(path));
    auto lines = store::SplitLines(text);
    std::vector<Entry> entries;
    // Index 0 is the version line, which GetExtraVersion reads; error texts add 1 to the index to
    // count lines from one.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty()) {
            continue;
        }
        auto fail = [&](const std::string& reason) {
            throw StoreFormatError(store::FailureText(kTag, "read extra-files list", path,
                                                      "line " + std::to_string(i + 1) + " " + reason));
        };
        // The first space ends the name and all that follows must parse as the size: "a.bin 120"
        // gives "a.bin" and 120.
        std::size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            fail("has no size");
        }
        std::string_view name = line.substr(0, space);
        auto size = store::ParseInt64(line.substr(space + 1));
        if (!size || *size < 0) {
            fail("has a size that is not a number");
        }
        if (!IsPlainName(name)) {
            fail("names '" + std::string(name) + "', which is not a plain file name (refused)");
        }
        entries.push_back({std::string(name), *size, {}});
    }
    return entries;
}

std::unordered_map<std::string, std::string> ExtraFiles::ReadCrcs(const std::string& path,
                                                                  std::int32_t version) {
    std::string text = engine::ToText(store::ReadWholeFile(path));
    auto lines = store::SplitLines(text);
    auto fail = [&](const std::string& reason) {
        throw StoreFormatError(store::FailureText(kTag, "read the CRC-32s of the extra files", path, reason));
    };
    const auto listed = lines.empty() ? std::nullopt : store::ParseInt32(lines.front());
    if (!listed) {
        fail("its first line is not a version");
    }
    // The same file name can have other contents in another version, so a mismatch refuses the
    // whole companion instead of using part of it.
    if (*listed != version) {
        fail("it belongs to version " + std::to_string(*listed) + " of the list, not " +
             std::to_string(version));
    }
    std::unordered_map<std::string, std::string> crcs;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty()) {
            continue;
        }
        std::size_t space = line.find(' ');
        std::string_view name = line.substr(0, space);
        // A line without a space gets an empty checksum, which IsCrcText rejects just below, so it
        // needs no error of its own.
        std::string_view crc = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (!IsPlainName(name) || !IsCrcText(crc)) {
            fail("line " + std::to_string(i + 1) + " is not a file name and 8 hexadecimal digits");
        }
        // A name listed twice keeps its last checksum.
        crcs[std::string(name)] = std::string(crc);
    }
    return crcs;
}

void ExtraFiles::ApplyCrcs(std::vector<Entry>& entries,
                           const std::unordered_map<std::string, std::string>& crcs) {
    for (auto& e : entries) {
        auto found = crcs.find(e.name);
        // An entry with no listed checksum has its hash cleared, so no earlier value survives;
        // Write leaves such entries out of the companion.
        e.hash = found == crcs.end() ? std::string() : found->second;
    }
}

void ExtraFiles::Write(const std::string& path, std::int32_t version, const std::vector<Entry>& entries) {
    const std::string versionLine = std::to_string(version) + "\n";
    std::string list = versionLine;
    std::string crcs = versionLine;
    bool anyCrc = false;
    // Both texts are built and checked in memory before the disk is touched, so a refused entry
    // leaves the existing files unchanged.
    for (const auto& e : entries) {
        if (!IsPlainName(e.name)) {
            throw StoreFormatError(store::FailureText(kTag, "write extra-files list", path,
                                                      "'" + e.name + "' is not a plain file name"));
        }
        list.append(e.name).append(" ").append(std::to_string(e.size)).append("\n");
        if (!e.hash.empty()) {
            if (!IsCrcText(e.hash)) {
                throw StoreFormatError(
                    store::FailureText(kTag, "write extra-files list", path,
                                       "the CRC-32 of '" + e.name + "' is not 8 hexadecimal digits"));
            }
            crcs.append(e.name).append(" ").append(e.hash).append("\n");
            anyCrc = true;
        }
    }
    std::string dir = store::DirectoryOf(path);
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
    }
    const std::string crcPath = path + std::string(kCrcSuffix);
    // The companion is settled first and the list last. A stop in between leaves the old list
    // beside newer checksums, and if the versions differ, ReadCrcs refuses those when asked for
    // the old list's version.
    if (anyCrc) {
        store::WriteFileAtomically(crcPath, engine::AsBytes(crcs));
    } else {
        // With no checksum to store, a companion from an earlier write has to go, since it would
        // describe the files of an older list.
        std::error_code ec;
        std::filesystem::remove(crcPath, ec);
    }
    store::WriteFileAtomically(path, engine::AsBytes(list));
}

}  // namespace moonport
