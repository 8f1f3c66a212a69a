/*
 * Drives an asset request from its bundles to the asset itself. Load takes a new set of bundle
 * requests and gives back the old one; the Update methods then poll WaitForBundles until no bundle
 * is pending. After that the file-based request starts an engine load and picks up its result on a
 * later call, while the web request loads the asset in the same call. Failures end in the Loaded
 * state with an error text, except that failed bundles park a BundleAssetRequestAsync until it is
 * restarted.
 */
#include "assets/BundleAssetRequest.h"

#include "assets/BundleSet.h"

#include "assets/Assets.h"
#include "engine/content/AssetBundle.h"
#include "updatestore/FileIO.h"

namespace moonport {

namespace {

std::string FileName(const std::string& path) {
    return std::string(store::FileNameOf(path));
}

// The requests of the bundle and its dependencies, each with a reference taken.
void Acquire(const std::string& bundleName, bool async, std::shared_ptr<BundleRequest>& main,
             std::vector<std::shared_ptr<BundleRequest>>& deps) {
    main = async ? Assets::LoadBundleAsync(bundleName) : Assets::LoadBundle(bundleName);
    LoadDependencies(bundleName, async, deps);
}

}  // namespace

// ---- BundleAssetRequest ----------------------------------------------------------------------

void BundleAssetRequest::AcquireBundles(bool async) {
    // The old set is moved aside and released only after the new one has been taken, so a bundle
    // that is in both keeps at least one reference during a restart.
    auto oldMain = std::move(bundleRequest);
    auto oldDeps = std::move(children);
    bundleRequest.reset();
    children.clear();
    Acquire(assetBundleName, async, bundleRequest, children);
    ReleaseAll(oldMain, oldDeps);
}

void BundleAssetRequest::ReleaseBundles() {
    ReleaseAll(bundleRequest, children);
}

std::shared_ptr<engine::Asset> BundleAssetRequest::LoadFromBundle() const {
    if (!bundleRequest || !bundleRequest->assetBundle()) {
        return nullptr;
    }
    return bundleRequest->assetBundle()->LoadAsset(FileName(name), assetType);
}

void BundleAssetRequest::Load() {
    AcquireBundles(false);
    asset = LoadFromBundle();
    if (!asset) {
        SetError("asset == null: " + name);
    }
    SetLoadState(LoadState::Loaded);
}

void BundleAssetRequest::Unload() {
    ReleaseBundles();
    asset.reset();
    // BundleAssetRequestAsync::Unload has already set this state when it calls here; the test
    // keeps it from being set a second time.
    if (loadState() != LoadState::Unload) {
        SetLoadState(LoadState::Unload);
    }
}

// ---- BundleAssetRequestAsync -----------------------------------------------------------------

float BundleAssetRequestAsync::progress() const {
    // An empty optional means the asset load has not started, as distinct from one that has
    // started and stands at 0.
    return ProgressBy([this] {
        return BundlesThenLoadProgress(bundleRequest, children,
                                       request_ ? std::optional(request_->progress()) : std::nullopt);
    });
}

// Also serves a restart after failed bundles were reloaded. Were request_ kept, Update would take
// the result of the earlier asset load instead of waiting for the new bundles.
void BundleAssetRequestAsync::Load() {
    SetError({});
    waiting_ = false;
    request_.reset();
    AcquireBundles(true);
    SetLoadState(LoadState::LoadAssetBundle);
}

void BundleAssetRequestAsync::OnError(BundleRequest& bundle) {
    SetError(bundle.error());
    if (!bundle.error().empty()) {
        ++failCount_;
        Assets::AddFailAssets(bundle.assetBundleName,
                              std::static_pointer_cast<BundleAssetRequest>(shared_from_this()));
    }
}

bool BundleAssetRequestAsync::Update() {
    if (!AssetRequest::Update()) {
        return false;
    }
    if (loadState() == LoadState::Init) {
        return true;
    }
    // A request here means the bundles were ready on an earlier call, so only the asset load is
    // still polled.
    if (request_) {
        if (!request_->isDone()) {
            return true;
        }
        asset = request_->asset();
        if (!asset) {
            SetError("asset == null:" + name);
        }
        SetLoadState(LoadState::Loaded);
        return false;
    }
    if (!bundleRequest) {
        SetError("bundle == null:" + name);
        SetLoadState(LoadState::Loaded);
        return false;
    }
    // Counts the failures of this pass alone. Update can come here on many frames while a bundle
    // is pending, and a failed bundle reported again on each pass would otherwise add up.
    failCount_ = 0;
    const BundleWait wait = WaitForBundles(bundleRequest, children, [this](BundleRequest& done) {
        OnError(done);
        return true;  // every failed bundle counts
    });
    if (wait.pending) {
        BlockOn(wait.pending);
        return true;
    }
    if (failCount_ > 0) {
        // Waits in the failed-asset table until the bundle has been downloaded and reloaded.
        waiting_ = true;
        // The state does not move to Loaded, because the request has no result yet; Load clears
        // waiting_ when it runs again.
        return false;
    }
    const auto& bundle = bundleRequest->assetBundle();
    if (bundle) {
        request_ = bundle->LoadAssetAsync(FileName(name), assetType);
    }
    // Covers a finished main bundle request that holds no bundle as well as an asset load that did
    // not start.
    if (!request_) {
        SetError("request == null:" + name);
        SetLoadState(LoadState::Loaded);
        return false;
    }
    return true;
}

void BundleAssetRequestAsync::Unload() {
    request_.reset();
    waiting_ = false;
    SetLoadState(LoadState::Unload);
    BundleAssetRequest::Unload();
}

// Finishes the main bundle and each dependency on the spot, then loads the asset with the blocking
// call; an asynchronous load under way is dropped in favour of that result.
void BundleAssetRequestAsync::LoadImmediate() {
    if (bundleRequest) {
        bundleRequest->LoadImmediate();
    }
    for (auto& child : children) {
        child->LoadImmediate();
    }
    asset = LoadFromBundle();
    request_.reset();
    waiting_ = false;
    if (!asset) {
        SetError("asset == null:" + name);
    }
    SetLoadState(LoadState::Loaded);
}

// ---- WebBundleAssetRequestAsync --------------------------------------------------------------

float WebBundleAssetRequestAsync::progress() const {
    return ProgressBy([this] { return bundleRequest ? MeanProgress(bundleRequest, children) : 1.0f; });
}

void WebBundleAssetRequestAsync::Load() {
    SetError({});
    auto oldMain = std::move(bundleRequest);
    auto oldDeps = std::move(children);
    bundleRequest.reset();
    children.clear();
    // Same take-then-release order as AcquireBundles, which this class does not inherit.
    Acquire(assetBundleName, true, bundleRequest, children);
    ReleaseAll(oldMain, oldDeps);
    SetLoadState(LoadState::LoadAssetBundle);
}

bool WebBundleAssetRequestAsync::OnError(BundleRequest& bundle) {
    SetError(bundle.error());
    return !bundle.error().empty();
}

bool WebBundleAssetRequestAsync::Update() {
    if (!AssetRequest::Update()) {
        return false;
    }
    if (loadState() == LoadState::Init) {
        return true;
    }
    if (!bundleRequest) {
        SetError("bundle == null:" + name);
        SetLoadState(LoadState::Loaded);
        return false;
    }
    const BundleWait wait =
        WaitForBundles(bundleRequest, children, [this](BundleRequest& done) { return !OnError(done); });
    if (wait.pending) {
        BlockOn(wait.pending);
        return true;
    }
    // The callback returns false for a bundle with an error. Such a failure finishes this request
    // with the copied error; it does not wait in the failed-asset table as BundleAssetRequestAsync
    // does.
    if (wait.failed) {
        SetLoadState(LoadState::Loaded);
        return false;
    }
    const auto& bundle = bundleRequest->assetBundle();
    if (bundle) {
        asset = bundle->LoadAsset(FileName(name), assetType);
    }
    if (!asset) {
        SetError("asset == null:" + name);
    }
    SetLoadState(LoadState::Loaded);
    return false;
}

void WebBundleAssetRequestAsync::Unload() {
    ReleaseAll(bundleRequest, children);
    asset.reset();
    // Set here because BundleRequest::Unload returns without touching the state when the request
    // has no bundle of its own.
    SetLoadState(LoadState::Unload);
    BundleRequest::Unload();
}

}  // namespace moonport
