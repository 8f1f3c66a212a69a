// The one way lower libraries reach the game's scripts: call a function by dotted name, send a
// notification, run a snippet. The Lua host installs the implementation at start-up; until it
// does, calls are dropped and IsLoaded() is false.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/Bytes.h"

namespace engine {

class GameObject;

// Bytes lent to a script call for its duration (no copy is made before Lua takes them).
struct BorrowedBytes {
    ByteView bytes;
    friend bool operator==(const BorrowedBytes& a, const BorrowedBytes& b) {
        return std::equal(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end());
    }
};

// A value handed to scripts. Bytes (owned or borrowed) become a Lua string; a GameObject the
// script-side object.
using ScriptValue =
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, GameObject*, BorrowedBytes>;
using ScriptArgs = std::vector<ScriptValue>;

class ScriptHost {
  public:
    virtual ~ScriptHost() = default;

    // True once the script environment has started and the game's modules may be called.
    virtual bool IsLoaded() const = 0;
    // Calls a function by dotted name ("Game.OnLowMemory"). Errors raised by the script are
    // thrown to the caller as std::runtime_error.
    virtual void CallFunction(std::string_view dottedName, const ScriptArgs& args) = 0;
    // Sends a notification to the scripts' notification entry point, if they define one.
    virtual void DispatchNotify(const ScriptArgs& args) = 0;
    // Compiles a snippet under a chunk name, calls it with no arguments and releases it.
    virtual void RunSnippet(std::string_view text, std::string_view chunkName) = 0;

    static ScriptHost* Current() { return current_; }
    static void Install(ScriptHost* host) { current_ = host; }

  private:
    static inline ScriptHost* current_ = nullptr;
};

}  // namespace engine
