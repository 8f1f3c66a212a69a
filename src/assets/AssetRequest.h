// The load requests through which every asset, bundle, scene and web resource is loaded: their
// state, error text, one-shot listener and explicit reference count. This header holds the base
// request, the reference count, and the request of a resource fetched by URL.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/content/Asset.h"
#include "engine/core/Bytes.h"

namespace engine {
class Request;
}

namespace moonport {

enum class LoadState : std::int32_t {
    Init = 0,
    LoadAssetBundle = 1,
    LoadAsset = 2,
    Loaded = 3,
    Unload = 4,
};

const char* LoadStateName(LoadState state);

// An explicit reference count plus engine objects that hold a reference while they live. Retain
// and Release only count: when something is unloaded is decided by the asset manager.
class Reference {
  public:
    Reference() = default;
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
    virtual ~Reference() = default;

    std::int32_t refCount() const { return refCount_; }
    virtual void Retain() { ++refCount_; }
    virtual void Release() { --refCount_; }

    // Holds a reference for as long as `object` lives (anything with destroyed() that is held by a
    // shared_ptr: assets, scene objects). Requiring the same object twice holds two references.
    template <class T>
    void Require(const std::shared_ptr<T>& object) {
        if (!object) {
            return;
        }
        std::weak_ptr<T> weak = object;
        AddRequired(object.get(), [weak] {
            auto alive = weak.lock();
            return !alive || alive->destroyed();
        });
    }
    // Drops one reference that Require took for `object`; nothing when it holds none.
    template <class T>
    void Dequire(const std::shared_ptr<T>& object) {
        RemoveRequired(object.get());
    }
    // Releases the references of destroyed objects, then answers whether no reference is left.
    bool IsUnused();
    // True while some object holds a reference through Require.
    bool checkRequires() const { return requires_ != nullptr; }

  private:
    struct Required {
        const void* key;
        std::function<bool()> destroyed;
    };
    void AddRequired(const void* key, std::function<bool()> destroyed);
    void RemoveRequired(const void* key);

    std::int32_t refCount_ = 0;
    std::unique_ptr<std::vector<Required>> requires_;  // created on first use
};

// The base request: an asset that is not in any bundle. It only loads through the development
// loader of the asset manager (outside runtime mode); otherwise it ends with "error! file not exist".
class AssetRequest : public Reference, public std::enable_shared_from_this<AssetRequest> {
  public:
    using Listener = std::function<void(AssetRequest& request)>;

    AssetRequest() = default;
    ~AssetRequest() override = default;

    std::string name;       // the asset path (or URL, or bundle location)
    std::string assetType;  // the wanted type's TypeName(); "" or "Object" for any
    std::string text;
    engine::Bytes bytes;
    std::shared_ptr<engine::Asset> asset;
    // Called once on the transition to Loaded, then cleared (see AddListener).
    Listener completed;

    LoadState loadState() const { return loadState_; }
    // Stores the state. While an error is set every change logs it; reaching Loaded calls and
    // clears the listener.
    void SetLoadState(LoadState state);
    virtual std::string error() const { return error_; }
    virtual void SetError(std::string error) { error_ = std::move(error); }

    // Appends to the listener chain. A listener added after the request finished is called by its
    // next update in a loading list, as long as someone holds a reference.
    void AddListener(Listener listener);

    bool isDone() const { return loadState_ == LoadState::Loaded || loadState_ == LoadState::Unload; }
    virtual float progress() const { return 1.0f; }

    // The waitable-sequence protocol: a routine waiting on the request resumes once it is done.
    bool MoveNext() const { return !isDone(); }
    void Reset() {}

    virtual void Load();
    virtual void Unload();
    // Called once per frame while the request is in a loading list; false takes it out.
    virtual bool Update();
    // Finishes a pending load at once where the request can.
    virtual void LoadImmediate() {}

    // The not-done request that the last Update was waiting for, if any; the asset manager stops
    // updating this request until that one is done (its updates would only wait).
    std::shared_ptr<AssetRequest> TakeBlocker() { return std::move(blocker_); }
    // Requests parked on this one until it is done.
    void AddWaiter(const std::shared_ptr<AssetRequest>& waiter);
    bool parked() const { return parked_; }

  protected:
    // Calls the listener (once) and clears it; a failure inside it is logged and swallowed.
    void Complete();
    // A progress by the load state: 1 once done, 0 before the load starts, else `loading()`.
    template <class Loading>
    float ProgressBy(Loading&& loading) const {
        if (isDone()) {
            return 1.0f;
        }
        if (loadState_ == LoadState::Init) {
            return 0.0f;
        }
        return loading();
    }
    void BlockOn(const std::shared_ptr<AssetRequest>& request) { blocker_ = request; }

  private:
    LoadState loadState_ = LoadState::Init;
    std::string error_;
    std::shared_ptr<AssetRequest> blocker_;
    std::vector<std::weak_ptr<AssetRequest>> waiters_;
    bool parked_ = false;
};

// A resource fetched by URL: a texture or an Ogg Vorbis clip decoded into `asset`, a text asset's
// body into `text`, anything else into `bytes`.
class WebAssetRequest : public AssetRequest {
  public:
    WebAssetRequest();
    ~WebAssetRequest() override;

    // The HTTP request's error while it exists (then a decoding failure), else the stored one.
    std::string error() const override;
    float progress() const override;
    void Load() override;
    void Unload() override;
    bool Update() override;

  private:
    std::shared_ptr<engine::Request> www_;
};

}  // namespace moonport
