// Pools of idle script values in the Lua environment, keyed by the class of what is pushed: the
// script class of a shell object, the metatable of a Lua object (its Lua class), or the Lua type
// name of anything else. The functions are raw forms for the script class "ObjectPool" (their
// errors name it): Push(obj) adds a value; Pop(type, ...) takes the oldest idle value of that
// class (type: a class table, a Lua class table or a class name) and, when there is none, builds
// a new one with the class's New(...); Remove(type) drops the class's pool.
#pragma once

struct lua_State;

namespace moonport::lua::bind {

int PoolPush(lua_State* L);
int PoolPop(lua_State* L);
int PoolRemove(lua_State* L);

}  // namespace moonport::lua::bind
