// The reference of the script API as Markdown (docs/lua-api.md): every script-visible class with
// its members, kinds, access and the Lua types of each form, the Lua functions and notifications
// the shell calls, and the native modules. Generating it fails (std::runtime_error naming the
// members) when a member's type is not one scripts can hold: a C++ type with no script class.
#pragma once

#include <string>
#include <vector>

namespace moonport {

namespace lua::bind {
class ClassInfo;
}

std::string LuaApiReference();
// The reference of these classes (installed in this order).
std::string LuaApiReference(std::vector<const lua::bind::ClassInfo*> classes);

}  // namespace moonport
