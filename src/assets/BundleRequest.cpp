/*
 * Opens the bundles themselves: in one blocking call, through an engine operation polled by
 * Update, or from bytes downloaded over HTTP. Each way ends in the Loaded state whether or not
 * there is a bundle, so those waiting for it can go on, and error() tells the outcomes apart. The
 * two file-based requests also enter a failure in the failed-bundle table through
 * Assets::AddFailBundles; the web request only keeps its error.
 */
#include "assets/BundleRequest.h"

#include "assets/Assets.h"
#include "assets/BundleFiles.h"
#include "engine/content/AssetBundle.h"
#include "engine/core/Log.h"
#include "engine/io/Request.h"

namespace moonport {

namespace {

// The request must already be owned by a shared_ptr, otherwise shared_from_this throws.
std::shared_ptr<BundleRequest> Self(BundleRequest& request) {
    return std::static_pointer_cast<BundleRequest>(request.shared_from_this());
}

}  // namespace

// ---- BundleRequest ---------------------------------------------------------------------------

void BundleRequest::Load() {
    bundle_ = BundleFiles::LoadAssetBundleFromFile(name);
    if (!bundle_) {
        SetError(name + " LoadFromFile failed.");
        SetLoadState(LoadState::Loaded);
        Assets::AddFailBundles(Self(*this), false);
        return;
    }
    SetLoadState(LoadState::Loaded);
}

void BundleRequest::UnloadBundle() {
    if (bundle_) {
        bundle_->Unload(true);
        bundle_.reset();
    }
}

void BundleRequest::Unload() {
    // Without a bundle the state stays as it is, which is why BundleRequestAsync::Unload sets it
    // before calling here.
    if (!bundle_) {
        return;
    }
    UnloadBundle();
    SetLoadState(LoadState::Unload);
}

// ---- BundleRequestAsync ----------------------------------------------------------------------

float BundleRequestAsync::progress() const {
    return ProgressBy([this] { return request_ ? request_->progress() : 1.0f; });
}

void BundleRequestAsync::Load() {
    // An operation that is running or has succeeded is kept, so LoadImmediate can call Load
    // without starting a second one. TakeResult clears request_ on failure, which lets a reload
    // pass this test.
    if (request_) {
        return;
    }
    request_ = BundleFiles::LoadAssetBundleFromFileAsync(name);
    SetError({});
    if (request_) {
        SetLoadState(LoadState::LoadAsset);
        return;
    }
    // The load could not even start: finish now, so that nobody waits for it, and let it be
    // reloaded like any other failed bundle.
    SetError(name + " LoadFromFile failed.");
    SetLoadState(LoadState::Loaded);
    Assets::AddFailBundles(Self(*this), true);
}

void BundleRequestAsync::TakeResult() {
    auto bundle = request_->assetBundle();
    // Must come before the move below, which would leave the pointer null and report a good load
    // as failed.
    BundleFiles::AsyncLoadEnded(name, bundle != nullptr);
    if (bundle) {
        SetBundle(std::move(bundle));
        SetLoadState(LoadState::Loaded);
        return;
    }
    request_.reset();
    SetError("unable to load assetBundle:" + name);
    SetLoadState(LoadState::Loaded);
    Assets::AddFailBundles(Self(*this), true);
}

bool BundleRequestAsync::Update() {
    if (!AssetRequest::Update()) {
        return false;
    }
    // While the operation is unfinished, true asks for another call; past this test request_ is
    // set and done, as TakeResult needs.
    if (loadState() != LoadState::LoadAsset || !request_ || !request_->isDone()) {
        return true;
    }
    TakeResult();
    return false;
}

void BundleRequestAsync::Unload() {
    request_.reset();
    SetLoadState(LoadState::Unload);
    BundleRequest::Unload();
}

void BundleRequestAsync::LoadImmediate() {
    if (isDone()) {
        return;
    }
    Load();
    // Load could not start the operation and has already recorded the error and the failed bundle,
    // so there is no result to take.
    if (!request_) {
        SetLoadState(LoadState::Loaded);
        return;
    }
    // Reading the result finishes the engine's operation at once.
    if (auto bundle = request_->assetBundle()) {
        engine::Log::Warning("LoadImmediate:" + bundle->name());
    }
    TakeResult();
}

// ---- WebBundleRequest ------------------------------------------------------------------------

float WebBundleRequest::progress() const {
    // No request means the download has not been sent, hence 0 here, where BundleRequestAsync
    // counts a missing operation as complete.
    return ProgressBy([this] { return request_ ? request_->progress() : 0.0f; });
}

void WebBundleRequest::Load() {
    request_ = engine::Request::Get(name);
    SetLoadState(LoadState::LoadAssetBundle);
}

bool WebBundleRequest::Update() {
    if (!AssetRequest::Update()) {
        return false;
    }
    if (loadState() == LoadState::Init) {
        return true;
    }
    if (!request_) {
        SetError("request == null:" + name);
        SetLoadState(LoadState::Loaded);
        return false;
    }
    if (!request_->isDone()) {
        return true;
    }
    if (!request_->error().empty()) {
        engine::Log::Error(request_->error() + "网络问题或文件缺失" + request_->url());
        engine::Log::English(engine::LogLevel::Error,
                             "[Assets] Failed to load the bundle '" + request_->url() +
                                 "': a network problem or a missing file (" + request_->error() + ").");
        // Ends with the HTTP error, so the asset requests waiting for this bundle finish too.
        SetError(request_->error());
        SetLoadState(LoadState::Loaded);
        return false;
    }
    auto bundle = engine::AssetBundle::LoadFromMemory(request_->bytes());
    if (!bundle) {
        engine::Log::Error(name + " AB包为空");
        engine::Log::English(engine::LogLevel::Error,
                             "[Assets] Failed to load the bundle '" + name + "': it holds no bundle.");
        SetError(name + " AB包为空");
    }
    // Also reached with a null bundle: the request then finishes with the error set above and
    // holds nothing.
    SetBundle(std::move(bundle));
    request_->Dispose();  // the bundle holds its own copy of the bytes
    SetLoadState(LoadState::Loaded);
    return false;
}

void WebBundleRequest::Unload() {
    if (request_) {
        request_->Dispose();
    }
    SetLoadState(LoadState::Unload);
    // Calls UnloadBundle directly, since the state has been set above whether or not a bundle was
    // loaded.
    UnloadBundle();
}

}  // namespace moonport
