/*
 * Offers scripts two separate kinds of pool under one class. The static Push, Pop and Remove work
 * on queues of Lua values shared by the whole process and keyed by a type string, while PushObj,
 * PopObj and Clear act on a single ObjectPool instance that New creates.
 */
#include <any>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "lua/bind/Binding.h"
#include "util/ObjectPool.h"

namespace moonport {
namespace {

// Scripts pool Lua values by a type name they choose (the class of the value for shell objects).
struct ScriptPoolKey {};

// Returned by reference so that the static operations change the same map.
std::map<std::string, std::deque<lua::Value>>& ScriptPools() {
    static std::map<std::string, std::deque<lua::Value>> pools;
    return pools;
}

}  // namespace

const lua::bind::ClassInfo& WrapObjectPool() {
    using D = lua::bind::Def<ObjectPool>;
    static const lua::bind::ClassInfo info = D::Class(
        "ObjectPool",
        {
            D::StaticMethod(
                "New", [] { return lua::bind::ScriptOwned<ObjectPool>{std::make_shared<ObjectPool>()}; }),
            D::StaticMethod("Push", [](const std::string& type,
                                       const lua::Value& obj) { ScriptPools()[type].push_back(obj); }),
            D::StaticMethod("Pop",
                            [](const std::string& type) -> lua::Value {
                                auto it = ScriptPools().find(type);
                                // A queue drained by Pop stays in the map until Remove erases it,
                                // so a missing key and an empty queue both need the check; front()
                                // on an empty deque is undefined.
                                if (it == ScriptPools().end() || it->second.empty()) {
                                    return {};
                                }
                                // The oldest value leaves first: after pushing a and then b, Pop
                                // gives a. It is moved out before pop_front destroys its slot.
                                lua::Value v = std::move(it->second.front());
                                it->second.pop_front();
                                return v;
                            }),
            D::StaticMethod("Remove", [](const std::string& type) { ScriptPools().erase(type); }),
            D::Method("PushObj",
                      [](ObjectPool& pool, const lua::Value& obj) { pool.PushObj(std::any(obj)); }),
            D::Method("PopObj",
                      [](ObjectPool& pool) -> lua::Value {
                          std::any v = pool.PopObj();
                          // The pointer form of any_cast yields null instead of throwing when the
                          // any is empty or holds another type; PushObj stores exactly lua::Value,
                          // so its values match.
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
