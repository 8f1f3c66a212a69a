// Callbacks that the game's scripts (or C++ callers) hand to interface components: a function
// plus, for a script function, the script's own value so that scripts can read back what they
// set. A callback that throws is logged with its stack trace and the caller's pass goes on.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/core/Log.h"

namespace moonport {

// What the script bindings keep behind a callback a script set (its function).
struct ScriptFunctionHolder {
    virtual ~ScriptFunctionHolder() = default;
};

template <class... Args>
struct ScriptCallback {
    ScriptCallback() = default;
    template <class F>
    requires std::is_invocable_v<F&, Args...> ScriptCallback(
        F f, std::shared_ptr<const ScriptFunctionHolder> s = nullptr)
        : fn(std::move(f)), script(std::move(s)) {}

    std::function<void(Args...)> fn;
    // The script function behind `fn` (owned by the script bindings), or null.
    std::shared_ptr<const ScriptFunctionHolder> script;

    explicit operator bool() const { return static_cast<bool>(fn); }
    void Reset() {
        fn = nullptr;
        script.reset();
    }
    void Set(std::function<void(Args...)> f, std::shared_ptr<const ScriptFunctionHolder> s = nullptr) {
        fn = std::move(f);
        script = std::move(s);
    }
    // Calls the callback when set; an exception is logged ("[UI] Failed to <what>: <reason>.")
    // and swallowed. Answers whether the call went through without one.
    bool operator()(std::string_view what, Args... args) const {
        if (!fn) {
            return true;
        }
        try {
            fn(args...);
            return true;
        } catch (const std::exception& e) {
            engine::Log::Exception("[UI] Failed to " + std::string(what) + ": " + e.what() + ".");
        } catch (...) {
            engine::Log::Exception("[UI] Failed to " + std::string(what) + ": unknown error.");
        }
        return false;
    }
};

}  // namespace moonport
