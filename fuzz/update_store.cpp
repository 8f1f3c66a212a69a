// Feeds arbitrary bytes to the version-list reader and to the virtual disk's index loader, both
// from memory and from a real file read in small pieces. Either the input is refused with a
// format error or what was read is consistent.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "updatestore/FileIO.h"
#include "updatestore/VDisk.h"
#include "updatestore/Versions.h"

namespace {

const std::string& TempFile() {
    static const std::string path = (fuzz::TempDir() / "res").string();
    return path;
}

void CheckList(engine::ByteView bytes) {
    moonport::VersionList list;
    try {
        list = moonport::Versions::ReadVersionList(bytes, "fuzz-ver");
    } catch (const moonport::StoreFormatError&) {
        return;
    }
    // What was read writes back to bytes that read as the same list, and no longer than the
    // input (lengths may have been written with more 7-bit groups than needed).
    engine::Bytes again = moonport::Versions::VersionListBytes(list);
    moonport::VersionList reread = moonport::Versions::ReadVersionList(again, "fuzz-ver-again");
    if (again.size() > bytes.size() || reread.version != list.version || reread.files != list.files) {
        std::abort();
    }
}

void CheckDisk(const moonport::VDisk& disk, std::size_t size) {
    std::int64_t offset = disk.pos();
    for (std::size_t i = 0; i < disk.count(); ++i) {
        moonport::VFile f = disk.FileAt(i);
        if (f.offset != offset || f.len < 0 || f.id != static_cast<std::int64_t>(i) ||
            !moonport::store::IsSafeName(f.name)) {
            std::abort();
        }
        offset += f.len;
        auto found = disk.GetFile(f.name);
        if (!found || found->name != f.name || found->id < f.id) {
            std::abort();
        }
    }
    if (offset > static_cast<std::int64_t>(size)) {
        std::abort();
    }
}

void CheckDiskFromMemory(engine::ByteView bytes) {
    moonport::VDisk disk;
    try {
        disk.LoadFromBytes(bytes, "fuzz-res");
    } catch (const moonport::StoreFormatError&) {
        if (disk.Exists()) {
            std::abort();
        }
        return;
    }
    CheckDisk(disk, bytes.size());
}

void CheckDiskFromFile(engine::ByteView bytes) {
    {
        std::ofstream out(TempFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    moonport::VDisk disk;
    try {
        disk.Load(TempFile());
    } catch (const moonport::StoreFormatError&) {
        if (disk.Exists()) {
            std::abort();
        }
        return;
    }
    CheckDisk(disk, bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::Log::SetEnabled(false);
    // Small reads and a low name limit, so the incremental reading of an index is exercised.
    engine::BuildSettings::Set("update.vdisk_index_first_read", "8");
    engine::BuildSettings::Set("update.max_name_bytes", "512");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    engine::ByteView bytes(data, size);
    CheckList(bytes);
    CheckDiskFromMemory(bytes);
    CheckDiskFromFile(bytes);
    return 0;
}
