#include "assets/BundleRequest.h"

#include "assets/Assets.h"
#include "assets/BundleFiles.h"
#include "engine/content/AssetBundle.h"
#include "engine/core/Log.h"
#include "engine/io/Request.h"

namespace moonport {

namespace {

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
    if (!bundle_) {
        return;
    }
    UnloadBundle();
    SetLoadState(LoadState::Unload);
}

// ---- BundleRequestAsync ----------------------------------------------------------------------

float BundleRequestAsync::progress() const {
    if (isDone()) {
        return 1.0f;
    }
    if (loadState() == LoadState::Init) {
        return 0.0f;
    }
    return _request ? _request->progress() : 1.0f;
}

void BundleRequestAsync::Load() {
    if (_request) {
        return;
    }
    _request = BundleFiles::LoadAssetBundleFromFileAsync(name);
    SetError({});
    if (_request) {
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
    auto bundle = _request->assetBundle();
    if (bundle) {
        SetBundle(std::move(bundle));
        SetLoadState(LoadState::Loaded);
        return;
    }
    _request.reset();
    SetError("unable to load assetBundle:" + name);
    SetLoadState(LoadState::Loaded);
    Assets::AddFailBundles(Self(*this), true);
}

bool BundleRequestAsync::Update() {
    if (!AssetRequest::Update()) {
        return false;
    }
    if (loadState() != LoadState::LoadAsset || !_request || !_request->isDone()) {
        return true;
    }
    TakeResult();
    return false;
}

void BundleRequestAsync::Unload() {
    _request.reset();
    SetLoadState(LoadState::Unload);
    BundleRequest::Unload();
}

void BundleRequestAsync::LoadImmediate() {
    if (isDone()) {
        return;
    }
    Load();
    if (!_request) {
        SetLoadState(LoadState::Loaded);
        return;
    }
    // Reading the result finishes the engine's operation at once.
    if (auto bundle = _request->assetBundle()) {
        engine::Log::Warning("LoadImmediate:" + bundle->name());
    }
    TakeResult();
}

// ---- WebBundleRequest ------------------------------------------------------------------------

float WebBundleRequest::progress() const {
    if (isDone()) {
        return 1.0f;
    }
    if (loadState() == LoadState::Init || !_request) {
        return 0.0f;
    }
    return _request->progress();
}

void WebBundleRequest::Load() {
    _request = engine::Request::Get(name);
    SetLoadState(LoadState::LoadAssetBundle);
}

bool WebBundleRequest::Update() {
    if (!AssetRequest::Update()) {
        return false;
    }
    if (loadState() == LoadState::Init) {
        return true;
    }
    if (!_request) {
        SetError("request == null:" + name);
        SetLoadState(LoadState::Loaded);
        return false;
    }
    if (!_request->isDone()) {
        return true;
    }
    if (!_request->error().empty()) {
        engine::Log::Error(_request->error() + "网络问题或文件缺失" + _request->url());
        engine::Log::English(engine::LogLevel::Error,
                             "[Assets] Failed to load the bundle '" + _request->url() +
                                 "': a network problem or a missing file (" + _request->error() + ").");
        // Ends with the HTTP error, so the asset requests waiting for this bundle finish too.
        SetError(_request->error());
        SetLoadState(LoadState::Loaded);
        return false;
    }
    auto bundle = engine::AssetBundle::LoadFromMemory(_request->bytes());
    if (!bundle) {
        engine::Log::Error(name + " AB包为空");
        engine::Log::English(engine::LogLevel::Error,
                             "[Assets] Failed to load the bundle '" + name + "': it holds no bundle.");
        SetError(name + " AB包为空");
    }
    SetBundle(std::move(bundle));
    _request->Dispose();  // the bundle holds its own copy of the bytes
    SetLoadState(LoadState::Loaded);
    return false;
}

void WebBundleRequest::Unload() {
    if (_request) {
        _request->Dispose();
    }
    SetLoadState(LoadState::Unload);
    UnloadBundle();
}

}  // namespace moonport
