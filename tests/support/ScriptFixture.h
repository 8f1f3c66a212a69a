// The game's Lua environment for tests of the script bindings: started with every binding
// installed, closed again, and a runner that reports a raised error as text.
#pragma once

#include <string>

#include "lua/LuaManager.h"
#include "luawrap/Wrappers.h"

namespace moonport::test {

// Creates the Lua environment with every script binding; `loaded` marks the game's scripts as
// loaded, as the boot does once they ran.
inline void StartScripts(bool loaded = true) {
    LuaManager::onEnvironmentCreated = InstallScriptBindings;
    LuaManager::CreateEnvironment();
    if (loaded) {
        LuaManager::isLoad = true;
    }
}

// Closes the environment StartScripts created.
inline void StopScripts() {
    LuaManager::Shutdown();
    LuaManager::onEnvironmentCreated = nullptr;
}

// Runs a chunk; returns its first result as text ("error: <message>" when it raised).
inline std::string RunScript(const std::string& code) {
    auto results =
        LuaManager::DoString("local ok, r = pcall(function() " + code +
                             " end)\n"
                             "if ok then return tostring(r) else return 'error: ' .. tostring(r) end");
    return results.at(0).AsString();
}

}  // namespace moonport::test
