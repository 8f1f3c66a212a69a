// Requests of one bundle at one location: loaded at once, over frames, or from the content
// server. The asset manager keeps one per location and shares it among all who need the bundle.
#pragma once

#include <memory>
#include <string>

#include "assets/AssetRequest.h"

namespace engine {
class AssetBundle;
class AssetBundleCreateRequest;
class Request;
}  // namespace engine

namespace moonport {

// `name` is the bundle's full location (directory or server prefix plus bundle name);
// `assetBundleName` the bundle's manifest name.
class BundleRequest : public AssetRequest {
  public:
    std::string assetBundleName;

    const std::shared_ptr<engine::AssetBundle>& assetBundle() const { return bundle_; }

    // Loads the bundle at once through the virtual disk, the first-start packs or the plain file.
    void Load() override;
    // Unloads the bundle together with every asset loaded from it.
    void Unload() override;

  protected:
    void SetBundle(std::shared_ptr<engine::AssetBundle> bundle) { bundle_ = std::move(bundle); }
    void UnloadBundle();

  private:
    std::shared_ptr<engine::AssetBundle> bundle_;
};

class BundleRequestAsync : public BundleRequest {
  public:
    float progress() const override;
    void Load() override;
    bool Update() override;
    void Unload() override;
    void LoadImmediate() override;

  private:
    // The bundle, or the failure (an error, the failed bundle reported for a reload).
    void TakeResult();

    std::shared_ptr<engine::AssetBundleCreateRequest> request_;
};

// A bundle fetched from the content server; `name` is its URL. A failed fetch ends Loaded with
// the HTTP error, so the requests that wait for the bundle finish too.
class WebBundleRequest : public BundleRequest {
  public:
    float progress() const override;
    void Load() override;
    bool Update() override;
    void Unload() override;

  private:
    std::shared_ptr<engine::Request> request_;
};

}  // namespace moonport
