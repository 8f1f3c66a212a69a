/*
 * Holds one shared pointer per asset in a process-wide map keyed by the asset's address, so
 * tracking the same asset twice changes nothing. A reference count of one therefore means that
 * only the map still holds the asset, which is the test the unload pass uses.
 */
#include "engine/content/Resources.h"

#include <unordered_map>

#include "engine/content/Asset.h"

namespace engine {
namespace {

std::unordered_map<const Asset*, std::shared_ptr<Asset>>& Registry() {
    static std::unordered_map<const Asset*, std::shared_ptr<Asset>> registry;
    return registry;
}

}  // namespace

void Resources::Track(const std::shared_ptr<Asset>& asset) {
    if (asset && !asset->destroyed()) {
        Registry().emplace(asset.get(), asset);
    }
}

void Resources::Forget(const Asset* asset) {
    Registry().erase(asset);
}

std::size_t Resources::UnloadUnusedAssets() {
    auto& reg = Registry();
    std::size_t destroyed = 0;
    // Destroying an asset drops what it held, which may leave others unused: repeat until stable.
    for (bool again = true; again;) {
        again = false;
        // Destroy erases from the map, which would break the range loop over it, so candidates are
        // gathered first. Each copy here also keeps its asset alive until Destroy has returned.
        std::vector<std::shared_ptr<Asset>> unused;
        for (auto& [key, asset] : reg) {
            if (asset.use_count() == 1) {
                unused.push_back(asset);
            }
        }
        for (auto& asset : unused) {
            asset->Destroy();  // also leaves the registry
            ++destroyed;
            again = true;
        }
    }
    return destroyed;
}

std::size_t Resources::TrackedCount() {
    return Registry().size();
}

std::vector<std::shared_ptr<Asset>> Resources::Tracked() {
    std::vector<std::shared_ptr<Asset>> out;
    out.reserve(Registry().size());
    for (auto& [key, asset] : Registry()) {
        out.push_back(asset);
    }
    return out;
}

}  // namespace engine
