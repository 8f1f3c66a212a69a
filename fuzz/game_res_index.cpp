// Arbitrary bytes as the plain text of the enciphered first-start index (enciphered here, as the
// content build does), and as the enciphered file itself. The index keeps only safe names and
// ranges that are numbers; reading a listed bundle from the packs ends in its bytes or an error
// that names it, never outside the pack file's range.
#include <cstdint>

#include "FuzzSupport.h"
#include "download/HashUtility.h"
#include "engine/core/Log.h"
#include "updatestore/FileIO.h"
#include "updatestore/Hooks.h"
#include "updatestore/Versions.h"

namespace {

using moonport::Versions;
using res = moonport::res::HashUtility;

std::string Dir() {
    return (fuzz::TempDir() / "package").string() + "/";
}

void Index(engine::ByteView enciphered) {
    Versions::Reset();
    fuzz::WriteTemp("package/" + res::GetHashName(Versions::IndexFile), enciphered);
    Versions::InitGameRes(Dir());
    fuzz::Check(Versions::gameFile.size() == Versions::gameMap.size() &&
                Versions::gameSet.size() == Versions::gameMap.size());
    for (const auto& [name, pack] : Versions::gameFile) {
        fuzz::Check(moonport::store::IsSafeName(name) && moonport::store::IsSafeName(pack));
        fuzz::Check(Versions::gameSet.at(name) >= 0 && Versions::gameMap.at(name) >= 0);
        try {
            (void)Versions::ReadFromFile(name);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::Log::SetEnabled(false);
    moonport::StoreHooks::Get().basePath = [] { return Dir(); };
    // Two packs the index may point into: one enciphered bundle, and bytes that are not.
    const std::string bundle = "bundle bytes";
    fuzz::WriteTemp("package/1", res::AESEncrypt(engine::AsBytes(bundle)));
    fuzz::WriteTemp("package/2", engine::AsBytes(bundle));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const engine::ByteView bytes(data, size);
    Index(res::AESEncrypt(bytes));
    Index(bytes);
    return 0;
}
