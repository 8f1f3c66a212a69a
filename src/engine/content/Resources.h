// The registry of assets loaded from bundles: keeps them alive until a bundle unloads them or
// nobody else holds them any more.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace engine {

class Asset;

class Resources {
  public:
    // Keeps `asset` alive until it is destroyed or found unused.
    static void Track(const std::shared_ptr<Asset>& asset);
    // Drops the registry's hold without destroying the asset.
    static void Forget(const Asset* asset);
    // Destroys every tracked asset that nobody but the registry holds (repeated until none is
    // left, so a texture held only by an unused sprite goes too). Answers how many it destroyed.
    static std::size_t UnloadUnusedAssets();
    static std::size_t TrackedCount();
    static std::vector<std::shared_ptr<Asset>> Tracked();
};

}  // namespace engine
