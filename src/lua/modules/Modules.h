// The native modules that scripts require by name: "lpeg" (Debian's LPeg), "rapidjson" (a JSON
// codec over RapidJSON) and "pb" (a protocol-buffers codec over libprotobuf).
#pragma once

#include "lua/LuaBridge.h"

namespace moonport::lua {

int OpenLpeg(lua_State* L);
int OpenRapidJson(lua_State* L);
int OpenPb(lua_State* L);

// Registers the three modules with the state's package.preload under their names.
void RegisterNativeModules(State& state);

}  // namespace moonport::lua
