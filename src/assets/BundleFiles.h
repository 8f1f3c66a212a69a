// The bundle file loaders of the bundle requests: a bundle is opened in place from the virtual
// disk (at its entry's offset), from the decrypted first-start packs, or from its plain file. An
// installed file of the update directory is checked against its record in the installed list:
// its length before every load, its CRC-32 before the first load in a run; one that fails is
// dropped, and the update fetches it again (updatestore/InstalledCheck.h).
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
    // Told by the request when a load that LoadAssetBundleFromFileAsync started has ended, with
    // or without a bundle: an installed file that gave none is checked again (it may have been
    // damaged since its first load).
    static void AsyncLoadEnded(const std::string& url, bool loaded);
};

}  // namespace moonport
