// Arbitrary bytes as a "version" file, read by both readers: the lenient one of installed files
// and the strict one of a server's answer. Neither may fail in any other way than its own, and
// what either read writes back to a file that reads the same.
#include <cstdint>

#include "FuzzSupport.h"
#include "engine/core/Log.h"
#include "updatestore/FileIO.h"
#include "updatestore/Versions.h"

namespace {

using moonport::VersionInfo;
using moonport::Versions;

void CheckRoundTrip(const VersionInfo& info, bool strict) {
    // A byte-order mark at the start of a file is not part of its first key.
    if (!info.empty() && info.entries().front().first.starts_with("\xEF\xBB\xBF")) {
        return;
    }
    const std::string dir = (fuzz::TempDir() / "again").string();
    std::filesystem::create_directories(dir);
    Versions::UpdateVersionInfo(info, dir);
    const std::string file = dir + "/version";
    fuzz::Check(Versions::GetVersionInfo(file, true) == info);
    if (strict) {
        fuzz::Check(Versions::ReadServerVersionInfo(file) == info);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::Log::SetEnabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::WriteTemp("version", engine::ByteView(data, size));
    CheckRoundTrip(Versions::GetVersionInfo(path, true), false);
    try {
        const VersionInfo strict = Versions::ReadServerVersionInfo(path);
        fuzz::Check(strict.Contains("res"));
        CheckRoundTrip(strict, true);
    } catch (const moonport::StoreFormatError&) {
    }
    return 0;
}
