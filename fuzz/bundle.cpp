// Arbitrary bytes as a bundle file, opened from memory and from a file: a malformed bundle is
// refused (nullptr, logged), and every entry of an opened one either decodes into its asset or
// is refused, whatever its bytes.
#include <cstdint>

#include "FuzzSupport.h"
#include "engine/content/AssetBundle.h"
#include "engine/core/Log.h"

namespace {

void LoadEverything(const std::shared_ptr<engine::AssetBundle>& bundle) {
    if (bundle == nullptr) {
        return;
    }
    for (const auto& name : bundle->GetAllAssetNames()) {
        (void)bundle->LoadAsset(name);
    }
    (void)bundle->LoadAllAssets();
    bundle->Unload(true);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::Log::SetEnabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const engine::ByteView bytes(data, size);
    LoadEverything(engine::AssetBundle::LoadFromMemory(engine::Bytes(bytes.begin(), bytes.end())));
    LoadEverything(engine::AssetBundle::LoadFromFile(fuzz::WriteTemp("bundle.bndlpak", bytes)));
    return 0;
}
