/*
 * Binds module names to their openers, so that loading waits until a script first requires the
 * module.
 */
#include <lua.hpp>

extern "C" {
#include <lua-lpeg.h>
}

#include "lua/modules/Modules.h"

namespace moonport::lua {

int OpenLpeg(lua_State* L) {
    return luaopen_lpeg(L);
}

void RegisterNativeModules(State& state) {
    state.AddPreload("lpeg", OpenLpeg);
    state.AddPreload("rapidjson", OpenRapidJson);
    state.AddPreload("pb", OpenPb);
}

}  // namespace moonport::lua
