// The bundle file loaders of the bundle requests: a bundle is opened in place from the virtual
// disk (at its entry's offset), from the decrypted first-start packs, or from its plain file.
#pragma once

#include <memory>
#include <string>

namespace engine {
class AssetBundle;
class AssetBundleCreateRequest;
}  // namespace engine

namespace moonport {

class BundleFiles {
  public:
    BundleFiles() = delete;

    // nullptr when the bundle cannot be opened (the reason is logged).
    static std::shared_ptr<engine::AssetBundle> LoadAssetBundleFromFile(const std::string& url);
    // nullptr when the load cannot even start (the reason is logged); a started load that fails
    // finishes without a bundle.
    static std::shared_ptr<engine::AssetBundleCreateRequest> LoadAssetBundleFromFileAsync(
        const std::string& url);
};

}  // namespace moonport
