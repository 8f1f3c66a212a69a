// The reference of the script API as Markdown (docs/lua-api.md): every script-visible class with
// its members, kinds, access and the Lua types of each form, the Lua functions and notifications
// the shell calls, and the native modules.
#pragma once

#include <string>

namespace moonport {

std::string LuaApiReference();

}  // namespace moonport
