/*
 * Builds a zip archive from pairs of name and bytes, with fixed time stamps, attributes, order and
 * compression level, so that equal input gives equal bytes. Entries are only queued while the loop
 * runs; libzip reads the buffers and produces the file inside zip_close. A failure after the open
 * goes through one path that drops the archive, removes the target and throws PackError.
 */
#include "pack/StartupArchive.h"

#include <zip.h>

#include <set>

#include "pack/Defaults.h"
#include "pack/PackError.h"

namespace moonport::pack {
namespace {

// 1980-01-01 00:00, the first date a zip entry can carry: no build time leaks into the bytes.
constexpr zip_uint16_t kDosTime = 0;
// The DOS date packs the years since 1980 from bit 9, the month from bit 5 and the day into the
// low five bits: 0, 1 and 1 give 33.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// A plain file, rw-r--r--, as written on Unix.
constexpr zip_uint32_t kAttributes = 0100644u << 16;
constexpr zip_uint32_t kFolderAttributes = 040755u << 16;

[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& reason) {
    throw PackError(std::string(defaults::kTag) + " Failed to write '" + file.string() + "': " + reason +
                    ".");
}

}  // namespace

void StartupArchive::Write(const std::filesystem::path& file,
                           const std::vector<std::pair<std::string, engine::Bytes>>& entries) {
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        std::string reason = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        Fail(file, reason);
    }
    // The error text is read before zip_discard frees the archive. Removal errors go into ec so
    // they cannot hide the real reason, and Fail throws, so a caller does not continue past this.
    auto abandon = [&](const std::string& reason) {
        std::string text = reason + ": " + zip_strerror(archive);
        zip_discard(archive);
        std::error_code ec;
        std::filesystem::remove(file, ec);
        Fail(file, text);
    };
    // Folders are entries of their own, before the files in them: readers create them from those.
    std::set<std::string> folders;
    auto stamp = [&](zip_int64_t index, const std::string& name, zip_uint32_t attributes) {
        auto at = static_cast<zip_uint64_t>(index);
        if (zip_file_set_dostime(archive, at, kDosTime, kDosDate, 0) != 0 ||
            zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, attributes) != 0) {
            abandon("cannot set up '" + name + "'");
        }
    };
    for (const auto& [name, bytes] : entries) {
        // For "a/b/c.txt" this yields "a/" and then "a/b/"; the set keeps a folder shared by
        // several entries from being added twice.
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            std::string folder = name.substr(0, slash + 1);
            if (folders.insert(folder).second) {
                zip_int64_t index = zip_dir_add(archive, folder.c_str(), ZIP_FL_ENC_UTF_8);
                if (index < 0) {
                    abandon("cannot add '" + folder + "'");
                }
                stamp(index, folder, kFolderAttributes);
            }
        }
        // The buffers outlive zip_close, which is where libzip reads them.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (source == nullptr) {
            abandon("cannot add '" + name + "'");
        }
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // zip_file_add takes over the source only on success, so here it is still ours to
            // free.
            zip_source_free(source);
            abandon("cannot add '" + name + "'");
        }
        stamp(index, name, kAttributes);
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) != 0) {
            abandon("cannot set up '" + name + "'");
        }
    }
    // zip_close leaves the archive open when it fails, so abandon may still query and discard it.
    if (zip_close(archive) != 0) {
        abandon("cannot finish it");
    }
}

}  // namespace moonport::pack
