/*
 * Keeps the installed version list in step with the files of an update directory, even when an
 * install was cut short. Mark leaves a marker file and Unmark deletes it; RepairInterrupted acts
 * on a marker that is still there and rewrites list records from the lengths and CRC32 hashes it
 * finds. The repair works on the list file, so a vector LoadList returned earlier does not pick it
 * up: repair first, then load.
 */
#include "update/InstalledFiles.h"

#include <exception>
#include <fstream>

#include "download/HashUtility.h"
#include "engine/core/Log.h"
#include "update/Defaults.h"
#include "update/UpdateSupport.h"
#include "updatestore/FileIO.h"
#include "updatestore/Versions.h"

namespace moonport::installed {

using namespace update_detail;

std::vector<VFile> LoadList(const std::string& path, bool update) {
    auto& table = update ? Versions::updateData_ : Versions::baseData_;
    if (!Exists(path)) {
        table.clear();
        return {};
    }
    try {
        return Versions::LoadVersions(path, update);
    } catch (const std::exception& e) {
        engine::Log::Error(Failure("read the installed version list", path, e.what()));
        table.clear();
        return {};
    }
}

std::string MarkerPath(const std::string& updatePath) {
    return updatePath + std::string(update_defaults::kInstallMarker);
}

void Mark(const std::string& updatePath) {
    try {
        store::File::Create(MarkerPath(updatePath)).Close();
    } catch (const std::exception& e) {
        engine::Log::Warning(e.what());
    }
}

void Unmark(const std::string& updatePath) {
    RemoveQuietly(MarkerPath(updatePath));
}

void RepairInterrupted(const std::string& updatePath, bool withDisk) {
    if (!Exists(MarkerPath(updatePath))) {
        return;
    }
    engine::Log::Warning(std::string(update_defaults::kTag) +
                         " An install was cut off; the installed list is brought in line with the files.");
    const std::string listPath = updatePath + std::string(Versions::Filename);
    if (Exists(listPath)) {
        VersionList list;
        try {
            list = Versions::ReadVersionList(store::ReadWholeFile(listPath), listPath);
        } catch (const std::exception& e) {
            // Read as empty by the update, which then fetches every file again.
            engine::Log::Error(Failure("read the installed version list", listPath, e.what()));
            // With the file gone, LoadList takes its missing-list path; here the list stays empty,
            // so the loop below does nothing and no list is written.
            RemoveQuietly(listPath);
        }
        bool changed = false;
        // Record 0 names the disk itself, not a file inside the update, so the repair starts at 1.
        for (std::size_t i = 1; i < list.files.size(); ++i) {
            VFile& r = list.files[i];
            if (r.updateType == UpdateType::laterUpdate && Versions::HasMarker(updatePath, r.name)) {
                continue;  // pending: its record is the one still to fetch
            }
            const std::string path = updatePath + r.name;
            // Stays -1 when neither a loose file nor a disk entry is found; such a record is left
            // as it was.
            std::int64_t len = -1;
            std::string hash;
            if (const std::int64_t size = FileSize(path); size >= 0) {
                std::ifstream in(path, std::ios::binary);
                len = size;
                hash = res::HashUtility::GetCRC32Hash(in);
            } else if (withDisk) {
                if (auto entry = Versions::disk_.GetFile(r.name)) {
                    len = entry->len;
                    hash = entry->hash;
                }
            }
            // A record of length 500 whose file has 300 bytes becomes 300 with that file's hash.
            // With equal lengths the hash decides.
            if (len >= 0 && (len != r.len || !res::HashUtility::VerifyCrc32Hash(hash, r.hash))) {
                r.len = len;
                r.hash = hash;
                changed = true;
            }
        }
        if (changed) {
            Versions::WriteVersionList(listPath, list);
        }
    }
    // Last on purpose: if writing the list throws or the process dies earlier, the marker survives
    // and the next call repairs again.
    Unmark(updatePath);
}

}  // namespace moonport::installed
