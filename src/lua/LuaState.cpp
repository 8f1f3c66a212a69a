// State operations built on the bridge's stack helpers, apart from the environment's core.
#include <lua.hpp>

#include <memory>
#include <new>
#include <stdexcept>

#include "lua/LuaBridge.h"
#include "lua/LuaStack.h"

namespace moonport::lua {
namespace {

constexpr const char* kNativeFunctionMeta = "moonport.NativeFunction";

// Runs the NativeFunction kept in upvalue 1 of the closure that NewFunction made. The whole body
// sits inside Guarded, so args and results are destroyed before an exception from fn becomes a Lua
// error.
int CallNative(lua_State* L) {
    return Guarded(L, [L]() -> int {
        const auto& fn = *static_cast<const State::NativeFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
        Values args;
        const int top = lua_gettop(L);
        args.reserve(static_cast<std::size_t>(top));
        for (int i = 1; i <= top; ++i) {
            args.push_back(ToValue(L, i));
        }
        const Values results = fn(args);
        // A C function starts with only LUA_MINSTACK free slots, so a long result list needs more.
        // lua_checkstack reports failure instead of raising, which lets the throw unwind the
        // vectors first.
        if (!lua_checkstack(L, static_cast<int>(results.size()) + LUA_MINSTACK)) {
            throw ScriptError("too many results from a native function");
        }
        for (const Value& result : results) {
            PushValue(L, result);
        }
        return static_cast<int>(results.size());
    });
}

// The __gc handler ends the C++ object only; Lua frees the userdata's memory itself.
int DropNative(lua_State* L) {
    std::destroy_at(static_cast<State::NativeFunction*>(lua_touserdata(L, 1)));
    return 0;
}

// Pushes the value of `ref`, which must be of `type`; otherwise leaves the stack as it was and
// raises `misuse`.
void PushOfType(lua_State* L, const Ref& ref, int type, const char* misuse) {
    const int base = lua_gettop(L);
    PushRef(L, ref);
    if (lua_type(L, -1) != type) {
        lua_settop(L, base);
        throw std::logic_error(misuse);
    }
}

}  // namespace

Values State::ArrayItems(const Ref& table) {
    lua_State* L = Raw();
    const int base = lua_gettop(L);
    PushOfType(L, table, LUA_TTABLE, "ArrayItems needs a table");
    Values items;
    // Raw length and raw reads bypass __len and __index. For {10, 20, 30} count is 3, and each
    // item is popped once read, so the stack does not grow with the array.
    const auto count = static_cast<lua_Integer>(lua_rawlen(L, -1));
    items.reserve(static_cast<std::size_t>(count));
    for (lua_Integer i = 1; i <= count; ++i) {
        lua_rawgeti(L, base + 1, i);
        items.push_back(ToValue(L, -1));
        lua_pop(L, 1);
    }
    lua_settop(L, base);
    return items;
}

Ref State::NewFunction(NativeFunction fn) {
    lua_State* L = Raw();
    const int base = lua_gettop(L);
    void* memory = lua_newuserdatauv(L, sizeof(NativeFunction), 0);
    // Constructed before the metatable is attached, so __gc can never meet raw memory.
    new (memory) NativeFunction(std::move(fn));
    // True only the first time in a state; the metatable is pushed either way.
    if (luaL_newmetatable(L, kNativeFunctionMeta)) {
        lua_pushcfunction(L, DropNative);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    // The closure takes the userdata as its upvalue, which keeps fn alive as long as the closure.
    lua_pushcclosure(L, CallNative, 1);
    Ref function = ToRef(L, -1);
    lua_settop(L, base);
    return function;
}

Ref State::CompileFile(const std::string& path) {
    lua_State* L = Raw();
    const int base = lua_gettop(L);
    // Mode "t" accepts source text and refuses precompiled chunks. The chunk is compiled here, not
    // run.
    if (luaL_loadfilex(L, path.c_str(), "t") != LUA_OK) {
        std::string message(ToStringView(L, -1));
        lua_settop(L, base);
        throw LuaError(std::move(message), {});
    }
    Ref chunk = ToRef(L, -1);
    lua_settop(L, base);
    return chunk;
}

std::string State::DefinedAt(const Ref& function) {
    lua_State* L = Raw();
    const int base = lua_gettop(L);
    PushOfType(L, function, LUA_TFUNCTION, "DefinedAt needs a function");
    lua_Debug info{};
    lua_getinfo(L, ">S", &info);
    lua_settop(L, base);
    return std::string(info.short_src) + ":" + std::to_string(info.linedefined);
}

}  // namespace moonport::lua
