// The shell's view of its embedded Lua environment: script values, registry references and one
// Lua state with the operations the shell needs (load, compile, look up, call, collect, maintain).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/Bytes.h"

struct lua_State;

namespace moonport::lua {

class Core;
class Value;
struct ValueAccess;

// A Lua error seen from C++: Lua's message, and the stack traceback of the place that raised it.
// what() is the message, a line break and the traceback.
class LuaError : public std::runtime_error {
  public:
    LuaError(std::string message, std::string traceback);
    const std::string& message() const noexcept { return message_; }
    const std::string& traceback() const noexcept { return traceback_; }

  private:
    std::string message_;
    std::string traceback_;
};

enum class Type : std::uint8_t {
    Nil,
    Boolean,
    Integer,
    Number,
    String,
    Table,
    Function,
    Userdata,
    Thread,
    Object
};

const char* TypeName(Type type);

// A reference to a Lua table, function, userdata or thread, held in the state's registry.
//
// Lifetime rules: copies share one registry slot; the slot is given back when the last copy goes.
// A Ref may be dropped on any thread and may outlive its State. Dropping only queues the slot; the
// queued slots are released by State::Tick() (or FullGc()) on the main thread, and by nothing at
// all once the State is gone. Using a Ref whose State is gone throws std::logic_error.
class Ref {
  public:
    Ref() = default;

    bool valid() const noexcept { return slot_ != nullptr; }
    explicit operator bool() const noexcept { return valid(); }
    // Table, Function, Userdata or Thread; Nil for an empty Ref.
    Type type() const noexcept;
    bool IsFunction() const noexcept { return type() == Type::Function; }
    bool IsTable() const noexcept { return type() == Type::Table; }
    void Reset() noexcept { slot_.reset(); }
    // Both name the same registry slot (copies of one Ref).
    bool SharesSlot(const Ref& other) const noexcept { return slot_ == other.slot_; }

    // Calls the referenced value on its state; see State::Call.
    std::vector<Value> Call(std::span<const Value> args) const;
    std::vector<Value> Call(std::initializer_list<Value> args) const;

    struct Slot;

  private:
    friend class Core;
    friend void PushRef(lua_State* L, const Ref& ref);
    explicit Ref(std::shared_ptr<const Slot> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<const Slot> slot_;
};

// A shell object that can present itself to Lua; the binding layer makes these.
class ObjectHandle {
  public:
    virtual ~ObjectHandle() = default;
    virtual void Push(lua_State* L) const = 0;
};

// One Lua value as C++ holds it: nil, boolean, integer, number, string, a reference to a table,
// function, userdata or thread, or a shell object on its way into Lua.
class Value {
  public:
    Value() noexcept = default;
    Value(std::nullptr_t) noexcept {}
    Value(bool b) noexcept : v_(b) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) Value(T i)
    noexcept : v_(static_cast<std::int64_t>(i)) {}
    template <std::floating_point T>
    Value(T d) noexcept : v_(static_cast<double>(d)) {}
    Value(const char* s) : v_(std::in_place_index<4>, s) {}
    Value(const std::string& s) : v_(std::in_place_index<4>, s) {}
    Value(std::string&& s) noexcept : v_(std::in_place_index<4>, std::move(s)) {}
    Value(std::string_view s) : v_(std::in_place_index<4>, s) {}
    Value(Ref ref);
    Value(std::shared_ptr<const ObjectHandle> object);
    template <typename T>
    Value(T*) = delete;  // no silent pointer-to-bool conversion

    static Value FromBytes(engine::ByteView bytes) {
        return Value(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    Type type() const noexcept;
    bool IsNil() const noexcept { return v_.index() == 0; }
    bool IsBoolean() const noexcept { return v_.index() == 1; }
    bool IsInteger() const noexcept { return v_.index() == 2; }
    bool IsNumber() const noexcept { return v_.index() == 2 || v_.index() == 3; }
    bool IsString() const noexcept { return v_.index() == 4; }
    bool IsRef() const noexcept { return v_.index() == 5; }

    // Lua truth: everything but nil and false.
    bool Truthy() const noexcept;
    // The accessors throw std::runtime_error naming both types when the value is of another kind.
    bool AsBool() const;
    std::int64_t AsInteger() const;  // an integer, or a float with an integral value
    double AsNumber() const;
    const std::string& AsString() const;
    engine::Bytes AsBytes() const;
    const Ref& AsRef() const;
    const std::shared_ptr<const ObjectHandle>& AsObject() const;

    // A short text for logs: the value, or its type for references.
    std::string ToDebugString() const;

    bool operator==(const Value& other) const;

  private:
    friend struct ValueAccess;
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Ref,
                 std::shared_ptr<const ObjectHandle>>
        v_;
};

using Values = std::vector<Value>;

// Collector parameters in Lua's units (percent).
struct GcSettings {
    int pause = 0;
    int stepMul = 0;
};

// One Lua environment with the standard libraries. Main thread only: every member, and every
// Ref::Call, must run on the thread that created the State.
class State {
  public:
    // Returns a module's text for `require`, or nothing when the module is unknown.
    using Loader = std::function<std::optional<engine::Bytes>(const std::string& module)>;
    using CFunction = int (*)(lua_State*);

    State();
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The Lua state itself, for code inside src/lua. Code that pushes values onto it and then
    // calls back into the bridge must leave LUA_MINSTACK free slots (lua_checkstack), as any
    // code calling Lua from C must.
    lua_State* Raw() const noexcept;
    // The State that owns `L` or the coroutine `L`; `L` must come from a State.
    static State& From(lua_State* L) noexcept;

    // Installs the shell's module searcher right after package.preload; replaces an earlier loader.
    // A loaded module's chunk is named "@" + the module name. An exception from the loader reaches
    // the requiring script as a Lua error.
    void SetLoader(Loader loader);
    // Makes `require(name)` open a native module through `open`.
    void AddPreload(const std::string& name, CFunction open);
    // Confines require to package.preload and the shell's searcher: package.path and
    // package.cpath become empty, the file searchers and package.loadlib go, so nothing is ever
    // loaded from the working directory or the system's Lua folders.
    void ConfineModules();

    // Runs a text under a chunk name and returns its results. Throws LuaError.
    Values DoString(std::string_view text, const std::string& chunkName = "chunk");
    // Compiles a text into a callable without running it. Throws LuaError.
    Ref Compile(std::string_view text, const std::string& chunkName = "chunk");

    Ref Globals() const;
    Value GetGlobal(std::string_view name);
    void SetGlobal(std::string_view name, const Value& value);
    // "a.b.c": each step indexes the previous value (metamethods included). A missing step gives nil.
    Value GetPath(std::string_view path);
    Value GetField(const Ref& table, std::string_view key);
    void SetField(const Ref& table, std::string_view key, const Value& value);
    // Whether the table itself holds a non-nil value under `key` (no metamethods).
    bool HasKey(const Ref& table, std::string_view key);
    Ref NewTable();
    // The values t[1] .. t[#t] of a table, read raw (no metamethods).
    Values ArrayItems(const Ref& table);

    // A Lua function that calls `fn` with its arguments and returns its results. An exception
    // from `fn` becomes a Lua error with its message (for a LuaError, the message alone).
    using NativeFunction = std::function<Values(const Values& args)>;
    Ref NewFunction(NativeFunction fn);
    // Compiles a Lua text file (binary chunks are refused) under the chunk name "@" + path,
    // without running it. Throws LuaError with Lua's message.
    Ref CompileFile(const std::string& path);
    // Where a Lua function is defined, "source:line" (Lua's short source); "[C]:-1" for others.
    std::string DefinedAt(const Ref& function);

    // Calls a function (or a value with __call) and returns all its results. Throws LuaError with
    // the message and the traceback.
    Values Call(const Ref& function, std::span<const Value> args);
    Values Call(const Ref& function, std::initializer_list<Value> args);
    // Looks `path` up as GetPath does and calls it. A missing function or a step that is not
    // indexable throws LuaError.
    Values CallPath(std::string_view path, std::span<const Value> args);
    Values CallPath(std::string_view path, std::initializer_list<Value> args);
    // As CallPath, but when the path has a dot and the global named by its first step is not a
    // table, nothing is called and the answer is false (the caller may load the module first).
    // The results are kept only when `results` is given, which also makes the call cheaper.
    bool TryCallPath(std::string_view path, std::span<const Value> args, Values* results = nullptr);
    bool TryCallPath(std::string_view path, std::initializer_list<Value> args, Values* results = nullptr);
    // As TryCallPath with results dropped, for callers that put their `nargs` arguments on the
    // stack themselves (no intermediate Values). `push` must not raise Lua errors.
    using ArgPusher = void (*)(lua_State* L, const void* context);
    bool TryCallPathWith(std::string_view path, int nargs, ArgPusher push, const void* context);

    // Pause and step multiplier of the incremental collector (and incremental mode); returns the
    // previous settings. Lua stores both in steps of 4 up to 1020; larger values are clamped.
    GcSettings SetGc(int pause, int stepMul);
    GcSettings GetGc();
    // Releases the queued references, then runs a full collection.
    void FullGc();
    std::size_t MemoryBytes() const;

    // Periodic maintenance: releases the registry slots of dropped Refs. Returns how many.
    std::size_t Tick();
    std::size_t PendingReleases() const;

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace moonport::lua
