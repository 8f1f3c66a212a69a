// The asset manager: where bundles are read from (package directory, update directory, virtual
// disk, content server), one shared request per asset and bundle, and the per-frame driver.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>
#include "engine/core/Hook.h"

#include "assets/AssetIndex.h"
#include "assets/AssetRequest.h"
#include "assets/BundleAssetRequest.h"
#include "assets/BundleRequest.h"
#include "assets/Defaults.h"
#include "assets/Manifest.h"
#include "assets/SceneAssetRequest.h"
#include "engine/core/Component.h"
#include "engine/core/Routine.h"

namespace moonport {

struct EnvConfig;

// All state is process-wide; the component on the persistent "Assets" object advances the
// requests once per frame. Main thread only.
class Assets : public engine::Component {
  public:
    static inline const std::string Extension = ".bndlpak";
    static inline const std::string ArtResManifestAbName = "artresmanifest.bndlpak";
    static inline const std::string ArtResManifestBin = "Assets/ArtResManifest.bytes";
    static inline const std::string UnResManifestAbName = "unresmanifest.bndlpak";
    static inline const std::string UnResManifestBin = "Assets/UnResManifest.bytes";
    static inline const std::string ManifestAbName = "manifest.bndlpak";
    static inline const std::string ManifestBin = "Assets/Manifest.bytes";
    static inline const std::string UpdateTypeManifestBin = "Assets/UpdateTypeManifestBin.bytes";
    static inline const std::string TAG = "[Assets]";

    using LoadDelegate =
        std::function<std::shared_ptr<engine::Asset>(const std::string& name, const std::string& type)>;
    using DependencyMap = std::unordered_map<std::string, std::vector<std::string>>;

    // Package and update directories, each ending with the directory separator.
    static inline std::string basePath;
    static inline std::string updatePath;
    // False only in development: assets outside bundles come from loadDelegate, and the main
    // manifest is skipped.
    static inline bool runtimeMode = true;
    static inline LoadDelegate loadDelegate;
    // Most queued bundle loads in flight after the queue is serviced; 0 or less: no queue.
    static inline std::int32_t MAX_BUNDLES_PERFRAME = assets::defaults::kMaxBundlesPerFrame;
    // Bundle name -> the names of the bundles it needs, from the manifests (scripts read it by
    // this name).
    static inline DependencyMap _bundleToDependencies;

    // Seams to the parts above this library. advanceDownload asks the update manager to fetch a
    // bundle that failed to load ahead of its turn; clearLuaBundles makes the Lua host forget its
    // cached script bundles; reloadLuaBundles (awaited once every bundle is dropped) fetches again
    // the script bundles that cannot load on a module's first require (from the content server).
    static inline engine::Hook<void(const std::string& bundleName)> advanceDownload{"Assets.advanceDownload"};
    static inline engine::Hook<void()> clearLuaBundles{"Assets.clearLuaBundles"};
    static inline engine::Hook<engine::Routine()> reloadLuaBundles{"Assets.reloadLuaBundles"};

    // Creates the driving "Assets" object (kept across scene changes) and the default paths, and
    // points the bundle file loaders at these paths and the configuration's flags.
    static void Initialize();

    // Loads the three manifests and merges them (a frame-stepped routine).
    static engine::Routine InitManifest(bool isRun = false);
    // Merges one manifest into the tables. Raises ManifestError for a directory or dependency
    // position out of range, before anything is changed.
    static void OnLoadManifest(Manifest manifest);
    // Empties the search paths, the active variants and both manifest tables.
    static void Clear();

    // Appends a search path (not the empty text), then collects every done, unused request:
    // they are unloaded on the next frame.
    static void AddSearchPath(const std::string& path);
    static std::optional<std::string> GetBundlePath(const std::string& path);
    // The lower-cased path resolved through the search paths (logged when it is in no bundle).
    static std::string GetExistPath(const std::string& path);
    static bool CheckExistPath(const std::string& path);
    // Every asset path of the manifests, sorted.
    static std::vector<std::string> GetAllAssetPaths();
    static std::vector<std::string> GetAllDependencies(const std::string& bundleName);
    // The bundle that holds an asset path, or empty.
    static std::string GetAssetBundleName(const std::string& path);
    // Where a bundle is read from: the content server, the update directory or the package.
    static std::string GetDataPath(const std::string& bundleName);

    // Loads answer the shared request with one more reference taken for the caller; the caller
    // gives it back with the matching unload. nullptr (logged) for an empty path or name.
    static std::shared_ptr<AssetRequest> LoadAsset(const std::string& path, std::string_view type = {});
    static std::shared_ptr<AssetRequest> LoadAssetAsync(const std::string& path, std::string_view type = {});
    // A resource by URL; the path is used unchanged.
    static std::shared_ptr<AssetRequest> LoadExternalAsset(const std::string& path,
                                                           std::string_view type = {});
    static void UnloadAsset(const std::shared_ptr<AssetRequest>& request);

    static std::shared_ptr<BundleRequest> LoadBundle(const std::string& bundleName);
    // LoadBundle(bundleName + Extension); the type is not used.
    static std::shared_ptr<BundleRequest> LoadBundle(const std::string& bundleName, std::string_view type);
    static std::shared_ptr<BundleRequest> LoadBundleAsync(const std::string& bundleName);
    // From the request's bundle, at once: the asset named by the file name of bundleName without
    // its extension.
    static std::shared_ptr<engine::Asset> LoadBundleAsset(const std::shared_ptr<BundleRequest>& request,
                                                          const std::string& bundleName,
                                                          std::string_view type);
    static void UnloadBundle(const std::shared_ptr<BundleRequest>& request);

    static std::shared_ptr<SceneAssetRequest> LoadSceneAsync(const std::string& path, bool additive);
    static void UnloadScene(const std::shared_ptr<SceneAssetRequest>& request);

    // Unloads every bundle at once, whoever holds it; asset requests stay registered.
    static void ClearBundles();
    // Development (a content tree rebuilt while the game runs): unloads these bundles (manifest
    // names) and forgets their requests and those of the assets in them, so their next loads read
    // the bundle files again. Whoever holds an old asset request keeps it and its asset.
    static void ForgetBundles(const std::vector<std::string>& bundleNames);
    // Development: reads the three manifests again at once (from local bundle files) and puts
    // them in place of the tables. Throws std::runtime_error (or ManifestError) before anything
    // is changed when one cannot be read.
    static void ReloadManifests();

    // Remembers an asset request that waits for a failed bundle (one entry per asset request).
    static void AddFailAssets(const std::string& bundleName,
                              const std::shared_ptr<BundleAssetRequest>& request);
    // Reports a failed bundle; with record it is reloaded by ReloadFailBundles.
    static void AddFailBundles(const std::shared_ptr<BundleRequest>& request, bool record);
    // Called once a bundle has been downloaded: reloads it and restarts the asset requests that
    // waited only for it.
    static void ReloadFailBundles(const std::string& bundleName);
    // Drops an asset request from the failed-asset table (it no longer waits for a reload).
    static void ForgetFailAsset(const std::shared_ptr<AssetRequest>& request);

    // The active variant of a bundle, or the name unchanged. Raises std::out_of_range for an
    // active variant entry without ".".
    static std::string RemapVariantName(const std::string& bundleName);
    // Registers and starts an asset request, taking one reference. Raises std::logic_error when a
    // request of that name is registered already.
    static void AddAssetRequest(const std::shared_ptr<AssetRequest>& request);

    // The frame update: asset requests, then bundle requests.
    void Update() override;
    static void UpdateAssets();
    static void UpdateBundles();

    // A parked request whose blocker finished goes back into the loading list.
    static void Wake(const std::shared_ptr<AssetRequest>& request);

    // Read access to the tables (tools, bindings, tests).
    static const std::vector<std::string>& activeVariants() { return activeVariants_; }
    // Asset path (lower case) -> its bundle, from the merged manifests.
    static const AssetIndex& assetIndex() { return assetIndex_; }
    static const std::vector<std::string>& searchPaths() { return searchPaths_; }
    static std::shared_ptr<AssetRequest> FindAssetRequest(const std::string& name);
    static std::shared_ptr<BundleRequest> FindBundleRequest(const std::string& location);
    static std::shared_ptr<BundleRequest> FindFailBundle(const std::string& bundleName);
    // The asset requests that wait for a failed bundle.
    static std::vector<std::shared_ptr<BundleAssetRequest>> FailAssets(const std::string& bundleName);
    static std::size_t assetCount() { return assets_.size(); }
    static std::size_t bundleCount() { return bundles_.size(); }
    static std::size_t loadingBundleCount() { return loadingBundles_.size(); }
    static std::size_t queuedBundleCount() { return toLoadBundles_.size(); }
    static std::size_t sceneCount() { return scenes_.size(); }

    // Back to the state of a fresh process: no requests, tables, paths or seams (tests).
    static void Reset();

    const char* TypeName() const override { return "Assets"; }

    // Points the update store's hooks at these paths and the configuration's flags (Initialize
    // does it too; the composition root does it at start-up).
    static void ConnectStore();

  private:
    static std::shared_ptr<BundleRequest> LoadBundleAt(const std::string& bundleName, bool async);
    static std::shared_ptr<AssetRequest> LoadAssetAt(const std::string& path, std::string_view type,
                                                     bool async);
    static void RemoveFromQueue(const std::shared_ptr<BundleRequest>& request);
    // Removes an earlier registration under `name` (a rerun of InitManifest).
    static void Evict(const std::string& name);
    static const EnvConfig& Config();

    static inline std::unordered_map<std::string, std::shared_ptr<AssetRequest>> assets_;
    static inline std::vector<std::shared_ptr<AssetRequest>> loadingAssets_;
    static inline std::vector<std::shared_ptr<SceneAssetRequest>> scenes_;
    static inline std::shared_ptr<SceneAssetRequest> runningScene_;
    static inline std::vector<std::shared_ptr<AssetRequest>> unusedAssets_;
    // Bundle name -> (asset request name -> the request waiting for that bundle).
    static inline std::unordered_map<std::string,
                                     std::unordered_map<std::string, std::shared_ptr<BundleAssetRequest>>>
        failAssets_;
    static inline std::vector<std::string> searchPaths_;
    static inline std::unordered_map<std::string, std::shared_ptr<BundleRequest>> bundles_;
    static inline std::vector<std::shared_ptr<BundleRequest>> loadingBundles_;
    static inline std::deque<std::shared_ptr<BundleRequest>> toLoadBundles_;
    static inline std::vector<std::shared_ptr<BundleRequest>> unusedBundles_;
    static inline std::unordered_map<std::string, std::shared_ptr<BundleRequest>> failBundles_;
    static inline std::vector<std::string> activeVariants_;
    static inline AssetIndex assetIndex_;
    // Counts ClearBundles calls, so a walk of the bundle lists notices that they were emptied.
    static inline std::uint64_t bundlesEpoch_ = 0;
};

}  // namespace moonport
