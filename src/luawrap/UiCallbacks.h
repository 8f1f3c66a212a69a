// Script functions as interface component callbacks: FromScript wraps a Lua function (nil: no
// callback) so that the component calls it with its arguments turned into Lua values (scene
// objects as GameObject, pointer events as a PointerEventData copy, numbers as numbers);
// ScriptOf reads back the function a script set (nil when the callback was set from C++).
#pragma once

#include <memory>
#include <type_traits>

#include "engine/core/GameObject.h"
#include "engine/widgets/EventSystem.h"
#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"
#include "ui/components/ScriptCallback.h"

namespace moonport {

struct LuaFunctionHolder final : ScriptFunctionHolder {
    explicit LuaFunctionHolder(lua::bind::Function f) : fn(std::move(f)) {}
    lua::bind::Function fn;
};

inline lua::Value ToScriptValue(engine::GameObject* object) {
    return lua::bind::ObjectValue(ObjectRef(object));
}
inline lua::Value ToScriptValue(engine::PointerEventData& e) {
    return lua::bind::ObjectValue(std::make_shared<engine::PointerEventData>(e));
}
// Selection and move events have no script class: scripts get nil for them.
inline lua::Value ToScriptValue(engine::BaseEventData&) {
    return {};
}
inline lua::Value ToScriptValue(engine::AxisEventData&) {
    return {};
}
template <class T>
requires std::is_arithmetic_v<T> lua::Value ToScriptValue(T value) {
    return lua::Value(value);
}

template <class... Args>
ScriptCallback<Args...> FromScript(const lua::bind::Function& fn) {
    if (!fn) {
        return {};
    }
    auto holder = std::make_shared<const LuaFunctionHolder>(fn);
    return ScriptCallback<Args...>([holder](Args... args) { holder->fn.Call({ToScriptValue(args)...}); },
                                   holder);
}

template <class... Args>
lua::bind::Function ScriptOf(const ScriptCallback<Args...>& callback) {
    if (!callback) {
        return {};
    }
    auto holder = std::dynamic_pointer_cast<const LuaFunctionHolder>(callback.script);
    return holder ? holder->fn : lua::bind::Function();
}

// A readable and writable callback member for a wrapper's table.
#define MOONPORT_CALLBACK_PROPERTY(D, T, member, ...)                 \
    D::Property(                                                      \
        #member, [](const T& self) { return ScriptOf(self.member); }, \
        [](T& self, lua::bind::Function fn) { self.member = FromScript<__VA_ARGS__>(fn); })

}  // namespace moonport
