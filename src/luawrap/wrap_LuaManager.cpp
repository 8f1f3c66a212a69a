/*
 * Gives scripts the static class LuaManager, through which they read or replace the shared
 * environment, tune the garbage collector and load a file's bytes. The environment travels as a
 * LuaEnv object, which a script can hold and hand back.
 */
#include <optional>
#include <stdexcept>

#include "lua/LuaManager.h"
#include "lua/bind/Binding.h"

namespace moonport {

// The environment as scripts see it: an opaque object.
const lua::bind::ClassInfo& WrapLuaEnv() {
    using D = lua::bind::Def<lua::State>;
    // The member list is empty on purpose of use: the class exists so that luaEnv has a type to be
    // passed as.
    static const lua::bind::ClassInfo info = D::Class("LuaEnv", {});
    return info;
}

const lua::bind::ClassInfo& WrapLuaManager() {
    using D = lua::bind::Def<>;
    static const lua::bind::ClassInfo info = D::StaticClass(
        "LuaManager",
        {
            D::StaticProperty(
                "luaEnv", [] { return LuaManager::luaEnv; },
                [](std::shared_ptr<lua::State> env) {
                    // The running environment cannot be dropped from inside itself.
                    if (!env) {
                        // Thrown before the assignment, so after a failed attempt the previous
                        // environment is still in place.
                        throw std::runtime_error("LuaManager.luaEnv cannot be cleared");
                    }
                    LuaManager::luaEnv = std::move(env);
                }),
            D::StaticMethod("SetGc", [](int pause, int stepmul) { LuaManager::SetGc(pause, stepmul); }),
            D::StaticMethod("LoadFile",
                            [](const std::string& file) -> std::optional<engine::Bytes> {
                                return LuaManager::LoadFile(file);
                            }),
        });
    return info;
}

}  // namespace moonport
