// The Lua host: one environment for the whole process, the module loader that finds scripts in
// the script bundles (or in the package's Lua folder on desktop builds), the native modules,
// and the calls by which the shell reaches Lua (a function by dotted name, notifications).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include "engine/core/Hook.h"

#include "engine/core/Bytes.h"
#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/core/Routine.h"
#include "engine/core/ScriptHost.h"
#include "lua/LuaBridge.h"

namespace moonport {

// Where script families come from on device builds: loads the bundle named in lower case
// (luaDir + family + extension) and answers the text asset of a module in it. Installed by
// the asset manager. preloadAsync loads a bundle over frames (the content server's bundles) and
// keeps it once loaded; the answered routine ends when the bundle is kept or its failure logged.
struct LuaBundleSource {
    engine::Hook<void(const std::string& bundleName)> preload{"LuaManager.bundleSource.preload"};
    engine::Hook<engine::Routine(const std::string& bundleName)> preloadAsync{
        "LuaManager.bundleSource.preloadAsync"};
    engine::Hook<std::optional<engine::Bytes>(const std::string& bundleName, const std::string& asset)> load{
        "LuaManager.bundleSource.load"};
    engine::Hook<void()> clear{"LuaManager.bundleSource.clear"};
    // Every bundle name the content's manifests list (lower case), where the script families
    // beyond the first three are found.
    engine::Hook<std::vector<std::string>()> listed{"LuaManager.bundleSource.listed"};
};

class LuaManager {
  public:
    static inline const std::string luaDir = "Lua/";
    static inline std::shared_ptr<lua::State> luaEnv;
    static inline bool isLoad = false;
    // Counts the modules reloaded while the game runs (lua/ScriptReload.h): the per-frame updater
    // looks its entry points up again when it changes.
    static inline int reloadGeneration = 0;

    // Creates and prepares the environment, preloads the script families (from the content server
    // over frames on `owner`, waiting until all are done), waits a frame, then sets isLoad and
    // calls `addUpdater` (which adds the per-frame LuaUpdater).
    static engine::Routine StartRoutine(engine::Component& owner, std::function<void()> addUpdater = {});
    // The bundles of the script families ("Game", "Core", "Config"), named as preload takes them.
    static std::vector<std::string> ScriptBundleNames();
    // Those three, then the other script families' bundles the content lists (by name): what the
    // start routine fetches from the content server, where a bundle cannot load on first require.
    static std::vector<std::string> ServerScriptBundleNames();
    // After an update reloaded the manifests and every bundle was dropped: in content-server mode,
    // once the game's environment exists, fetches again every family ServerScriptBundleNames lists
    // (as the start routine does) and ends when all are kept or their failures logged. Elsewhere
    // it ends at once: the next require of a family loads its bundle.
    static engine::Routine ReloadScriptBundles();
    // Creates the environment, loader and native modules at once (tests and tools).
    static void CreateEnvironment();

    // The custom loader: module name -> bytes, or nothing (the module is then "not found").
    static std::optional<engine::Bytes> LoadFile(const std::string& file);
    static std::optional<engine::Bytes> ReadFile(const std::string& resPath, const std::string& rootPath);
    static void OpenLibs();

    // Calls a global or "Table.function"; a missing table requires the module, logs and drops
    // the call. Errors of the Lua function are thrown to the caller.
    static void CallFunction(std::string_view funName, const lua::Values& args);
    // The same for the shell's own argument lists, pushed without intermediate copies.
    static void CallFunction(std::string_view funName, const engine::ScriptArgs& args);
    static void DispatchNotify(const lua::Values& args);
    static void SendMsg(std::int32_t msgID, const lua::Value& msgData);
    static std::optional<lua::Ref> GetTable(const std::string& tabName);
    static std::optional<lua::Ref> GetLuaFunc(const std::string& tabName, const std::string& funcName);
    static std::optional<lua::Values> CallLuaFunc(const std::string& tabName, const std::string& funcName,
                                                  const lua::Values& args);
    static std::optional<lua::Value> CallLuaField(const std::string& tabName, const std::string& fieldName);
    static std::string getTraceback();
    static void SetGc(std::int32_t gcPause, std::int32_t gcStepmul);
    // Forgets the cached script bundles.
    static void Clear();

    static lua::Values DoString(std::string_view text, const std::string& chunkName = "chunk");
    // The bridge's periodic maintenance (drops references the scripts let go).
    static void Tick();
    static void FullGc();

    using BundleSource = LuaBundleSource;
    static inline BundleSource bundleSource;
    // Called on every new environment, after the native modules (installs the class bindings).
    static inline engine::Hook<void(lua::State&)> onEnvironmentCreated{"LuaManager.onEnvironmentCreated"};
    // Turns a scene object into its script-side object (installed by the bindings).
    static inline engine::Hook<lua::Value(engine::GameObject*)> objectToLua{"LuaManager.objectToLua"};
    // The package directory (Assets.basePath) for the desktop lookup.
    static inline engine::Hook<std::string()> basePath{"LuaManager.basePath"};

    // Ends the environment (tests only; the shell never closes it).
    static void Shutdown();

  private:
    static lua::State& Env();
    // The scripts come from the content server (their bundles load over frames).
    static bool ScriptsFromServer();
    // Fetches ServerScriptBundleNames side by side (routines on `owner`, free when null).
    static engine::Routine PreloadFromServer(engine::Component* owner);
};

// Forwards the frame, after-frame and physics-step ticks to the global Lua functions "Update",
// "LateUpdate" and "FixedUpdate", looked up once when it starts (and again after a module was
// reloaded while the game runs).
class LuaUpdater : public engine::Component {
  public:
    void Start() override;
    void Update() override;
    void LateUpdate() override;
    void FixedUpdate() override;
    void OnDestroy() override { OnDispose(); }
    void OnDispose();
    const char* TypeName() const override { return "LuaUpdater"; }

  private:
    void Refresh();
    int generation_ = 0;
    lua::Ref luaUpdate_;
    lua::Ref luaLateUpdate_;
    lua::Ref luaFixedUpdate_;
};

}  // namespace moonport
