/*
 * Hands out assets, bundles and scenes as reference-counted requests held in static tables, and
 * moves them forward from the component's frame update. Manifests fill an index from asset path to
 * bundle and a table of bundle dependencies; a load resolves its path through them, picks a
 * request class, and joins the registered request or starts a new one. Started requests sit in
 * loading lists that Update walks, assets and scenes before bundles. Unloading gives back a
 * reference; the request leaves its table later, after AddSearchPath has collected it. Initialize
 * must have set the paths, and InitManifest must have run, before bundled assets can be found.
 */
#include "assets/Assets.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "bootconfig/EnvConfig.h"
#include "engine/content/Asset.h"
#include "engine/content/AssetBundle.h"
#include "engine/core/Application.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/core/Scene.h"
#include "updatestore/FileIO.h"
#include "updatestore/Hooks.h"

namespace moonport {

namespace {

// Converts ASCII letters and leaves other bytes alone, so UTF-8 text stays intact and the result
// doesn't depend on the locale.
std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// substr cuts at the end of the text, so a text shorter than the prefix compares unequal instead
// of being read past its end.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool IsBundleUrl(std::string_view location) {
    return StartsWith(location, "http://") || StartsWith(location, "https://") ||
           StartsWith(location, "file://") || StartsWith(location, "ftp://");
}

bool IsAssetUrl(std::string_view path) {
    return IsBundleUrl(path) || StartsWith(path, "jar:file://");
}

// The file name without its extension.
std::string Stem(std::string_view path) {
    std::string_view file = store::FileNameOf(path);
    // The last dot counts: "level.01.unity" gives "level.01". A name without a dot stays whole.
    if (auto dot = file.rfind('.'); dot != std::string_view::npos) {
        file = file.substr(0, dot);
    }
    return std::string(file);
}

// Bundle locations are built by plain concatenation of directory and name, so the directory must
// end in a separator. An empty path becomes "/".
std::string WithSeparator(std::string path) {
    if (path.empty() || (path.back() != '/' && path.back() != '\\')) {
        path.push_back('/');
    }
    return path;
}

// The first and second "."-separated parts of a text (the second may be absent).
std::pair<std::string_view, std::optional<std::string_view>> SplitDot(std::string_view text) {
    // "ui.hd.x" gives "ui" and "hd", "ui." gives "ui" and an empty second part, "ui" has no second
    // part. The views point into the argument, which must outlive them.
    auto dot = text.find('.');
    if (dot == std::string_view::npos) {
        return {text, std::nullopt};
    }
    std::string_view rest = text.substr(dot + 1);
    return {text.substr(0, dot), rest.substr(0, rest.find('.'))};
}

// Walks a loading list once: each request's update runs, and those that answer false leave the
// list in one pass (requests appended during the walk are walked too). A request whose update only
// waits for another request is parked on it instead, when `park` is set.
template <class T>
void WalkList(std::vector<std::shared_ptr<T>>& list, bool park, const std::uint64_t* epoch) {
    // The epoch is remembered before the first update, because an update can run code that empties
    // the list under this loop.
    const std::uint64_t startEpoch = epoch != nullptr ? *epoch : 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // A copy, not a reference: an update may append to the list and move its storage, and the
        // copy keeps the request alive until this step ends.
        std::shared_ptr<T> request = list[i];
        request->TakeBlocker();  // only what this update waits for counts
        bool keep = request->Update();
        if (epoch != nullptr && *epoch != startEpoch) {
            return;  // the list was emptied meanwhile; what it holds now is new
        }
        // A blocker that is already done would wake nobody any more, so a request waiting for it
        // stays in the list and is updated again next frame.
        if (auto blocker = request->TakeBlocker(); park && keep && blocker && !blocker->isDone()) {
            // A request can be in the list twice. When it is parked already, this entry is dropped
            // without a second waiter, so one wake-up is registered.
            if (!request->parked()) {
                blocker->AddWaiter(request);
            }
            keep = false;
        }
        // Keeps the survivors in order by moving them down; kept can't overtake i. With four
        // requests of which the second finishes, the third goes to slot 1, the fourth to slot 2,
        // and the list is cut to 3.
        if (keep) {
            list[kept++] = std::move(request);
        }
    }
    list.resize(kept);
}

}  // namespace

// Looked up anew on every call, so an instance set later takes effect at once; until then the
// default values apply.
const EnvConfig& Assets::Config() {
    static const EnvConfig defaults;
    return EnvConfig::Instance != nullptr ? *EnvConfig::Instance : defaults;
}

// The hooks read the static path and the configuration when they are called, so later changes to
// either are seen without connecting again.
void Assets::ConnectStore() {
    StoreHooks& hooks = StoreHooks::Get();
    hooks.basePath = [] { return basePath; };
    hooks.enableVFS = [] { return Config().enableVFS; };
    hooks.initGameRes = [] { return Config().initGameRes; };
}

// Can be called again: an existing driver is reused and paths that are already set are kept.
void Assets::Initialize() {
    bool exists = false;
    // A second component would advance the same static lists twice per frame, so the roots of all
    // scenes are searched before one is created.
    for (engine::Scene* scene : engine::SceneManager::AllScenes()) {
        for (engine::GameObject* root : scene->GetRootGameObjects()) {
            if (root->GetComponentInChildren<Assets>(true) != nullptr) {
                exists = true;
            }
        }
    }
    if (!exists) {
        auto* go = engine::GameObject::Create("Assets");
        go->AddComponent<Assets>();
        engine::DontDestroyOnLoad(go);
    }
    auto& app = engine::Application::Instance();
    if (basePath.empty()) {
        basePath = WithSeparator(app.packagePath().string());
    }
    if (updatePath.empty()) {
        updatePath = WithSeparator(app.dataPath().string());
    }
    // The current value is handed over as the fallback for the build setting.
    MAX_BUNDLES_PERFRAME = static_cast<std::int32_t>(
        engine::BuildSettings::GetInt(assets::defaults::kMaxBundlesPerFrameSetting, MAX_BUNDLES_PERFRAME));
    ConnectStore();
}

// ---- Manifests -------------------------------------------------------------------------------

engine::Routine Assets::InitManifest(bool isRun) {
    // The tables are emptied before the first wait, so while the routine runs, lookups find just
    // what has been merged so far.
    Clear();
    struct Entry {
        const std::string& bundle;
        const std::string& asset;
    };
    // The order matters: the main manifest is last, and index 2 is treated as the main one below.
    // Later manifests also replace the dependency lists of bundles named in earlier ones.
    const Entry entries[3] = {{ArtResManifestAbName, ArtResManifestBin},
                              {UnResManifestAbName, UnResManifestBin},
                              {ManifestAbName, ManifestBin}};
    // Read once, so the three requests are of one kind even if the configuration changes during
    // the waits.
    const bool fromServer = Config().loadAssetBundleFromCDN;
    std::shared_ptr<AssetRequest> requests[3];
    for (int i = 0; i < 3; ++i) {
        if (fromServer) {
            requests[i] = std::make_shared<WebBundleAssetRequestAsync>(entries[i].bundle);
        } else {
            requests[i] = std::make_shared<BundleAssetRequestAsync>(entries[i].bundle);
        }
    }
    // The manifests load side by side (their bundle and asset loads take a few frames each) and
    // are merged in order as each is there.
    const int count = runtimeMode ? 3 : 2;
    for (int i = 0; i < count; ++i) {
        requests[i]->assetType = engine::TextAsset::kTypeName;
        requests[i]->name = entries[i].asset;
        // A rerun finds its own names still registered, and AddAssetRequest throws on a duplicate.
        Evict(requests[i]->name);
        AddAssetRequest(requests[i]);
    }
    // Lets go of the requests [from, to).
    auto letGo = [&requests](int from, int to) {
        for (int j = from; j < to; ++j) {
            // Taken out of the failure table first, or a later ReloadFailBundles would restart a
            // request that has been given up here. Release then gives back the reference
            // AddAssetRequest took.
            ForgetFailAsset(requests[j]);
            requests[j]->Release();
            requests[j]->Unload();
        }
    };
    // Leaving the loop by a flag, not by co_return inside it: GCC 12 crashes on that routine at -Os.
    bool stopped = count < 3;
    for (int i = 0; i < count; ++i) {
        std::shared_ptr<AssetRequest> request = requests[i];
        // A manifest whose bundle failed waits for no download: it counts as failed now.
        engine::Until finished{[request] {
            // The cast gives null for a request that isn't backed by a bundle; such a request is
            // waited for until it is done.
            auto* b = dynamic_cast<BundleAssetRequest*>(request.get());
            return request->isDone() || (b != nullptr && b->waitingForBundles());
        }};
        co_await std::move(finished);

        std::string failure = request->error();
        // Not done and without an error means the wait ended through waitingForBundles, so a
        // message is made up here.
        if (failure.empty() && !request->isDone()) {
            failure = "the bundle '" + entries[i].bundle + "' failed to load";
        }
        // The exception is carried out of the handler so that the remaining requests are let go
        // before it ends the routine.
        std::exception_ptr broken;
        if (failure.empty()) {
            auto text = engine::AssetCast<engine::TextAsset>(request->asset);
            if (!text) {
                failure = "'" + entries[i].asset + "' is not a text asset";
            } else {
                try {
                    OnLoadManifest(Manifest::LoadByteToManifest(
                        *text, GetDataPath(entries[i].bundle) + entries[i].bundle + ":" + entries[i].asset));
                } catch (...) {
                    broken = std::current_exception();
                }
            }
        }
        if (broken) {
            letGo(i, count);                 // the later ones too: nothing stays registered
            std::rethrow_exception(broken);  // a broken manifest ends the routine
        }
        // The text has been parsed and the failure copied by now, so the request can go before
        // either outcome is handled.
        letGo(i, i + 1);
        if (!failure.empty()) {
            engine::Log::Error(failure);
            // The first two manifests may fail with just a log entry. Without the main one the
            // routine stops, and the existing bundles are not dropped.
            if (i == 2) {
                stopped = true;
                break;
            }
        }
    }
    if (!stopped) {
        // The empty path adds nothing but still collects the unused requests; the next frame gives
        // Update the chance to unload them.
        AddSearchPath("");
        co_await engine::NextFrame{};
        if (isRun) {
            // The script host lets go of its cached bundles before they are unloaded, and fetches
            // new ones after the tables are empty.
            if (clearLuaBundles) {
                clearLuaBundles();
            }
            ClearBundles();
            if (reloadLuaBundles) {
                // The reload ends once the scripts can be required again.
                engine::Routine reload = reloadLuaBundles();
                co_await reload;
            }
        }
    }
}

void Assets::OnLoadManifest(Manifest manifest) {
    // Must come first: the dependency positions are used below as indexes without another check,
    // and a throw here leaves the tables as they were.
    manifest.Validate("manifest");
    _bundleToDependencies.reserve(_bundleToDependencies.size() + manifest.bundles.size());
    activeVariants_.insert(activeVariants_.end(), manifest.activeVariants.begin(),
                           manifest.activeVariants.end());
    for (const BundleRef& bundle : manifest.bundles) {
        std::vector<std::string> deps;
        deps.reserve(bundle.deps.size());
        // Turns positions within this manifest into names, which stay valid across manifests. With
        // bundles "a" and "b", where b has deps {0}, the entry for "b" becomes {"a"}.
        for (std::int32_t d : bundle.deps) {
            deps.push_back(manifest.bundles[static_cast<std::size_t>(d)].name);
        }
        _bundleToDependencies[bundle.name] = std::move(deps);
    }
    // The manifest is kept as it is; the index leads from an asset's path to it.
    assetIndex_.Add(std::move(manifest), [](const std::string& dir, const AssetRef& asset) {
        // An asset that points to a missing bundle is logged here and doesn't fail the merge,
        // unlike a bad directory or dependency position.
        engine::Log::Error(TAG + dir + "/" + asset.name + " bundle " + std::to_string(asset.bundle) +
                           " not exist.");
    });
}

// Requests are left alone: what is loaded or loading stays registered under its name.
void Assets::Clear() {
    searchPaths_.clear();
    activeVariants_.clear();
    assetIndex_.Clear();
    _bundleToDependencies.clear();
}

// ---- Paths -----------------------------------------------------------------------------------

void Assets::AddSearchPath(const std::string& path) {
    if (!path.empty()) {
        searchPaths_.push_back(path);
    }
    // Collects without erasing, since the table is being walked. A request may be collected twice
    // before the next frame; UpdateAssets finds it gone from the table the second time and skips
    // it.
    for (auto& [name, request] : assets_) {
        if (request->isDone() && request->IsUnused()) {
            unusedAssets_.push_back(request);
        }
    }
    for (auto& [location, request] : bundles_) {
        if (request->isDone() && request->IsUnused()) {
            unusedBundles_.push_back(request);
        }
    }
}

std::optional<std::string> Assets::GetBundlePath(const std::string& path) {
    // The path as given wins over the search paths, which are tried in the order they were added.
    // With the search path "assets/art", "ui/a.png" is looked up as "assets/art/ui/a.png". Search
    // paths are used as added, so their letter case must match the index.
    if (assetIndex_.Contains(path)) {
        return path;
    }
    for (const auto& s : searchPaths_) {
        std::string candidate = s + "/" + path;
        if (assetIndex_.Contains(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// A path that isn't found is still answered in lower case, so the caller can go on to treat it as
// a URL or a plain asset. A URL whose letter case matters belongs in LoadExternalAsset.
std::string Assets::GetExistPath(const std::string& pathIn) {
    std::string path = Lower(pathIn);
    if (auto found = GetBundlePath(path)) {
        return *found;
    }
    engine::Log::Error(TAG + "资源没有收集打包" + path);
    engine::Log::English(engine::LogLevel::Error,
                         TAG + "Failed to find '" + path + "': the asset was not collected into any bundle.");
    return path;
}

// The same lookup as GetExistPath, without the log entries for a missing path.
bool Assets::CheckExistPath(const std::string& path) {
    return GetBundlePath(Lower(path)).has_value();
}

std::vector<std::string> Assets::GetAllAssetPaths() {
    std::vector<std::string> out;
    out.reserve(assetIndex_.size());
    assetIndex_.ForEach([&out](const std::string& path, const std::string&) { out.push_back(path); });
    // Makes the result independent of the order in which the index is walked.
    std::sort(out.begin(), out.end());
    return out;
}

// Answers the list as the manifest gives it, without following the dependencies of those bundles.
// An unknown bundle and one without dependencies look the same: both give an empty list.
std::vector<std::string> Assets::GetAllDependencies(const std::string& bundleName) {
    auto it = _bundleToDependencies.find(bundleName);
    return it == _bundleToDependencies.end() ? std::vector<std::string>{} : it->second;
}

// The path must be the resolved, lower-case one; neither search paths nor case conversion are
// applied here.
std::string Assets::GetAssetBundleName(const std::string& path) {
    const std::string* bundle = assetIndex_.FindBundle(path);
    return bundle != nullptr ? *bundle : std::string();
}

// The content server comes first, then an update copy if enableHDR is 0 and the file exists, then
// the package. The disk is asked on each such call, so the answer for one bundle can change after
// a download; ReloadFailBundles relies on that.
std::string Assets::GetDataPath(const std::string& bundleName) {
    const EnvConfig& config = Config();
    if (config.loadAssetBundleFromCDN) {
        return config.cdnUrl();
    }
    if (!updatePath.empty() && config.enableHDR == 0 && store::FileExists(updatePath + bundleName)) {
        return updatePath;
    }
    return basePath;
}

std::string Assets::RemapVariantName(const std::string& bundleName) {
    if (activeVariants_.empty()) {
        return bundleName;
    }
    // Just the text before the first dot is compared, so "ui.bndlpak" can match the entry "ui.hd".
    const std::string_view base = SplitDot(bundleName).first;
    const std::string* best = nullptr;
    // Starts one above the rank for "no match", so an entry without a matching variant can still
    // be chosen. The comparison below is strict, so the earliest of equals wins: for "ui.bndlpak"
    // with the entries "ui.hd" and "ui.sd", both get kNoVariantRank and "ui.hd" is answered with a
    // warning.
    int bestRank = assets::defaults::kNoVariantRank + 1;
    for (const auto& entry : activeVariants_) {
        auto [first, second] = SplitDot(entry);
        if (!second) {
            throw std::out_of_range(
                store::FailureText(TAG, "choose a variant of", bundleName,
                                   "the active variant entry '" + entry + "' has no '.'"));
        }
        if (first != base) {
            continue;
        }
        auto it = std::find(activeVariants_.begin(), activeVariants_.end(), *second);
        int rank = it == activeVariants_.end() ? assets::defaults::kNoVariantRank
                                               : static_cast<int>(it - activeVariants_.begin());
        if (rank < bestRank) {
            bestRank = rank;
            best = &entry;
        }
    }
    if (best == nullptr) {
        return bundleName;
    }
    if (bestRank == assets::defaults::kNoVariantRank) {
        engine::Log::Warning(
            TAG +
            "Ambiguous asset bundle variant chosen because there was no matching active variant: " + *best);
    }
    return *best;
}

// ---- Loads -----------------------------------------------------------------------------------

void Assets::AddAssetRequest(const std::shared_ptr<AssetRequest>& request) {
    if (!request) {
        return;
    }
    // Registered before it is started, so a duplicate throws while the new request is still
    // untouched. The name is the key and must be set before this call.
    if (!assets_.emplace(request->name, request).second) {
        throw std::logic_error(store::FailureText(TAG, "register the asset request", request->name,
                                                  "a request of that name is registered already"));
    }
    request->Load();
    // Listed even if Load finished it on the spot, so that its Update still runs in the next walk.
    loadingAssets_.push_back(request);
    request->Retain();
}

// The first load of a path decides the request's class and type. Later callers share it as it
// stands, so a synchronous load of a request still under way can return before the asset is there.
std::shared_ptr<AssetRequest> Assets::LoadAssetAt(const std::string& pathIn, std::string_view type,
                                                  bool async) {
    if (pathIn.empty()) {
        engine::Log::Error(TAG + "invalid path");
        return nullptr;
    }
    std::string path = GetExistPath(pathIn);
    if (auto it = assets_.find(path); it != assets_.end()) {
        auto request = it->second;
        request->Retain();
        // A finished request may have left the loading list; it goes back so that Update runs
        // again for the caller who has just joined.
        if (request->isDone()) {
            loadingAssets_.push_back(request);
        }
        return request;
    }
    std::shared_ptr<AssetRequest> request;
    // With the content server in use the load is a web request even for a synchronous caller.
    if (const std::string* bundle = assetIndex_.FindBundle(path)) {
        if (Config().loadAssetBundleFromCDN) {
            request = std::make_shared<WebBundleAssetRequestAsync>(*bundle);
        } else if (async) {
            request = std::make_shared<BundleAssetRequestAsync>(*bundle);
        } else {
            request = std::make_shared<BundleAssetRequest>(*bundle);
        }
    } else if (IsAssetUrl(path)) {
        request = std::make_shared<WebAssetRequest>();
    } else {
        request = std::make_shared<AssetRequest>();
    }
    request->name = path;
    request->assetType = std::string(type);
    AddAssetRequest(request);
    return request;
}

std::shared_ptr<AssetRequest> Assets::LoadAsset(const std::string& path, std::string_view type) {
    return LoadAssetAt(path, type, false);
}

std::shared_ptr<AssetRequest> Assets::LoadAssetAsync(const std::string& path, std::string_view type) {
    return LoadAssetAt(path, type, true);
}

// Shares the table with bundled assets, keyed by the unchanged path, so two spellings of one URL
// are two requests.
std::shared_ptr<AssetRequest> Assets::LoadExternalAsset(const std::string& path, std::string_view type) {
    if (path.empty()) {
        engine::Log::Error(TAG + "invalid path");
        return nullptr;
    }
    if (auto it = assets_.find(path); it != assets_.end()) {
        auto request = it->second;
        request->Retain();
        if (request->isDone()) {
            loadingAssets_.push_back(request);
        }
        return request;
    }
    auto request = std::make_shared<WebAssetRequest>();
    request->name = path;
    request->assetType = std::string(type);
    AddAssetRequest(request);
    return request;
}

// Nothing is unloaded here, even when the last reference goes: the request stays in the table, can
// be taken up again, and waits for AddSearchPath to collect it.
void Assets::UnloadAsset(const std::shared_ptr<AssetRequest>& request) {
    if (request) {
        request->Release();
    }
}

// A request that isn't queued is left as it is, so callers needn't check first.
void Assets::RemoveFromQueue(const std::shared_ptr<BundleRequest>& request) {
    auto it = std::find(toLoadBundles_.begin(), toLoadBundles_.end(), request);
    if (it != toLoadBundles_.end()) {
        toLoadBundles_.erase(it);
    }
}

std::shared_ptr<BundleRequest> Assets::LoadBundleAt(const std::string& bundleNameIn, bool async) {
    if (bundleNameIn.empty()) {
        engine::Log::Error(TAG + "assetBundleName == null");
        return nullptr;
    }
    // The variant is chosen first, because the location is built from the final name. The table is
    // keyed by location, so the package copy and the update copy of one bundle are separate
    // requests.
    const std::string bundleName = RemapVariantName(bundleNameIn);
    const std::string location = GetDataPath(bundleName) + bundleName;
    if (auto it = bundles_.find(location); it != bundles_.end()) {
        auto request = it->second;
        request->Retain();
        if (!request->isDone()) {
            if (async) {
                return request;
            }
            // A synchronous caller needs the bundle now: the queued load starts and finishes at once.
            RemoveFromQueue(request);
            // A queued request hasn't been started yet, while one in flight has; starting just
            // from Init avoids a second Load before the wait is forced to its end.
            if (request->loadState() == LoadState::Init) {
                request->Load();
            }
            request->LoadImmediate();
        }
        // Back on the loading list, so that Update runs for the caller who joined a finished
        // request.
        loadingBundles_.push_back(request);
        return request;
    }
    std::shared_ptr<BundleRequest> request;
    const bool web = IsBundleUrl(location);
    if (web) {
        request = std::make_shared<WebBundleRequest>();
    } else if (async) {
        request = std::make_shared<BundleRequestAsync>();
    } else {
        request = std::make_shared<BundleRequest>();
    }
    request->name = location;
    request->assetBundleName = bundleName;
    bundles_.emplace(location, request);
    // With the queue on, asynchronous and web loads wait for UpdateBundles to start them. A
    // synchronous local load skips the queue, as its caller expects the bundle on return.
    if (MAX_BUNDLES_PERFRAME > 0 && (async || web)) {
        toLoadBundles_.push_back(request);
    } else {
        request->Load();
        loadingBundles_.push_back(request);
    }
    request->Retain();
    return request;
}

std::shared_ptr<BundleRequest> Assets::LoadBundle(const std::string& bundleName) {
    return LoadBundleAt(bundleName, false);
}

std::shared_ptr<BundleRequest> Assets::LoadBundle(const std::string& bundleName, std::string_view type) {
    (void)type;
    return LoadBundle(bundleName + Extension);
}

std::shared_ptr<BundleRequest> Assets::LoadBundleAsync(const std::string& bundleName) {
    return LoadBundleAt(bundleName, true);
}

std::shared_ptr<engine::Asset> Assets::LoadBundleAsset(const std::shared_ptr<BundleRequest>& request,
                                                       const std::string& bundleName, std::string_view type) {
    // A request that has failed or is still loading has no bundle to read from, and gives nullptr.
    if (!request || !request->assetBundle()) {
        return nullptr;
    }
    // For the name "ui/main.bndlpak" the bundle is asked for the asset "main".
    return request->assetBundle()->LoadAsset(Stem(bundleName), type);
}

void Assets::UnloadBundle(const std::shared_ptr<BundleRequest>& request) {
    if (request) {
        request->Release();
    }
}

std::shared_ptr<SceneAssetRequest> Assets::LoadSceneAsync(const std::string& pathIn, bool additive) {
    if (pathIn.empty()) {
        engine::Log::Error(TAG + "invalid path");
        return nullptr;
    }
    // Taken from the path as passed, before GetExistPath lowers it, so the scene name keeps its
    // letter case.
    std::string sceneName = Stem(pathIn);
    std::string path = GetExistPath(pathIn);
    // Scene requests aren't looked up by path: loading one path twice makes two requests with
    // their own counts.
    auto request = std::make_shared<SceneAssetRequestAsync>(path, sceneName, additive);
    if (!additive) {
        // Replacing the main scene gives back the reference taken when the earlier one was loaded,
        // so UpdateAssets can unload it once nobody else holds it.
        if (runningScene_) {
            runningScene_->Release();
        }
        runningScene_ = request;
    }
    request->Load();
    request->Retain();
    scenes_.push_back(request);
    return request;
}

void Assets::UnloadScene(const std::shared_ptr<SceneAssetRequest>& request) {
    if (request) {
        request->Release();
    }
}

// failBundles_ is not touched, so a bundle that failed earlier can still be reloaded when its
// download arrives.
void Assets::ClearBundles() {
    unusedBundles_.clear();
    loadingBundles_.clear();
    toLoadBundles_.clear();
    // Raised so that a walk of the loading list further up the call stack stops instead of writing
    // old entries back.
    ++bundlesEpoch_;
    // The table is emptied before the first Unload, so code that runs during an unload doesn't
    // find a request that is about to go. The explicit clear is needed because a moved-from map
    // has no guaranteed content.
    auto all = std::move(bundles_);
    bundles_.clear();
    for (auto& [location, request] : all) {
        request->Unload();
    }
}

// Names are matched against the bundle name after variant selection, not the location, so copies
// from different directories are all caught.
void Assets::ForgetBundles(const std::vector<std::string>& bundleNames) {
    auto named = [&bundleNames](const std::string& name) {
        return std::find(bundleNames.begin(), bundleNames.end(), name) != bundleNames.end();
    };
    // The engine holds one bundle per name: the old one is unloaded (its loaded assets stay with
    // their holders) so that the new file can load.
    std::vector<std::shared_ptr<BundleRequest>> forgotten;
    // The list holds the requests alive while they are erased from the tables, so that Unload can
    // run after the tables are consistent again.
    for (auto it = bundles_.begin(); it != bundles_.end();) {
        if (named(it->second->assetBundleName)) {
            forgotten.push_back(it->second);
            it = bundles_.erase(it);
        } else {
            ++it;
        }
    }
    auto isForgotten = [&forgotten](const std::shared_ptr<BundleRequest>& r) {
        return std::find(forgotten.begin(), forgotten.end(), r) != forgotten.end();
    };
    std::erase_if(loadingBundles_, isForgotten);
    std::erase_if(unusedBundles_, isForgotten);
    std::erase_if(toLoadBundles_, isForgotten);
    if (!forgotten.empty()) {
        ++bundlesEpoch_;
    }
    for (auto& request : forgotten) {
        request->Unload();
    }
    for (auto it = assets_.begin(); it != assets_.end();) {
        const auto* request = dynamic_cast<const BundleAssetRequest*>(it->second.get());
        if (request != nullptr && named(request->assetBundleName)) {
            // Dropped from the failure table as well, or a finished download would restart a
            // request that is no longer registered.
            ForgetFailAsset(it->second);
            it = assets_.erase(it);
        } else {
            ++it;
        }
    }
}

void Assets::ReloadManifests() {
    const std::pair<const std::string&, const std::string&> entries[3] = {
        {ArtResManifestAbName, ArtResManifestBin},
        {UnResManifestAbName, UnResManifestBin},
        {ManifestAbName, ManifestBin}};
    // The new manifests are gathered here first; the live tables aren't touched until all of them
    // have been read and checked.
    std::vector<Manifest> manifests;
    for (int i = 0; i < (runtimeMode ? 3 : 2); ++i) {
        auto request = std::make_shared<BundleAssetRequest>(entries[i].first);
        request->assetType = engine::TextAsset::kTypeName;
        request->name = entries[i].second;
        Evict(request->name);
        AddAssetRequest(request);  // a local bundle loads at once
        auto text = engine::AssetCast<engine::TextAsset>(request->asset);
        // Copied now, because the message is still needed after the request is unloaded below.
        std::string failure = request->error();
        ForgetFailAsset(request);
        if (text && failure.empty()) {
            try {
                manifests.push_back(Manifest::LoadByteToManifest(
                    *text, GetDataPath(entries[i].first) + entries[i].first + ":" + entries[i].second));
            } catch (...) {
                // The same clean-up as on the normal path: without it the request would keep its
                // reference when the parse fails.
                request->Release();
                request->Unload();
                throw;
            }
        }
        request->Release();
        request->Unload();
        if (!text || !failure.empty()) {
            throw std::runtime_error("Failed to read the manifest '" + entries[i].first +
                                     "': " + (failure.empty() ? "it holds no text asset" : failure) + ".");
        }
        // Checked before Clear, so a bad position in a later manifest can't leave the tables half
        // filled.
        manifests.back().Validate("manifest");
    }
    Clear();
    for (const Manifest& manifest : manifests) {
        OnLoadManifest(manifest);
    }
    AddSearchPath("");
}

// ---- Failed bundles --------------------------------------------------------------------------

void Assets::AddFailAssets(const std::string& bundleName,
                           const std::shared_ptr<BundleAssetRequest>& request) {
    if (request) {
        // An asset that waits for two bundles has an entry under both. A newer request of the same
        // name replaces the older one under that bundle.
        failAssets_[bundleName][request->name] = request;
    }
}

void Assets::AddFailBundles(const std::shared_ptr<BundleRequest>& request, bool record) {
    if (!request) {
        return;
    }
    if (record) {
        failBundles_[request->assetBundleName] = request;
    }
    // The download is asked for whether or not the failure is recorded. An exception from the hook
    // is logged and doesn't reach the load that reported the failure.
    if (advanceDownload) {
        try {
            advanceDownload(request->assetBundleName);
        } catch (const std::exception& e) {
            engine::Log::Exception(e.what() + std::string("\n") + engine::CaptureStackTrace(1));
        }
    }
}

void Assets::ReloadFailBundles(const std::string& bundleName) {
    if (auto it = failBundles_.find(bundleName); it != failBundles_.end()) {
        auto request = it->second;
        failBundles_.erase(it);
        // The old location may have been taken by a newer request; that one is left in place.
        if (auto old = bundles_.find(request->name); old != bundles_.end() && old->second == request) {
            bundles_.erase(old);
        }
        // Worked out again, because the downloaded file can move the bundle from the package
        // directory to the update directory.
        const std::string location = GetDataPath(bundleName) + bundleName;
        // Someone may have loaded the bundle at its new location meanwhile: that request serves,
        // and the restarted asset requests take it.
        if (bundles_.emplace(location, request).second) {
            // The name has to equal the table key, since UpdateBundles looks the request up by
            // name before unloading it.
            request->name = location;
            request->Load();
            loadingBundles_.push_back(request);
        }
    }
    auto waiting = failAssets_.find(bundleName);
    if (waiting == failAssets_.end()) {
        return;
    }
    // Restarts are gathered first, because Load may record a new failure and change the table
    // being walked.
    std::vector<std::shared_ptr<BundleAssetRequest>> restart;
    for (auto& [name, request] : waiting->second) {
        // The count stands for the bundles still missing: at 2 the first reload leaves 1 and the
        // asset waits on, the second gives 0 and it restarts.
        request->SetFailCount(request->failCount() - 1);
        if (request->failCount() <= 0) {
            restart.push_back(request);
        }
    }
    if (restart.empty()) {
        return;
    }
    for (auto& request : restart) {
        request->Load();
        loadingAssets_.push_back(request);
    }
    // Clears restarted requests under all bundles, not just this one. It runs after the loads, so
    // a request whose Load has set a positive count again keeps its entries.
    for (auto outer = failAssets_.begin(); outer != failAssets_.end();) {
        auto& inner = outer->second;
        for (auto e = inner.begin(); e != inner.end();) {
            e = e->second->failCount() <= 0 ? inner.erase(e) : std::next(e);
        }
        outer = inner.empty() ? failAssets_.erase(outer) : std::next(outer);
    }
}

void Assets::ForgetFailAsset(const std::shared_ptr<AssetRequest>& request) {
    if (!request) {
        return;
    }
    for (auto outer = failAssets_.begin(); outer != failAssets_.end();) {
        auto& inner = outer->second;
        // Compares the request as well as the name, so a newer request registered under the same
        // name keeps its entry.
        if (auto e = inner.find(request->name); e != inner.end() && e->second == request) {
            inner.erase(e);
        }
        // Empty inner maps are removed, so a bundle found in the table has at least one request
        // waiting.
        outer = inner.empty() ? failAssets_.erase(outer) : std::next(outer);
    }
}

// Takes the name out of the table without releasing or unloading; whoever holds the earlier
// request keeps it and its asset.
void Assets::Evict(const std::string& name) {
    auto it = assets_.find(name);
    if (it == assets_.end()) {
        return;
    }
    auto earlier = it->second;
    assets_.erase(it);
    ForgetFailAsset(earlier);
}

// ---- Frame update ----------------------------------------------------------------------------

void Assets::Update() {
    UpdateAssets();
    UpdateBundles();
}

// May be called during a walk, because WalkList reads the size again at each step. A request woken
// by the bundle walk is updated in the next frame, since the assets have had their turn.
void Assets::Wake(const std::shared_ptr<AssetRequest>& request) {
    loadingAssets_.push_back(request);
}

void Assets::UpdateAssets() {
    // Asset requests may be parked on what they wait for, which spares a poll per frame.
    // ClearBundles and ForgetBundles leave this list alone, so no epoch is passed.
    WalkList(loadingAssets_, true, nullptr);

    if (!unusedAssets_.empty()) {
        // The list is taken over first, so that anything collected during an unload goes into a
        // fresh list for the next frame.
        auto unused = std::move(unusedAssets_);
        unusedAssets_.clear();
        for (auto& request : unused) {
            // Checked again, because a load between the collection and this frame may have taken a
            // new reference.
            if (!request->isDone() || !request->IsUnused()) {
                continue;
            }
            auto it = assets_.find(request->name);
            if (it == assets_.end() || it->second != request) {
                continue;  // unloaded already, or replaced by a newer request of that name
            }
            // Erased before Unload, so a load made during it starts a new request instead of
            // joining this one.
            assets_.erase(it);
            request->Unload();
        }
    }

    std::size_t kept = 0;
    for (std::size_t i = 0; i < scenes_.size(); ++i) {
        auto scene = scenes_[i];
        // A scene goes when its update has finished and nobody holds it. One released while
        // loading stays until its update answers false; a finished one in use is still updated
        // each frame.
        if (!scene->Update() && scene->IsUnused()) {
            scene->Unload();
            // Another scene may be the main one by now, and then that entry stays.
            if (runningScene_ == scene) {
                runningScene_.reset();
            }
            continue;
        }
        scenes_[kept++] = std::move(scene);
    }
    scenes_.resize(kept);
}

void Assets::UpdateBundles() {
    // A negative setting would turn into a huge unsigned number, so it is raised to 0, which
    // switches the queue off.
    const auto max = static_cast<std::size_t>(std::max<std::int32_t>(MAX_BUNDLES_PERFRAME, 0));
    if (max > 0 && !toLoadBundles_.empty() && loadingBundles_.size() < max) {
        std::size_t i = 0;
        // With a limit of 10, 7 loading and 5 queued, three starts bring the list to 10 and two
        // wait. Erasing shifts the queue down, so i stays at 0 until an entry is skipped; the
        // bound is computed anew because both sizes change.
        while (loadingBundles_.size() < max &&
               i < std::min(max - loadingBundles_.size(), toLoadBundles_.size())) {
            auto request = toLoadBundles_[i];
            if (request->loadState() == LoadState::Init) {
                toLoadBundles_.erase(toLoadBundles_.begin() + static_cast<std::ptrdiff_t>(i));
                request->Load();
                loadingBundles_.push_back(request);
            } else {
                ++i;  // started some other way; it stays queued
            }
        }
    }

    // Bundle requests are polled each frame rather than parked, and the epoch is passed because an
    // update can lead to ClearBundles.
    WalkList(loadingBundles_, false, &bundlesEpoch_);

    if (!unusedBundles_.empty()) {
        auto unused = std::move(unusedBundles_);
        unusedBundles_.clear();
        for (auto& request : unused) {
            // The same second look as for assets: a request retained again since it was collected
            // stays, as does one whose location now belongs to another request.
            if (!request->isDone() || !request->IsUnused()) {
                continue;
            }
            auto it = bundles_.find(request->name);
            if (it == bundles_.end() || it->second != request) {
                continue;
            }
            bundles_.erase(it);
            request->Unload();
        }
    }
}

// ---- Queries ---------------------------------------------------------------------------------

std::shared_ptr<AssetRequest> Assets::FindAssetRequest(const std::string& name) {
    auto it = assets_.find(name);
    return it == assets_.end() ? nullptr : it->second;
}

// The key is the full location, data path plus bundle name, while FindFailBundle takes the bare
// bundle name.
std::shared_ptr<BundleRequest> Assets::FindBundleRequest(const std::string& location) {
    auto it = bundles_.find(location);
    return it == bundles_.end() ? nullptr : it->second;
}

std::shared_ptr<BundleRequest> Assets::FindFailBundle(const std::string& bundleName) {
    auto it = failBundles_.find(bundleName);
    return it == failBundles_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<BundleAssetRequest>> Assets::FailAssets(const std::string& bundleName) {
    std::vector<std::shared_ptr<BundleAssetRequest>> out;
    if (auto it = failAssets_.find(bundleName); it != failAssets_.end()) {
        for (auto& [name, request] : it->second) {
            out.push_back(request);
        }
    }
    // The inner map has no fixed order, so sorting by name makes the result repeatable.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
    return out;
}

// Drops the references without calling Unload, so a request held elsewhere lives on, outside the
// tables.
void Assets::Reset() {
    assets_.clear();
    loadingAssets_.clear();
    scenes_.clear();
    runningScene_.reset();
    unusedAssets_.clear();
    failAssets_.clear();
    searchPaths_.clear();
    bundles_.clear();
    loadingBundles_.clear();
    toLoadBundles_.clear();
    unusedBundles_.clear();
    failBundles_.clear();
    activeVariants_.clear();
    assetIndex_.Clear();
    _bundleToDependencies.clear();
    // Raised rather than set to 0, so a bundle walk in progress notices that its list was emptied.
    ++bundlesEpoch_;
    basePath.clear();
    updatePath.clear();
    runtimeMode = true;
    loadDelegate = nullptr;
    advanceDownload = nullptr;
    clearLuaBundles = nullptr;
    reloadLuaBundles = nullptr;
    MAX_BUNDLES_PERFRAME = assets::defaults::kMaxBundlesPerFrame;
}

}  // namespace moonport
