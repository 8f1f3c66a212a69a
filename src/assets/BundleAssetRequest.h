// Requests of an asset that lives in a bundle: they take a reference on the bundle and on each of
// its dependencies, then load the asset (the file name of the asset path) from it; at once, over
// frames, or from bundles on the content server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assets/AssetRequest.h"
#include "assets/BundleRequest.h"

namespace engine {
class AssetBundleRequest;
}

namespace moonport {

class BundleAssetRequest : public AssetRequest {
  public:
    explicit BundleAssetRequest(std::string bundleName) : assetBundleName(std::move(bundleName)) {}

    std::string assetBundleName;  // the bundle that holds the asset
    std::shared_ptr<BundleRequest> bundleRequest;
    std::vector<std::shared_ptr<BundleRequest>> children;  // the dependencies, in load order

    // Failed bundles this request waits for (it is restarted once they have been reloaded).
    std::int32_t failCount() const { return failCount_; }
    void SetFailCount(std::int32_t count) { failCount_ = count; }
    // True while the request waits in the failed-asset table for a bundle to be reloaded.
    bool waitingForBundles() const { return waiting_; }

    void Load() override;
    // Gives back the references on the bundle and its dependencies.
    void Unload() override;

  protected:
    // Takes the references on the bundle and its dependencies, then gives back an earlier set
    // (a restarted request holds one set, not two).
    void AcquireBundles(bool async);
    void ReleaseBundles();
    // The asset from the loaded bundle, by the file name of `name`.
    std::shared_ptr<engine::Asset> LoadFromBundle() const;

    std::int32_t failCount_ = 0;
    bool waiting_ = false;
};

class BundleAssetRequestAsync : public BundleAssetRequest {
  public:
    using BundleAssetRequest::BundleAssetRequest;

    float progress() const override;
    void Load() override;
    bool Update() override;
    void Unload() override;
    void LoadImmediate() override;

  private:
    // Copies the bundle request's error; a failed bundle counts and registers this request in the
    // failed-asset table under that bundle.
    void OnError(BundleRequest& bundle);

    std::shared_ptr<engine::AssetBundleRequest> request_;
};

// An asset from bundles on the content server. It is a bundle request only by descent; it holds
// no bundle of its own.
class WebBundleAssetRequestAsync : public BundleRequest {
  public:
    explicit WebBundleAssetRequestAsync(std::string bundleName) { assetBundleName = std::move(bundleName); }

    std::shared_ptr<BundleRequest> bundleRequest;
    std::vector<std::shared_ptr<BundleRequest>> children;

    float progress() const override;
    void Load() override;
    bool Update() override;
    void Unload() override;

  private:
    // Copies the bundle request's error; true when there is one.
    bool OnError(BundleRequest& bundle);
};

}  // namespace moonport
