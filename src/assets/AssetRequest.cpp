/*
 * Implements the life of a load request: loading moves it through its states, a per-frame update
 * polls it, and a finished one reports through its listener. State changes go through
 * SetLoadState, which logs an error, wakes the requests parked on this one and then calls the
 * listener. A failure also ends in Loaded, so error() has to be read to tell success apart. The
 * web request adds an HTTP fetch whose result is decoded by the wanted type, and the reference
 * count beneath them only records who still needs a request.
 */
#include "assets/AssetRequest.h"

#include <algorithm>
#include <exception>

#include "assets/Assets.h"
#include "engine/core/Log.h"
#include "engine/io/Request.h"

namespace moonport {

const char* LoadStateName(LoadState state) {
    switch (state) {
        case LoadState::Init:
            return "Init";
        case LoadState::LoadAssetBundle:
            return "LoadAssetBundle";
        case LoadState::LoadAsset:
            return "LoadAsset";
        case LoadState::Loaded:
            return "Loaded";
        case LoadState::Unload:
            return "Unload";
    }
    return "?";
}

// ---- Reference -------------------------------------------------------------------------------

void Reference::AddRequired(const void* key, std::function<bool()> destroyed) {
    if (!requires_) {
        requires_ = std::make_unique<std::vector<Required>>();
    }
    requires_->push_back({key, std::move(destroyed)});
    // Each stored record stands for one counted reference; RemoveRequired and IsUnused give it
    // back when they drop the record.
    Retain();
}

void Reference::RemoveRequired(const void* key) {
    if (!requires_) {
        return;
    }
    auto it =
        std::find_if(requires_->begin(), requires_->end(), [key](const Required& r) { return r.key == key; });
    if (it == requires_->end()) {
        return;
    }
    // Only the first match goes, so an object required twice still holds one reference afterwards.
    requires_->erase(it);
    Release();
    if (requires_->empty()) {
        // checkRequires tests just the pointer, so an emptied list must not stay behind.
        requires_.reset();
    }
}

// Asking changes the count: with 2 references, both held by required objects of which one is
// destroyed, the count drops to 1 and the answer is false.
bool Reference::IsUnused() {
    if (requires_) {
        auto& list = *requires_;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].destroyed()) {
                Release();
            } else {
                list[kept++] = std::move(list[i]);
            }
        }
        list.resize(kept);
        if (list.empty()) {
            requires_.reset();
        }
    }
    return refCount_ < 1;
}

// ---- AssetRequest ----------------------------------------------------------------------------

void AssetRequest::SetLoadState(LoadState state) {
    // Stored before anything else, as isDone and the code woken below already read the new state.
    loadState_ = state;
    if (const std::string e = error(); !e.empty()) {
        engine::Log::Error("asset request error: " + name + " , " + e);
    }
    if (isDone() && !waiters_.empty()) {
        // Moved out first, so a waiter that gets parked here during the wake-up does not disturb
        // the loop. Waiters are woken on Unload too, while the listener runs only on Loaded.
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (auto& w : waiters) {
            if (auto r = w.lock()) {
                r->parked_ = false;
                Assets::Wake(r);
            }
        }
    }
    if (state == LoadState::Loaded) {
        Complete();
    }
}

void AssetRequest::AddListener(Listener listener) {
    if (!listener) {
        return;
    }
    if (!completed) {
        completed = std::move(listener);
        return;
    }
    // Wraps the earlier chain, so listeners run in the order they were added. If one throws, those
    // after it are not called.
    completed = [first = std::move(completed), second = std::move(listener)](AssetRequest& r) {
        first(r);
        second(r);
    };
}

void AssetRequest::Complete() {
    if (!completed) {
        return;
    }
    // The listener may drop the last outside reference to this request.
    auto keep = weak_from_this().lock();
    // Taken out before the call, so it cannot run twice, and a listener added from inside it is
    // kept for a later update.
    Listener listener = std::move(completed);
    completed = nullptr;
    try {
        listener(*this);
    } catch (const std::exception& e) {
        engine::Log::Exception(e.what() + std::string("\n") + engine::CaptureStackTrace(1));
    }
}

void AssetRequest::AddWaiter(const std::shared_ptr<AssetRequest>& waiter) {
    // The flag is cleared when this request next reaches a done state, so a waiter should be added
    // only while it is still pending.
    waiter->parked_ = true;
    waiters_.push_back(waiter);
}

// Finishes within the call, with or without an asset; an asset that was set beforehand counts as
// success.
void AssetRequest::Load() {
    if (!Assets::runtimeMode && Assets::loadDelegate) {
        asset = Assets::loadDelegate(name, assetType);
    }
    if (!asset) {
        SetError("error! file not exist: " + name);
    }
    SetLoadState(LoadState::Loaded);
}

void AssetRequest::Unload() {
    if (!asset) {
        return;
    }
    asset.reset();
    SetLoadState(LoadState::Unload);
}

bool AssetRequest::Update() {
    if (!isDone()) {
        return true;
    }
    // Serves a listener added after the request had finished. Without a reference it is not
    // called, and the request leaves the list all the same.
    if (completed && refCount() != 0) {
        Complete();
    }
    return false;
}

// ---- WebAssetRequest -------------------------------------------------------------------------

WebAssetRequest::WebAssetRequest() = default;

WebAssetRequest::~WebAssetRequest() {
    if (www_) {
        www_->Dispose();
    }
}

std::string WebAssetRequest::error() const {
    // The HTTP error comes first, so a stored decoding error shows only when the transfer itself
    // succeeded.
    if (www_ && !www_->error().empty()) {
        return www_->error();
    }
    return AssetRequest::error();
}

float WebAssetRequest::progress() const {
    return ProgressBy([this] { return www_ ? www_->progress() : 0.0f; });
}

void WebAssetRequest::Load() {
    www_ = engine::Request::Get(name);
    SetLoadState(LoadState::LoadAsset);
}

void WebAssetRequest::Unload() {
    if (asset) {
        // Destroys the decoded asset itself, whereas the base class only drops its pointer.
        asset->Destroy();
        asset.reset();
    }
    if (www_) {
        www_->Dispose();
    }
    SetLoadState(LoadState::Unload);
}

bool WebAssetRequest::Update() {
    // The base answers false once the request is done, after serving a late listener, so nothing
    // is decoded twice.
    if (!AssetRequest::Update()) {
        return false;
    }
    if (loadState() != LoadState::LoadAsset) {
        return true;
    }
    if (!www_) {
        SetError("www == null:" + name);
        SetLoadState(LoadState::Loaded);
        return false;
    }
    if (!www_->isDone()) {
        return true;
    }
    if (!www_->error().empty()) {
        SetError(www_->error());
        SetLoadState(LoadState::Loaded);
        return false;
    }
    // A decoder's exception becomes the request's error text instead of leaving the update.
    try {
        if (assetType == engine::Texture2D::kTypeName) {
            asset = engine::Texture2D::Decode(www_->bytes(), name);
        } else if (assetType == engine::AudioClip::kTypeName) {
            asset = engine::AudioClip::DecodeOgg(www_->bytes(), name);
        } else if (assetType == engine::TextAsset::kTypeName) {
            text = www_->text();
        } else {
            bytes = www_->bytes();
        }
    } catch (const std::exception& e) {
        SetError(e.what());
    }
    // Set last, because this call runs the listener, which must find the result or the error in
    // place.
    SetLoadState(LoadState::Loaded);
    return false;
}

}  // namespace moonport
