/*
 * Loads a scene, with the bundle that holds it if there is one, in a blocking and an asynchronous
 * form that share the bundle fields and Unload. The blocking Load does everything in one call. The
 * asynchronous one goes through load states: Load starts the bundles, and repeated Update calls
 * wait for them, start the scene operation and then follow it to its end. Loaded means finished,
 * not succeeded, so the error text has to be checked as well.
 */
#include "assets/SceneAssetRequest.h"

#include <exception>

#include "assets/Assets.h"
#include "assets/BundleSet.h"
#include "engine/content/AsyncOperation.h"
#include "engine/content/SceneLoader.h"
#include "engine/core/Log.h"
#include "engine/core/Scene.h"

namespace moonport {

namespace {

// Only 1 gives Additive; 0 and every other value fall back to Single.
engine::LoadSceneMode ModeOf(std::int32_t mode) {
    return mode == 1 ? engine::LoadSceneMode::Additive : engine::LoadSceneMode::Single;
}

}  // namespace

SceneAssetRequest::SceneAssetRequest(std::string path, std::string scene, bool additive)
    : sceneName(std::move(scene)), loadSceneMode(additive ? 1 : 0) {
    name = std::move(path);
    assetBundleName = Assets::GetAssetBundleName(name);
}

// Overwrites this request's error even when the bundle has none, so an earlier text is cleared.
// True means the bundle failed.
bool SceneAssetRequest::CopyError(const BundleRequest& bundle) {
    SetError(bundle.error());
    return !bundle.error().empty();
}

void SceneAssetRequest::Load() {
    if (!assetBundleName.empty()) {
        bundleRequest = Assets::LoadBundle(assetBundleName);
        if (!bundleRequest) {
            SetLoadState(LoadState::Loaded);
            return;
        }
        LoadDependencies(assetBundleName, false, children);
    }
    try {
        engine::SceneLoader::LoadScene(sceneName, ModeOf(loadSceneMode));
    } catch (const std::exception& e) {
        // The exception stops here and becomes the error text, so the request still reaches Loaded
        // below.
        SetError(e.what());
    }
    SetLoadState(LoadState::Loaded);
}

void SceneAssetRequest::Unload() {
    ReleaseAll(bundleRequest, children);
    // A scene loaded in single mode is not unloaded here; only its bundles are released.
    if (additive()) {
        if (auto* scene = engine::SceneManager::GetSceneByName(sceneName);
            scene != nullptr && scene->isLoaded()) {
            try {
                engine::SceneLoader::UnloadSceneAsync(sceneName);
            } catch (const std::exception& e) {
                engine::Log::Exception(e.what() + std::string("\n") + engine::CaptureStackTrace(1));
            }
        }
    }
    SetLoadState(LoadState::Unload);
}

// ---- SceneAssetRequestAsync ------------------------------------------------------------------

float SceneAssetRequestAsync::progress() const {
    // Until the scene operation exists, nullopt stands in for its progress and only the bundles
    // can contribute.
    return ProgressBy([this] {
        return BundlesThenLoadProgress(bundleRequest, children,
                                       request_ ? std::optional(request_->progress()) : std::nullopt);
    });
}

void SceneAssetRequestAsync::StartSceneLoad() {
    try {
        request_ = engine::SceneLoader::LoadSceneAsync(sceneName, ModeOf(loadSceneMode));
        SetLoadState(LoadState::LoadAsset);
    } catch (const std::exception& e) {
        engine::Log::Exception(e.what() + std::string("\n") + engine::CaptureStackTrace(1));
        SetError(e.what());
        SetLoadState(LoadState::Loaded);
    }
}

void SceneAssetRequestAsync::Load() {
    if (assetBundleName.empty()) {
        // With no bundle to wait for, the scene operation starts within Load itself.
        StartSceneLoad();
        return;
    }
    bundleRequest = Assets::LoadBundleAsync(assetBundleName);
    LoadDependencies(assetBundleName, true, children);
    SetLoadState(LoadState::LoadAssetBundle);
}

bool SceneAssetRequestAsync::Update() {
    if (!AssetRequest::Update()) {
        return false;
    }
    if (loadState() == LoadState::Init) {
        return true;
    }
    // A set request_ marks the scene phase, so the bundle checks below run only before the
    // operation exists.
    if (request_) {
        // While activation is held back the operation stops at 0.9 and is not done.
        if (!request_->allowSceneActivation && request_->progress() < 0.9f) {
            return true;
        }
        if (!request_->isDone()) {
            return true;
        }
        if (!request_->error().empty()) {
            SetError(request_->error());
        }
        SetLoadState(LoadState::Loaded);
        // Applies to additive scenes too: once loaded, they become the active scene.
        if (auto* scene = engine::SceneManager::GetSceneByName(sceneName); scene != nullptr) {
            engine::SceneManager::SetActiveScene(scene);
        }
        return false;
    }
    if (!bundleRequest) {
        SetError("bundle == null:" + name);
        SetLoadState(LoadState::Loaded);
        return false;
    }
    // The callback returns true for a good bundle, hence the negated CopyError, which also records
    // a failed bundle's error on this request.
    const BundleWait wait =
        WaitForBundles(bundleRequest, children, [this](BundleRequest& done) { return !CopyError(done); });
    if (wait.pending) {
        return true;
    }
    if (wait.failed) {
        SetLoadState(LoadState::Loaded);
        return false;
    }
    StartSceneLoad();
    return true;
}

void SceneAssetRequestAsync::Unload() {
    SceneAssetRequest::Unload();
    // Update chooses its phase by request_, so a leftover operation would make a later load skip
    // its bundle wait.
    request_.reset();
}

}  // namespace moonport
