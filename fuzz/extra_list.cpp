// Arbitrary bytes as an extra-files list and as the file of its CRC-32s. Reading either ends in
// what it read or StoreFormatError, and what was read writes back to files that read the same.
#include <cstdint>
#include <unordered_map>

#include "FuzzSupport.h"
#include "engine/core/Log.h"
#include "updatestore/FileIO.h"
#include "updatestore/Versions.h"

namespace {

using moonport::ExtraFiles;

void CheckList(const std::string& path) {
    const std::int32_t version = ExtraFiles::GetExtraVersion(path);
    std::vector<ExtraFiles::Entry> entries;
    try {
        entries = ExtraFiles::ReadEntries(path);
    } catch (const moonport::StoreFormatError&) {
        return;
    }
    const std::string again = (fuzz::TempDir() / "again" / "extra_version").string();
    ExtraFiles::Write(again, version, entries);
    fuzz::Check(ExtraFiles::GetExtraVersion(again) == version);
    const auto reread = ExtraFiles::ReadEntries(again);
    fuzz::Check(reread.size() == entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        fuzz::Check(reread[i].name == entries[i].name && reread[i].size == entries[i].size &&
                    reread[i].hash.empty());
    }
}

void CheckCrcs(const std::string& path, std::int32_t version) {
    std::unordered_map<std::string, std::string> crcs;
    try {
        crcs = ExtraFiles::ReadCrcs(path, version);
    } catch (const moonport::StoreFormatError&) {
        return;
    }
    if (crcs.empty()) {
        return;  // no CRC file is written for a list without CRC-32s
    }
    std::vector<ExtraFiles::Entry> entries;
    for (const auto& [name, crc] : crcs) {
        fuzz::Check(crc.size() == 8);
        entries.push_back({name, 1, crc});
    }
    const std::string again = (fuzz::TempDir() / "again" / "extra_version").string();
    ExtraFiles::Write(again, version, entries);
    fuzz::Check(ExtraFiles::ReadCrcs(again + std::string(ExtraFiles::kCrcSuffix), version) == crcs);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::Log::SetEnabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::WriteTemp("extra_version", engine::ByteView(data, size));
    CheckList(path);
    // The same bytes as CRC-32s of the list at the version their first line names.
    CheckCrcs(path, ExtraFiles::GetExtraVersion(path));
    return 0;
}
