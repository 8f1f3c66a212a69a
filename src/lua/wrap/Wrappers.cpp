/*
 * Gathers the ClassInfo of each script class listed below and installs them into one Lua state. A
 * Wrap function takes no state, so the same descriptions can be installed into several states in
 * turn.
 */
#include "lua/wrap/Wrappers.h"

#include "lua/bind/Binding.h"

namespace moonport {

// Declaring a function here installs nothing by itself: its class reaches scripts only once the
// list in InstallScriptBindings names it too.
const lua::bind::ClassInfo& WrapEnvConfig();
const lua::bind::ClassInfo& WrapPlatformUtility();
const lua::bind::ClassInfo& WrapLuaEnv();
const lua::bind::ClassInfo& WrapLuaManager();
const lua::bind::ClassInfo& WrapDebugUtil();
const lua::bind::ClassInfo& WrapFighterPause();
const lua::bind::ClassInfo& WrapObjectPool();
const lua::bind::ClassInfo& WrapNetManager();
const lua::bind::ClassInfo& WrapVersionInfo();
const lua::bind::ClassInfo& WrapVersionManager();
const lua::bind::ClassInfo& WrapLocalization();
const lua::bind::ClassInfo& WrapObject();
const lua::bind::ClassInfo& WrapAssetRequest();
const lua::bind::ClassInfo& WrapBundleRequest();
const lua::bind::ClassInfo& WrapAssets();
const lua::bind::ClassInfo& WrapAssetBundle();
const lua::bind::ClassInfo& WrapAudioSource();
const lua::bind::ClassInfo& WrapAudioAsset();
const lua::bind::ClassInfo& WrapAudioManager();

void InstallScriptBindings(lua::State& state) {
    // The list is built in full before the first Install, calling the Wrap functions from left to
    // right. It holds bare addresses, so each reference must outlive the loop.
    for (const lua::bind::ClassInfo* info :
         {&WrapEnvConfig(), &WrapPlatformUtility(), &WrapLuaEnv(), &WrapLuaManager(), &WrapDebugUtil(),
          &WrapFighterPause(), &WrapObjectPool(), &WrapNetManager(), &WrapVersionInfo(),
          &WrapVersionManager(), &WrapLocalization(), &WrapObject(), &WrapAssetBundle(), &WrapAssetRequest(),
          &WrapBundleRequest(), &WrapAssets(), &WrapAudioSource(), &WrapAudioAsset(), &WrapAudioManager()}) {
        lua::bind::Install(state, *info);
    }
}

}  // namespace moonport
