// The script class "ObjectPool". The static pools for scripts (Push, Pop, Remove) live in the Lua
// environment (lua/bind/ScriptPools.h); the instance queue (ObjectPool.New(), PushObj, PopObj,
// Clear) is the shell's own.
#include <any>
#include <memory>

#include "lua/bind/Binding.h"
#include "lua/bind/ScriptPools.h"
#include "util/ObjectPool.h"

namespace moonport {

const lua::bind::ClassInfo& WrapObjectPool() {
    using D = lua::bind::Def<ObjectPool>;
    static const lua::bind::ClassInfo info = D::Class(
        "ObjectPool",
        {
            D::StaticMethod(
                "New", [] { return lua::bind::ScriptOwned<ObjectPool>{std::make_shared<ObjectPool>()}; }),
            D::StaticMethod("Push", D::Raw(lua::bind::PoolPush, "(obj: any)")),
            D::StaticMethod("Pop", D::Raw(lua::bind::PoolPop, "(type: class or string, ...: any) -> any")),
            D::StaticMethod("Remove", D::Raw(lua::bind::PoolRemove, "(type: class or string)")),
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
