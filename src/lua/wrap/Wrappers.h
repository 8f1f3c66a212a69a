// Installs the class tables of every script-visible shell class into a Lua environment.
#pragma once

#include "lua/LuaBridge.h"

namespace moonport {

void InstallScriptBindings(lua::State& state);

}  // namespace moonport
