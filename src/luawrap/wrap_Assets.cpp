/*
 * Gives scripts the static interface of the asset manager: loading and unloading assets, bundles
 * and scenes, search paths, the manifest and the failure lists. Calls go straight to Assets, apart
 * from a few that need a conversion. Scripts hold requests under their general types, so the calls
 * that need a bundle or scene request narrow it first. A script can also take part in loading
 * through loadDelegate, which wraps its function in a C++ callable that runs it in the shared Lua
 * environment.
 */
#include <memory>
#include <string>
#include <vector>

#include "assets/Assets.h"
#include "assets/BundleAssetRequest.h"
#include "assets/SceneAssetRequest.h"
#include "engine/core/GameObject.h"
#include "lua/LuaManager.h"
#include "lua/LuaStack.h"
#include "lua/bind/Binding.h"

namespace moonport {
namespace {

// Holds the script function last assigned to loadDelegate, so that reading the property returns
// the same function. Assets::loadDelegate cannot serve for this, since it holds only the C++
// wrapper around it.
lua::bind::Function& ScriptLoadDelegate() {
    static lua::bind::Function fn;
    return fn;
}

}  // namespace

// The class is static: scripts call it by name and it has no instances. Reading
// `_bundleToDependencies` copies the map, so changes made to what was read have no effect on the
// manager until the script assigns the map back, and that assignment replaces the whole map.
const lua::bind::ClassInfo& WrapAssets() {
    using D = lua::bind::Def<>;
    static const lua::bind::ClassInfo info = D::StaticClass(
        "Assets",
        {
            D::StaticMethod("AddFailAssets",
                            [](const std::string& bundle, std::shared_ptr<AssetRequest> request) {
                                // A request that is null or of another kind fails the cast, and
                                // the call then does nothing and reports nothing.
                                if (auto b = std::dynamic_pointer_cast<BundleAssetRequest>(request)) {
                                    Assets::AddFailAssets(bundle, b);
                                }
                            }),
            D::StaticMethod("AddFailBundles", [](std::shared_ptr<BundleRequest> request,
                                                 bool record) { Assets::AddFailBundles(request, record); }),
            D::StaticMethod("AddSearchPath", [](const std::string& path) { Assets::AddSearchPath(path); }),
            D::StaticMethod("CheckExistPath",
                            [](const std::string& path) { return Assets::CheckExistPath(path); }),
            D::StaticMethod("Clear", [] { Assets::Clear(); }),
            D::StaticMethod("ClearBundles", [] { Assets::ClearBundles(); }),
            D::StaticMethod("GetAllAssetPaths", [] { return Assets::GetAllAssetPaths(); }),
            D::StaticMethod("GetAllDependencies",
                            [](const std::string& bundle) { return Assets::GetAllDependencies(bundle); }),
            D::StaticMethod("GetDataPath",
                            [](const std::string& bundle) { return Assets::GetDataPath(bundle); }),
            D::StaticMethod("InitManifest",
                            [](bool isRun) {
                                // Runs on the manager's own object, as every asset routine does.
                                engine::GameObject* go = engine::GameObject::Find("Assets");
                                // A missing object and an object without the component both leave
                                // driver null, so the single test below covers the two cases.
                                Assets* driver = go != nullptr ? go->GetComponent<Assets>() : nullptr;
                                if (driver == nullptr) {
                                    // Without the component there is nothing to run the routine
                                    // on, so the script gets an error at once and no manifest work
                                    // is started.
                                    throw std::runtime_error("the asset manager is not initialised");
                                }
                                // The routine is handed to the component and the script gets no
                                // result back from this call, so it must not take the return as a
                                // sign that the manifest is ready.
                                driver->StartRoutine(Assets::InitManifest(isRun));
                            }),
            D::StaticMethod("Initialize", [] { Assets::Initialize(); }),
            D::StaticMethod("LoadAsset",
                            [](const std::string& path, const std::string& type) {
                                return Assets::LoadAsset(path, type);
                            }),
            D::StaticMethod("LoadAssetAsync",
                            [](const std::string& path, const std::string& type) {
                                return Assets::LoadAssetAsync(path, type);
                            }),
            D::StaticMethod("LoadBundle",
                            [](const std::string& name, const std::string& type) {
                                return Assets::LoadBundle(name, type);
                            }),
            D::StaticMethod(
                "LoadBundleAsset",
                [](std::shared_ptr<BundleRequest> request, const std::string& bundleName,
                   const std::string& type) { return Assets::LoadBundleAsset(request, bundleName, type); }),
            D::StaticMethod("LoadExternalAsset",
                            [](const std::string& path, const std::string& type) {
                                return Assets::LoadExternalAsset(path, type);
                            }),
            D::StaticMethod("LoadSceneAsync",
                            [](const std::string& path, bool additive) -> std::shared_ptr<AssetRequest> {
                                // The declared return type hands the scene request to scripts as a
                                // general AssetRequest. UnloadScene below narrows it again.
                                return Assets::LoadSceneAsync(path, additive);
                            }),
            D::StaticMethod("ReloadFailBundles",
                            [](const std::string& bundle) { Assets::ReloadFailBundles(bundle); }),
            D::StaticMethod("UnloadAsset",
                            [](std::shared_ptr<AssetRequest> request) { Assets::UnloadAsset(request); }),
            D::StaticMethod("UnloadBundle",
                            [](std::shared_ptr<BundleRequest> request) { Assets::UnloadBundle(request); }),
            D::StaticMethod("UnloadScene",
                            [](std::shared_ptr<AssetRequest> request) {
                                // Any AssetRequest can be passed in, but only a scene request is
                                // unloaded here. A null or other request is ignored without an
                                // error.
                                if (auto scene = std::dynamic_pointer_cast<SceneAssetRequest>(request)) {
                                    Assets::UnloadScene(scene);
                                }
                            }),
            D::StaticField("basePath", &Assets::basePath),
            D::StaticField("updatePath", &Assets::updatePath),
            D::StaticField("runtimeMode", &Assets::runtimeMode),
            D::StaticProperty(
                "_bundleToDependencies", [] { return Assets::_bundleToDependencies; },
                [](Assets::DependencyMap map) { Assets::_bundleToDependencies = std::move(map); }),
            D::StaticProperty(
                "loadDelegate", [] { return ScriptLoadDelegate(); },
                [](lua::bind::Function fn) {
                    // Stored before the test below, so that assigning an empty function also
                    // clears what the getter returns.
                    ScriptLoadDelegate() = fn;
                    if (!fn) {
                        // Clearing both places releases the script function, since the stored copy
                        // and the wrapper's captured copy each hold it.
                        Assets::loadDelegate = nullptr;
                        return;
                    }
                    // The wrapper captures its own copy of fn, so it does not depend on the stored
                    // one. It runs whenever the manager calls the delegate, which can be long
                    // after this setter has returned.
                    Assets::loadDelegate = [fn](const std::string& name,
                                                const std::string& type) -> std::shared_ptr<engine::Asset> {
                        // The script function is called with the asset's name and type name, in
                        // that order, and is expected to return the asset.
                        auto results = fn.Call({lua::Value(name), lua::Value(type)});
                        // No result means a null asset. Otherwise just the first result is
                        // converted and further ones are ignored: for a function that returns an
                        // asset and a message, the message is dropped. The conversion dereferences
                        // LuaManager::luaEnv, so the environment must exist whenever the delegate
                        // is called.
                        return results.empty()
                                   ? nullptr
                                   : lua::bind::ToObject<engine::Asset>(*LuaManager::luaEnv, results.front());
                    };
                }),
        });
    return info;
}

}  // namespace moonport
