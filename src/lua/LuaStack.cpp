/*
 * Reads Lua stack slots into C++ Values and turns failures into text. ToValue builds scalars and
 * strings directly and leaves the other types to ToRef. PushExceptionMessage leaves the string
 * that Guarded then raises as a Lua error, while MessageHandler adds the traceback to a failing
 * script's error.
 */
#include "lua/LuaStack.h"

#include <cstdint>

namespace moonport::lua {

namespace detail {

void PushExceptionMessage(lua_State* L, std::exception_ptr error) noexcept {
    std::string message;
    try {
        std::rethrow_exception(std::move(error));
    } catch (const LuaError& e) {
        message = e.message();
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown C++ exception";
    }
    lua_pushlstring(L, message.data(), message.size());
}

}  // namespace detail

Value ToValue(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TNONE:
        case LUA_TNIL:
            return {};
        case LUA_TBOOLEAN:
            return Value(lua_toboolean(L, index) != 0);
        case LUA_TNUMBER:
            // The number's subtype is kept: 3 becomes an int64 and 3.0 a double.
            if (lua_isinteger(L, index)) {
                return Value(static_cast<std::int64_t>(lua_tointeger(L, index)));
            }
            return Value(static_cast<double>(lua_tonumber(L, index)));
        case LUA_TSTRING:
            return Value(ToStringView(L, index));
        default:
            return Value(ToRef(L, index));
    }
}

int MessageHandler(lua_State* L) {
    const char* message = lua_tostring(L, 1);
    if (message == nullptr) {
        // An error object whose __tostring gives no string is named by its type instead.
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
            message = lua_tostring(L, -1);
        } else {
            message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        }
    }
    // Level 1 leaves this handler itself out of the trace.
    luaL_traceback(L, L, message, 1);
    return 1;
}

}  // namespace moonport::lua
