#include "lua/bind/ScriptPools.h"

#include <lua.hpp>

#include <memory>
#include <string>

#include "lua/LuaStack.h"
#include "lua/bind/Binding.h"

namespace moonport::lua::bind {
namespace {

const char kPoolsKey = 0;

// Pushes the table of pools (key -> queue), creating it on first use.
void PushPools(lua_State* L) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kPoolsKey) == LUA_TTABLE) {
        return;
    }
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kPoolsKey);
}

// Pushes the pool key of the value pushed by Push(obj).
void PushObjectKey(lua_State* L, int index) {
    if (const auto* cls = detail::ClassOfObject(L, index)) {
        lua_pushlightuserdata(L, const_cast<ClassInfo*>(cls));
    } else if (lua_type(L, index) == LUA_TTABLE && lua_getmetatable(L, index)) {
        // the Lua class
    } else {
        lua_pushstring(L, luaL_typename(L, index));
    }
}

// Pushes the pool key named by the `type` argument of Pop and Remove.
void PushTypeKey(lua_State* L, int index) {
    if (const auto* cls = detail::ClassOfTable(L, index)) {
        lua_pushlightuserdata(L, const_cast<ClassInfo*>(cls));
    } else if (lua_type(L, index) == LUA_TTABLE) {
        lua_pushvalue(L, index);
    } else if (lua_type(L, index) == LUA_TSTRING) {
        if (const auto* named = detail::FindClassByName(ToStringView(L, index))) {
            lua_pushlightuserdata(L, const_cast<ClassInfo*>(named));
        } else {
            lua_pushvalue(L, index);
        }
    } else {
        throw ScriptError("invalid arguments to ObjectPool.Pop!");
    }
}

// Queue fields: [1..] values, "head" and "tail" indices.
lua_Integer Counter(lua_State* L, int queue, const char* name, lua_Integer fallback) {
    lua_getfield(L, queue, name);
    lua_Integer value = lua_isinteger(L, -1) ? lua_tointeger(L, -1) : fallback;
    lua_pop(L, 1);
    return value;
}

void SetCounter(lua_State* L, int queue, const char* name, lua_Integer value) {
    lua_pushinteger(L, value);
    lua_setfield(L, queue, name);
}

bool IsDestroyedObject(lua_State* L, int index) {
    if (detail::ClassOfObject(L, index) == nullptr) {
        return false;
    }
    try {
        std::shared_ptr<void> keep;
        detail::ResolveObject(L, index, *detail::ClassOfObject(L, index), keep);
        return false;
    } catch (const ScriptError&) {
        return true;
    }
}

}  // namespace

int PoolPush(lua_State* L) {
    if (lua_gettop(L) != 1 || lua_isnil(L, 1)) {
        throw ScriptError("invalid arguments to ObjectPool.Push!");
    }
    lua_checkstack(L, 6);
    PushPools(L);         // 2
    PushObjectKey(L, 1);  // 3
    lua_pushvalue(L, 3);
    if (lua_rawget(L, 2) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, 3);
        lua_pushvalue(L, -2);
        lua_rawset(L, 2);
    }
    const int queue = lua_gettop(L);
    lua_Integer tail = Counter(L, queue, "tail", 0) + 1;
    lua_pushvalue(L, 1);
    lua_rawseti(L, queue, tail);
    SetCounter(L, queue, "tail", tail);
    return 0;
}

namespace {

// BuildNew(type, ...): type.New(...) (type: a class table, a Lua class table or a global's name);
// nil when the class has no New.
int BuildNew(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING) {
        lua_getglobal(L, lua_tostring(L, 1));
        lua_replace(L, 1);
    }
    if (lua_type(L, 1) != LUA_TTABLE) {
        lua_pushnil(L);
        return 1;
    }
    lua_getfield(L, 1, "New");
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_pushnil(L);
        return 1;
    }
    lua_replace(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

}  // namespace

int PoolPop(lua_State* L) {
    if (lua_gettop(L) < 1) {
        throw ScriptError("invalid arguments to ObjectPool.Pop!");
    }
    const int args = lua_gettop(L) - 1;
    lua_checkstack(L, args + 8);
    PushPools(L);
    const int pools = lua_gettop(L);
    PushTypeKey(L, 1);
    if (lua_rawget(L, pools) == LUA_TTABLE) {
        const int queue = lua_gettop(L);
        lua_Integer head = Counter(L, queue, "head", 1);
        const lua_Integer tail = Counter(L, queue, "tail", 0);
        while (head <= tail) {
            lua_rawgeti(L, queue, head);
            lua_pushnil(L);
            lua_rawseti(L, queue, head);
            ++head;
            SetCounter(L, queue, "head", head);
            if (!IsDestroyedObject(L, -1)) {
                return 1;
            }
            lua_pop(L, 1);  // an object the shell destroyed while it was idle
        }
    }
    // None idle: a new one from the class's New(...), looked up and called under protection
    // (the lookups may run metamethods).
    lua_settop(L, args + 1);
    lua_pushcfunction(L, BuildNew);
    lua_insert(L, 1);
    if (lua_pcall(L, args + 1, 1, 0) != LUA_OK) {
        throw ScriptError(std::string(ToStringView(L, -1)));
    }
    return 1;
}

int PoolRemove(lua_State* L) {
    if (lua_gettop(L) != 1) {
        throw ScriptError("invalid arguments to ObjectPool.Remove!");
    }
    PushPools(L);
    PushTypeKey(L, 1);
    lua_pushnil(L);
    lua_rawset(L, 2);
    return 0;
}

}  // namespace moonport::lua::bind
