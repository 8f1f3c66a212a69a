// Installs the class tables of every script-visible shell class into a Lua environment, and the
// hook that hands scene objects to scripts.
#pragma once

#include <vector>

#include "lua/LuaBridge.h"

namespace moonport {

namespace lua::bind {
class ClassInfo;
}

void InstallScriptBindings(lua::State& state);
// The Lua host's hook that hands scene objects to scripts (InstallScriptBindings sets it too).
void InstallScriptHooks();
// Every script-visible class, in installation order.
const std::vector<const lua::bind::ClassInfo*>& ScriptClasses();

}  // namespace moonport
