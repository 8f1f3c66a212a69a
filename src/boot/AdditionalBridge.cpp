/*
 * Steps a Lua iterator table as an engine coroutine: it calls MoveNext, stops when that gives
 * nothing or a false value, and otherwise reads Current to choose the wait.
 */
#include "boot/AdditionalBridge.h"

#include "engine/core/Log.h"
#include "lua/LuaManager.h"

namespace moonport {

engine::Routine AdditionalBridge::ToRoutine(lua::Ref iterator) {
    for (;;) {
        lua::Value current;
        try {
            // The environment is fetched anew at each step, so luaEnv must be set whenever the
            // routine resumes.
            lua::State& env = *LuaManager::luaEnv;
            lua::Value moveNext = env.GetField(iterator, "MoveNext");
            if (moveNext.type() != lua::Type::Function) {
                throw std::runtime_error("the routine has no MoveNext function");
            }
            // The table is passed as the first argument, as iterator:MoveNext() would do in Lua.
            lua::Values more = env.Call(moveNext.AsRef(), {lua::Value(iterator)});
            if (more.empty() || !more.front().Truthy()) {
                co_return;
            }
            current = env.GetField(iterator, "Current");
        } catch (const std::exception& e) {
            engine::Log::Error(std::string("[Lua] Failed to run a script routine: ") + e.what());
            co_return;
        }
        if (current.IsNumber()) {
            co_await engine::Seconds{static_cast<float>(current.AsNumber())};
        } else {
            co_await engine::NextFrame{};
        }
    }
}

}  // namespace moonport
