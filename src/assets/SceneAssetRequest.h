// Requests of a scene: the bundle that holds the scene and its dependencies are loaded first,
// then the scene, single or additive; at once or over frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assets/AssetRequest.h"
#include "assets/BundleRequest.h"

namespace engine {
class AsyncOperation;
}

namespace moonport {

class SceneAssetRequest : public AssetRequest {
  public:
    // `assetBundleName` is the bundle that the manifests give for `path` (empty when none).
    SceneAssetRequest(std::string path, std::string sceneName, bool additive);

    std::string sceneName;
    std::string assetBundleName;
    std::shared_ptr<BundleRequest> bundleRequest;
    std::vector<std::shared_ptr<BundleRequest>> children;
    std::int32_t loadSceneMode = 0;  // single 0, additive 1

    float progress() const override { return 1.0f; }
    void Load() override;
    // Gives back the bundles; an additive scene that is loaded starts unloading.
    void Unload() override;

  protected:
    bool additive() const { return loadSceneMode == 1; }
    // Copies the bundle request's error; true when there is one.
    bool CopyError(const BundleRequest& bundle);
};

class SceneAssetRequestAsync : public SceneAssetRequest {
  public:
    using SceneAssetRequest::SceneAssetRequest;

    float progress() const override;
    void Load() override;
    bool Update() override;
    void Unload() override;

  private:
    void StartSceneLoad();

    std::shared_ptr<engine::AsyncOperation> request_;
};

}  // namespace moonport
