// The script class "ObjectPool". Static pools for scripts are keyed by the class of what is
// pushed: the script class of a shell object, the metatable of a Lua object (its Lua class), or
// the Lua type name of anything else. Pop(type, ...) takes the oldest idle value of that class
// (type: a class table, a Lua class table or a class name) and, when there is none, builds a new
// one with the class's New(...). The pools live in the Lua environment; the instance queue
// (ObjectPool.New(), PushObj, PopObj, Clear) is the shell's own.
#include <lua.hpp>

#include <any>
#include <memory>
#include <string>

#include "lua/LuaStack.h"
#include "lua/bind/Binding.h"
#include "util/ObjectPool.h"

namespace moonport {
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
    if (const auto* cls = lua::bind::detail::ClassOfObject(L, index)) {
        lua_pushlightuserdata(L, const_cast<lua::bind::ClassInfo*>(cls));
    } else if (lua_type(L, index) == LUA_TTABLE && lua_getmetatable(L, index)) {
        // the Lua class
    } else {
        lua_pushstring(L, luaL_typename(L, index));
    }
}

// Pushes the pool key named by the `type` argument of Pop and Remove.
void PushTypeKey(lua_State* L, int index) {
    if (const auto* cls = lua::bind::detail::ClassOfTable(L, index)) {
        lua_pushlightuserdata(L, const_cast<lua::bind::ClassInfo*>(cls));
    } else if (lua_type(L, index) == LUA_TTABLE) {
        lua_pushvalue(L, index);
    } else if (lua_type(L, index) == LUA_TSTRING) {
        if (const auto* named = lua::bind::detail::FindClassByName(lua::ToStringView(L, index))) {
            lua_pushlightuserdata(L, const_cast<lua::bind::ClassInfo*>(named));
        } else {
            lua_pushvalue(L, index);
        }
    } else {
        throw lua::ScriptError("invalid arguments to ObjectPool.Pop!");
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
    if (lua::bind::detail::ClassOfObject(L, index) == nullptr) {
        return false;
    }
    try {
        std::shared_ptr<void> keep;
        lua::bind::detail::ResolveObject(L, index, *lua::bind::detail::ClassOfObject(L, index), keep);
        return false;
    } catch (const lua::ScriptError&) {
        return true;
    }
}

int Push(lua_State* L) {
    if (lua_gettop(L) != 1 || lua_isnil(L, 1)) {
        throw lua::ScriptError("invalid arguments to ObjectPool.Push!");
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

int Pop(lua_State* L) {
    if (lua_gettop(L) < 1) {
        throw lua::ScriptError("invalid arguments to ObjectPool.Pop!");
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
        throw lua::ScriptError(std::string(lua::ToStringView(L, -1)));
    }
    return 1;
}

int Remove(lua_State* L) {
    if (lua_gettop(L) != 1) {
        throw lua::ScriptError("invalid arguments to ObjectPool.Remove!");
    }
    PushPools(L);
    PushTypeKey(L, 1);
    lua_pushnil(L);
    lua_rawset(L, 2);
    return 0;
}

}  // namespace

const lua::bind::ClassInfo& WrapObjectPool() {
    using D = lua::bind::Def<ObjectPool>;
    static const lua::bind::ClassInfo info = D::Class(
        "ObjectPool",
        {
            D::StaticMethod(
                "New", [] { return lua::bind::ScriptOwned<ObjectPool>{std::make_shared<ObjectPool>()}; }),
            D::StaticMethod("Push", D::Raw(Push, "(obj: any)")),
            D::StaticMethod("Pop", D::Raw(Pop, "(type: class or string, ...: any) -> any")),
            D::StaticMethod("Remove", D::Raw(Remove, "(type: class or string)")),
            D::Method("PushObj",
                      [](ObjectPool& pool, const lua::Value& obj) { pool.PushObj(std::any(obj)); }),
            D::Method("PopObj",
                      [](ObjectPool& pool) -> lua::Value {
                          std::any v = pool.PopObj();
                          if (auto* value = std::any_cast<lua::Value>(&v)) {
                              return *value;
                          }
                          return {};
                      }),
            D::Method("Clear", [](ObjectPool& pool) { pool.Clear(); }),
        });
    return info;
}

}  // namespace moonport
