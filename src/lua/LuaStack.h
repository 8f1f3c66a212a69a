// Stack-level helpers shared inside src/lua by the bridge, the native modules and the binding
// layer: moving Values and Refs across the Lua stack and raising C++ failures as Lua errors.
#pragma once

#include <lua.hpp>

#include <exception>
#include <string>
#include <string_view>

#include "lua/LuaBridge.h"

namespace moonport::lua {

// PushValue, ToRef and PushRef live beside the environment they reach into (LuaBridge.cpp).

// Pushes one value. Throws std::logic_error for a Ref of another (or a closed) state.
void PushValue(lua_State* L, const Value& value);
// Reads the value at `index`; tables, functions, userdata and threads become Refs.
Value ToValue(lua_State* L, int index);
// A Ref to the value at `index`; an empty Ref for nil or none.
Ref ToRef(lua_State* L, int index);
// Pushes the referenced value, or nil for an empty Ref. Throws like PushValue.
void PushRef(lua_State* L, const Ref& ref);

// The message handler of every protected call: the message followed by luaL_traceback.
int MessageHandler(lua_State* L);

// Lua errors are longjmps in our Lua build, so a C function must never raise one while C++
// objects with destructors are alive in its frames. Guarded runs `body` in its own frame, turns
// a C++ exception into the error message on the stack, lets every C++ frame unwind, and only
// then raises the Lua error. `body` returns the number of results it pushed; it must not raise
// Lua errors itself (use the non-raising Lua API and throw instead).
namespace detail {

void PushExceptionMessage(lua_State* L, std::exception_ptr error) noexcept;

template <typename F>
[[gnu::noinline]] int GuardedBody(lua_State* L, F& body) noexcept {
    std::exception_ptr error;
    try {
        return body();
    } catch (...) {
        error = std::current_exception();
    }
    PushExceptionMessage(L, std::move(error));
    return -1;
}

}  // namespace detail

template <typename F>
int Guarded(lua_State* L, F&& body) {
    int results = detail::GuardedBody(L, body);
    if (results < 0) {
        return lua_error(L);
    }
    return results;
}

// A C++ exception whose message is exactly the script error to raise (no added context).
class ScriptError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline std::string_view ToStringView(lua_State* L, int index) {
    std::size_t size = 0;
    const char* text = lua_tolstring(L, index, &size);
    return text ? std::string_view(text, size) : std::string_view();
}

}  // namespace moonport::lua
