#include "lua/LuaBridge.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "engine/core/Log.h"
#include "lua/LuaStack.h"

namespace moonport::lua {

// The bridge's own view of a Value's alternatives.
struct ValueAccess {
    static const auto& Of(const Value& value) noexcept { return value.v_; }
};

namespace {
// The body of PushValue, inlined into the call paths.
[[gnu::always_inline]] inline void PushArg(lua_State* L, const Value& value);
}  // namespace

struct Ref::Slot {
    Slot(std::weak_ptr<Core> ownerCore, Core* rawCore, int registryRef, Type valueType)
        : owner(std::move(ownerCore)), core(rawCore), ref(registryRef), type(valueType) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

    std::weak_ptr<Core> owner;
    Core* core;  // compared without locking `owner`; valid while `owner` has not expired
    int ref;
    Type type;
};

// The state behind a State. Refs hold it weakly so that they can outlive it.
class Core {
  public:
    lua_State* L = nullptr;
    State* owner = nullptr;
    State::Loader loader;
    bool searcherInstalled = false;

    mutable std::mutex pendingMutex;
    std::vector<int> pending;
    std::weak_ptr<Core> self;

    static Core* Of(lua_State* L) noexcept { return *static_cast<Core**>(lua_getextraspace(L)); }

    Ref MakeRef(lua_State* from, int index) {
        lua_pushvalue(from, index);
        Type type = TypeOfLua(lua_type(from, -1));
        int ref = luaL_ref(from, LUA_REGISTRYINDEX);
        return Ref(std::make_shared<const Ref::Slot>(self, this, ref, type));
    }

    void Queue(int ref) {
        std::lock_guard lock(pendingMutex);
        pending.push_back(ref);
    }

    std::size_t ReleasePending() {
        std::vector<int> refs;
        {
            std::lock_guard lock(pendingMutex);
            refs.swap(pending);
        }
        for (int ref : refs) {
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
        }
        return refs.size();
    }

    static Type TypeOfLua(int luaType) noexcept {
        switch (luaType) {
            case LUA_TTABLE:
                return Type::Table;
            case LUA_TFUNCTION:
                return Type::Function;
            case LUA_TUSERDATA:
            case LUA_TLIGHTUSERDATA:
                return Type::Userdata;
            case LUA_TTHREAD:
                return Type::Thread;
            default:
                return Type::Nil;
        }
    }

    // Turns the error value on top of the stack into a LuaError, restoring the stack to `base`.
    [[noreturn]] void ThrowTop(int base) {
        std::string full;
        if (const char* text = lua_tostring(L, -1)) {
            full = text;
        } else {
            full = std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
        }
        lua_settop(L, base);
        static constexpr std::string_view kMarker = "\nstack traceback:";
        std::size_t at = full.rfind(kMarker);
        if (at == std::string::npos) {
            throw LuaError(std::move(full), {});
        }
        throw LuaError(full.substr(0, at), full.substr(at + 1));
    }

    // An error found by C++ itself, with the traceback of whatever Lua code is running.
    [[noreturn]] void ThrowHere(int base, std::string message) {
        lua_settop(L, base);
        luaL_traceback(L, L, nullptr, 0);
        std::string traceback = lua_tostring(L, -1);
        lua_settop(L, base);
        throw LuaError(std::move(message), std::move(traceback));
    }

    void Load(int base, std::string_view text, const std::string& chunkName) {
        int rc = luaL_loadbufferx(L, text.data(), text.size(), chunkName.c_str(), nullptr);
        if (rc != LUA_OK) {
            std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "unknown load error";
            ThrowHere(base, std::move(message));
        }
    }

    // The callable sits at `function` with `nargs` arguments above it and the message handler at
    // base + 1. Stores every result in `results` (when given; otherwise none are kept) and
    // leaves the stack at `base`.
    void FinishCall(int base, int function, int nargs, Values* results) {
        if (lua_pcall(L, nargs, results != nullptr ? LUA_MULTRET : 0, base + 1) != LUA_OK) {
            ThrowTop(base);
        }
        if (results != nullptr) {
            int count = lua_gettop(L) - function + 1;
            if (count > 0) {
                results->reserve(static_cast<std::size_t>(count));
                for (int i = 0; i < count; ++i) {
                    results->push_back(ToValue(L, function + i));
                }
            }
        }
        lua_settop(L, base);
    }

    Values FinishCall(int base, int function, int nargs) {
        Values results;
        FinishCall(base, function, nargs, &results);
        return results;
    }

    // Room for the handler, the path steps, the callable and the arguments. Lua guarantees
    // LUA_MINSTACK (20) free slots to every C function and more at top level, and the bridge
    // leaves nothing behind, so small calls (at most 8 path steps, a key and 4 arguments) need
    // no check; see State::Raw.
    void Reserve(int base, std::size_t args) {
        if (args > kUncheckedArgs &&
            (args > 200 || !lua_checkstack(L, static_cast<int>(args + kMaxSteps + 4)))) {
            ThrowHere(base, "too many arguments for a Lua call");
        }
    }
    static constexpr std::size_t kUncheckedArgs = 4;

    Values Call(const Ref& function, std::span<const Value> args) {
        int base = lua_gettop(L);
        Reserve(base, args.size());
        lua_pushcfunction(L, MessageHandler);
        PushRef(L, function);
        for (const Value& arg : args) {
            PushArg(L, arg);
        }
        return FinishCall(base, base + 2, static_cast<int>(args.size()));
    }

    static int IndexStep(lua_State* L) {
        lua_gettable(L, 1);
        return 1;
    }

    // Pushes container[key] above the container on top of the stack (of Lua type `containerType`)
    // and returns the pushed value's type. A table without a metatable is read directly (nothing
    // can raise there); anything else goes through lua_gettable in a protected call so that a
    // failing __index cannot escape. Callers drop the containers with their final lua_settop.
    int IndexTop(int base, std::string_view key, int containerType) {
        if (containerType == LUA_TTABLE && !lua_getmetatable(L, -1)) {
            lua_pushlstring(L, key.data(), key.size());
            return lua_rawget(L, -2);
        }
        if (containerType == LUA_TTABLE) {
            lua_pop(L, 1);  // the metatable
        }
        int handler = lua_gettop(L) + 1;
        lua_pushcfunction(L, MessageHandler);
        lua_pushcfunction(L, IndexStep);
        lua_pushvalue(L, -3);
        lua_pushlstring(L, key.data(), key.size());
        if (lua_pcall(L, 2, 1, handler) != LUA_OK) {
            ThrowTop(base);
        }
        lua_remove(L, handler);
        return lua_type(L, -1);
    }

    // A dotted path split into steps, with each step's key interned as a Lua string held by the
    // registry. Calls by name repeat the same few paths, so the splits live in a small cache and
    // a lookup step costs two raw accesses instead of a string lookup.
    static constexpr std::size_t kMaxPath = 63;
    static constexpr std::size_t kMaxSteps = 8;
    struct SplitPath {
        std::size_t size = 0;
        std::size_t steps = 0;  // 0: an empty slot
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        std::uint8_t starts[kMaxSteps + 1];  // starts[steps] is size + 1
        int keys[kMaxSteps];                 // registry references of the interned keys
        char original[kMaxPath];

        std::string_view Step(std::size_t i) const {
            return std::string_view(original + starts[i], starts[i + 1] - starts[i] - 1u);
        }
    };
    std::array<SplitPath, 64> splits;

    // The first and the last eight bytes of a path (overlapping, or zero-padded when shorter):
    // its cache slot, and for paths of up to 16 bytes its whole identity.
    static void Words(std::string_view path, std::uint64_t& head, std::uint64_t& tail) {
        head = 0;
        tail = 0;
        if (path.size() >= 8) {
            std::memcpy(&head, path.data(), 8);
            std::memcpy(&tail, path.data() + path.size() - 8, 8);
        } else {
            for (std::size_t i = 0; i < path.size(); ++i) {
                head |= static_cast<std::uint64_t>(static_cast<unsigned char>(path[i])) << (8 * i);
            }
        }
    }

    // The split of `path`, or nullptr for a path the cache does not take (empty, too long or
    // with too many steps).
    [[gnu::always_inline]] const SplitPath* Split(std::string_view path) {
        if (path.empty() || path.size() > kMaxPath) {
            return nullptr;
        }
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        Words(path, head, tail);
        std::uint64_t mixed = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ path.size();
        SplitPath& entry = splits[static_cast<std::size_t>(mixed >> 58)];  // 64 slots
        if (entry.steps != 0 && entry.size == path.size() && entry.head == head && entry.tail == tail &&
            (path.size() <= 16 || std::memcmp(entry.original + 8, path.data() + 8, path.size() - 16) == 0)) {
            return &entry;
        }
        SplitPath fresh;
        fresh.size = path.size();
        fresh.head = head;
        fresh.tail = tail;
        std::memcpy(fresh.original, path.data(), path.size());
        fresh.starts[0] = 0;
        for (std::size_t i = 0; i <= path.size(); ++i) {
            if (i == path.size() || path[i] == '.') {
                if (fresh.steps == kMaxSteps) {
                    return nullptr;
                }
                fresh.starts[++fresh.steps] = static_cast<std::uint8_t>(i + 1);
            }
        }
        for (std::size_t i = 0; i < entry.steps; ++i) {
            luaL_unref(L, LUA_REGISTRYINDEX, entry.keys[i]);
        }
        for (std::size_t i = 0; i < fresh.steps; ++i) {
            std::string_view step = fresh.Step(i);
            lua_pushlstring(L, step.data(), step.size());
            fresh.keys[i] = luaL_ref(L, LUA_REGISTRYINDEX);
        }
        entry = fresh;
        return &entry;
    }

    // Pushes the value at a dotted path (above the globals table and the containers it passed
    // through: `steps` values in all) and returns its type. A nil step before the last yields
    // nil, or throws with `mustExist`. With `rootMustBeTable`, a first step that is not a table
    // returns LUA_TNONE before looking further.
    [[gnu::always_inline]] int PushPath(int base, std::string_view path, bool mustExist, int& steps,
                                        bool rootMustBeTable = false) {
        int type = lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        steps = 1;
        std::size_t start = 0;
        if (const SplitPath* split = Split(path)) {
            // Raw reads while the containers are tables: a raw hit is the answer whatever the
            // metatable, a raw miss is final only without one. Anything else continues by text.
            const std::size_t last = split->steps - 1;
            for (std::size_t i = 0; type == LUA_TTABLE; ++i) {
                lua_rawgeti(L, LUA_REGISTRYINDEX, split->keys[i]);
                int found = lua_rawget(L, -2);
                if (found == LUA_TNIL && lua_getmetatable(L, -2)) {
                    lua_pop(L, 2);  // the metatable and the nil
                    start = split->starts[i];
                    break;
                }
                type = found;
                ++steps;
                if (i == last) {
                    return type;
                }
                std::size_t end = split->starts[i + 1] - 1u;
                if (int stop = StopAt(base, path, end, type, i, mustExist, rootMustBeTable);
                    stop != LUA_TTABLE) {
                    return stop;
                }
                start = end + 1;
            }
        }
        // By text, for what the cache does not hold and for steps with metamethods (which may run
        // scripts that reuse the cache).
        while (true) {
            if (!lua_checkstack(L, 6)) {  // uncached paths may be longer than Reserve allows for
                ThrowHere(base, "path too deep for the Lua stack: '" + std::string(path) + "'");
            }
            std::size_t end = std::min(path.find('.', start), path.size());
            type = IndexTop(base, path.substr(start, end - start), type);
            ++steps;
            if (end == path.size()) {
                return type;
            }
            if (int stop = StopAt(base, path, end, type, start == 0 ? 0 : 1, mustExist, rootMustBeTable);
                stop != LUA_TTABLE) {
                return stop;
            }
            start = end + 1;
        }
    }

    // After a step that is not the last: LUA_TTABLE to go on (any indexable value), else what
    // PushPath returns.
    int StopAt(int base, std::string_view path, std::size_t end, int type, std::size_t index, bool mustExist,
               bool rootMustBeTable) {
        if (index == 0 && rootMustBeTable && type != LUA_TTABLE) {
            return LUA_TNONE;
        }
        if (type == LUA_TNIL) {
            if (mustExist) {
                ThrowHere(base, "attempt to index a nil value ('" + std::string(path.substr(0, end)) +
                                    "' in '" + std::string(path) + "')");
            }
            return LUA_TNIL;
        }
        return LUA_TTABLE;
    }

    // Pushes the traceback handler and the function at `path`; answers the function's index, or
    // 0 with the stack as it was when `rootMustBeTable` and the path's first step is no table.
    int PushCallable(int base, std::string_view path, std::size_t nargs, bool rootMustBeTable) {
        Reserve(base, nargs);
        lua_pushcfunction(L, MessageHandler);
        int steps = 0;
        int type = PushPath(base, path, true, steps, rootMustBeTable);
        if (type == LUA_TNONE) {
            lua_settop(L, base);
            return 0;
        }
        if (type == LUA_TNIL) {
            ThrowHere(base, "attempt to call a nil value (function '" + std::string(path) + "')");
        }
        return base + 1 + steps;
    }

    // As CallAt, with the arguments pushed by `push` (which must not raise Lua errors).
    bool CallAtWith(std::string_view path, int nargs, State::ArgPusher push, const void* context) {
        int base = lua_gettop(L);
        int function = PushCallable(base, path, static_cast<std::size_t>(nargs), true);
        if (function == 0) {
            return false;
        }
        push(L, context);
        FinishCall(base, function, nargs, nullptr);
        return true;
    }

    // Calls the function at `path`, keeping its results in `results` when given. With
    // `rootMustBeTable`, returns false (and calls nothing) when the path has a dot and its first
    // step is not a table.
    bool CallAt(std::string_view path, std::span<const Value> args, bool rootMustBeTable, Values* results) {
        int base = lua_gettop(L);
        int function = PushCallable(base, path, args.size(), rootMustBeTable);
        if (function == 0) {
            return false;
        }
        for (const Value& arg : args) {
            PushArg(L, arg);
        }
        FinishCall(base, function, static_cast<int>(args.size()), results);
        return true;
    }
};

Ref::Slot::~Slot() {
    if (auto core = owner.lock()) {
        core->Queue(ref);
    }
}

namespace {

Core* CheckedCore(const Ref::Slot& slot) {
    if (slot.owner.expired()) {
        throw std::logic_error("Lua reference used after its environment was closed");
    }
    return slot.core;
}

int ShellSearcher(lua_State* L) {
    return Guarded(L, [L]() -> int {
        Core* core = Core::Of(L);
        std::string name(ToStringView(L, 1));
        std::optional<engine::Bytes> bytes;
        if (core->loader) {
            bytes = core->loader(name);
        }
        if (!bytes) {
            lua_pushfstring(L, "no module '%s' in the shell's loader", name.c_str());
            return 1;
        }
        std::string chunkName = "@" + name;
        int rc = luaL_loadbufferx(L, reinterpret_cast<const char*>(bytes->data()), bytes->size(),
                                  chunkName.c_str(), nullptr);
        if (rc != LUA_OK) {
            throw ScriptError("error loading module '" + name + "' from the shell's loader:\n\t" +
                              std::string(ToStringView(L, -1)));
        }
        lua_pushlstring(L, chunkName.data(), chunkName.size());
        return 2;
    });
}

int Panic(lua_State* L) {
    const char* text = lua_tostring(L, -1);
    engine::Log::Error(std::string("[Lua] Failed to run an unprotected Lua call: ") + (text ? text : "?") +
                       ".");
    return 0;  // Lua aborts after this
}

int ClampGcParam(int value) {
    return std::clamp(value, 0, 1020);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// LuaError, Ref, Value

LuaError::LuaError(std::string message, std::string traceback)
    : std::runtime_error(traceback.empty() ? message : message + "\n" + traceback),
      message_(std::move(message)),
      traceback_(std::move(traceback)) {}

const char* TypeName(Type type) {
    switch (type) {
        case Type::Nil:
            return "nil";
        case Type::Boolean:
            return "boolean";
        case Type::Integer:
            return "integer";
        case Type::Number:
            return "number";
        case Type::String:
            return "string";
        case Type::Table:
            return "table";
        case Type::Function:
            return "function";
        case Type::Userdata:
            return "userdata";
        case Type::Thread:
            return "thread";
        case Type::Object:
            return "object";
    }
    return "?";
}

Type Ref::type() const noexcept {
    return slot_ ? slot_->type : Type::Nil;
}

Values Ref::Call(std::span<const Value> args) const {
    if (!slot_) {
        throw std::logic_error("call through an empty Lua reference");
    }
    return CheckedCore(*slot_)->Call(*this, args);
}

Values Ref::Call(std::initializer_list<Value> args) const {
    return Call(std::span<const Value>(args.begin(), args.size()));
}

Value::Value(Ref ref) {
    if (ref) {
        v_ = std::move(ref);
    }
}

Value::Value(std::shared_ptr<const ObjectHandle> object) {
    if (object) {
        v_ = std::move(object);
    }
}

Type Value::type() const noexcept {
    switch (v_.index()) {
        case 1:
            return Type::Boolean;
        case 2:
            return Type::Integer;
        case 3:
            return Type::Number;
        case 4:
            return Type::String;
        case 5:
            return std::get<5>(v_).type();
        case 6:
            return Type::Object;
        default:
            return Type::Nil;
    }
}

bool Value::Truthy() const noexcept {
    return !(IsNil() || (IsBoolean() && !std::get<1>(v_)));
}

namespace {
[[noreturn]] void WrongType(const char* wanted, Type actual) {
    throw std::runtime_error(std::string("Lua value is ") + TypeName(actual) + ", not " + wanted);
}
}  // namespace

bool Value::AsBool() const {
    if (!IsBoolean()) {
        WrongType("boolean", type());
    }
    return std::get<1>(v_);
}

std::int64_t Value::AsInteger() const {
    if (IsInteger()) {
        return std::get<2>(v_);
    }
    if (v_.index() == 3) {
        double d = std::get<3>(v_);
        lua_Integer i = 0;
        if (lua_numbertointeger(d, &i) && static_cast<double>(i) == d) {
            return i;
        }
        throw std::runtime_error("Lua number has no integer representation");
    }
    WrongType("integer", type());
}

double Value::AsNumber() const {
    if (IsInteger()) {
        return static_cast<double>(std::get<2>(v_));
    }
    if (v_.index() == 3) {
        return std::get<3>(v_);
    }
    WrongType("number", type());
}

const std::string& Value::AsString() const {
    if (!IsString()) {
        WrongType("string", type());
    }
    return std::get<4>(v_);
}

engine::Bytes Value::AsBytes() const {
    return engine::ToBytes(AsString());
}

const Ref& Value::AsRef() const {
    if (!IsRef()) {
        WrongType("a reference", type());
    }
    return std::get<5>(v_);
}

const std::shared_ptr<const ObjectHandle>& Value::AsObject() const {
    if (v_.index() != 6) {
        WrongType("object", type());
    }
    return std::get<6>(v_);
}

std::string Value::ToDebugString() const {
    switch (v_.index()) {
        case 0:
            return "nil";
        case 1:
            return std::get<1>(v_) ? "true" : "false";
        case 2:
            return std::to_string(std::get<2>(v_));
        case 3: {
            char text[64];
            lua_number2str(text, sizeof text, std::get<3>(v_));
            std::string out = text;
            if (out.find_first_of(".eEnNiI") == std::string::npos) {
                out += ".0";  // as Lua's tostring writes floats with integral values
            }
            return out;
        }
        case 4:
            return std::get<4>(v_);
        default:
            return TypeName(type());
    }
}

bool Value::operator==(const Value& other) const {
    if (v_.index() != other.v_.index()) {
        return false;
    }
    switch (v_.index()) {
        case 0:
            return true;
        case 1:
            return std::get<1>(v_) == std::get<1>(other.v_);
        case 2:
            return std::get<2>(v_) == std::get<2>(other.v_);
        case 3:
            return std::get<3>(v_) == std::get<3>(other.v_);
        case 4:
            return std::get<4>(v_) == std::get<4>(other.v_);
        case 5:
            return std::get<5>(v_).SharesSlot(std::get<5>(other.v_));
        default:
            return std::get<6>(v_) == std::get<6>(other.v_);
    }
}

// ---------------------------------------------------------------------------------------------
// Stack helpers that reach into the environment (the rest are in LuaStack.cpp)

void PushRef(lua_State* L, const Ref& ref) {
    if (!ref) {
        lua_pushnil(L);
        return;
    }
    const Ref::Slot& slot = *ref.slot_;
    if (slot.core != Core::Of(L) || slot.owner.expired()) {
        throw std::logic_error("Lua reference used with another or a closed environment");
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, slot.ref);
}

void PushValue(lua_State* L, const Value& value) {
    PushArg(L, value);
}

namespace {
void PushArg(lua_State* L, const Value& value) {
    const auto& v = ValueAccess::Of(value);
    switch (v.index()) {
        case 0:
            lua_pushnil(L);
            return;
        case 1:
            lua_pushboolean(L, std::get<1>(v) ? 1 : 0);
            return;
        case 2:
            lua_pushinteger(L, static_cast<lua_Integer>(std::get<2>(v)));
            return;
        case 3:
            lua_pushnumber(L, std::get<3>(v));
            return;
        case 4: {
            const std::string& text = std::get<4>(v);
            lua_pushlstring(L, text.data(), text.size());
            return;
        }
        case 5:
            PushRef(L, std::get<5>(v));
            return;
        default:
            std::get<6>(v)->Push(L);
            return;
    }
}
}  // namespace

Ref ToRef(lua_State* L, int index) {
    if (lua_isnoneornil(L, index)) {
        return {};
    }
    return Core::Of(L)->MakeRef(L, index);
}

// ---------------------------------------------------------------------------------------------
// State

State::State() : core_(std::make_shared<Core>()) {
    core_->self = core_;
    core_->owner = this;
    lua_State* L = luaL_newstate();
    if (L == nullptr) {
        throw std::runtime_error("Failed to create the Lua environment: out of memory");
    }
    core_->L = L;
    *static_cast<Core**>(lua_getextraspace(L)) = core_.get();
    lua_atpanic(L, Panic);
    luaL_openlibs(L);
}

State::~State() {
    // Finalizers run by lua_close may still reach the Core; Refs that survive the State then find
    // it expired and neither queue nor push.
    lua_close(core_->L);
    core_->L = nullptr;
    core_.reset();
}

lua_State* State::Raw() const noexcept {
    return core_->L;
}

State& State::From(lua_State* L) noexcept {
    return *Core::Of(L)->owner;
}

void State::SetLoader(Loader loader) {
    core_->loader = std::move(loader);
    if (core_->searcherInstalled) {
        return;
    }
    lua_State* L = core_->L;
    int base = lua_gettop(L);
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_getfield(L, -1, LUA_LOADLIBNAME);
    if (lua_type(L, -1) != LUA_TTABLE || lua_getfield(L, -1, "searchers") != LUA_TTABLE) {
        lua_settop(L, base);
        throw std::runtime_error("Failed to install the module loader: package.searchers is missing");
    }
    // Right after the preload searcher, so native modules still win and files come after us.
    auto count = static_cast<lua_Integer>(lua_rawlen(L, -1));
    for (lua_Integer i = count; i >= 2; --i) {
        lua_rawgeti(L, -1, i);
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushcfunction(L, ShellSearcher);
    lua_rawseti(L, -2, count >= 1 ? 2 : 1);
    lua_settop(L, base);
    core_->searcherInstalled = true;
}

void State::AddPreload(const std::string& name, CFunction open) {
    lua_State* L = core_->L;
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
    lua_pushcfunction(L, open);
    lua_setfield(L, -2, name.c_str());
    lua_pop(L, 1);
}

void State::ConfineModules() {
    lua_State* L = core_->L;
    int base = lua_gettop(L);
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    if (lua_getfield(L, -1, LUA_LOADLIBNAME) != LUA_TTABLE) {
        lua_settop(L, base);
        throw std::runtime_error("Failed to confine the module search: the package library is missing");
    }
    const int package = lua_gettop(L);
    lua_pushliteral(L, "");
    lua_setfield(L, package, "path");
    lua_pushliteral(L, "");
    lua_setfield(L, package, "cpath");
    lua_pushnil(L);
    lua_setfield(L, package, "loadlib");
    lua_newtable(L);
    const int searchers = lua_gettop(L);
    lua_getfield(L, package, "searchers");
    lua_rawgeti(L, -1, 1);  // package.preload
    lua_rawseti(L, searchers, 1);
    lua_pop(L, 1);
    lua_Integer count = 1;
    if (core_->searcherInstalled) {
        lua_pushcfunction(L, ShellSearcher);
        lua_rawseti(L, searchers, ++count);
    }
    lua_setfield(L, package, "searchers");
    lua_settop(L, base);
}

Values State::DoString(std::string_view text, const std::string& chunkName) {
    lua_State* L = core_->L;
    int base = lua_gettop(L);
    lua_pushcfunction(L, MessageHandler);
    core_->Load(base, text, chunkName);
    return core_->FinishCall(base, base + 2, 0);
}

Ref State::Compile(std::string_view text, const std::string& chunkName) {
    lua_State* L = core_->L;
    int base = lua_gettop(L);
    core_->Load(base, text, chunkName);
    Ref function = ToRef(L, -1);
    lua_settop(L, base);
    return function;
}

Ref State::Globals() const {
    lua_State* L = core_->L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    Ref globals = ToRef(L, -1);
    lua_pop(L, 1);
    return globals;
}

Value State::GetGlobal(std::string_view name) {
    lua_State* L = core_->L;
    int base = lua_gettop(L);
    core_->IndexTop(base, name, lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS));
    Value value = ToValue(L, -1);
    lua_settop(L, base);
    return value;
}

namespace {
int SetStep(lua_State* L) {
    lua_settable(L, 1);
    return 0;
}
}  // namespace

void State::SetField(const Ref& table, std::string_view key, const Value& value) {
    lua_State* L = core_->L;
    int base = lua_gettop(L);
    lua_pushcfunction(L, MessageHandler);
    lua_pushcfunction(L, SetStep);
    PushRef(L, table);
    lua_pushlstring(L, key.data(), key.size());
    PushValue(L, value);
    if (lua_pcall(L, 3, 0, base + 1) != LUA_OK) {
        core_->ThrowTop(base);
    }
    lua_settop(L, base);
}

void State::SetGlobal(std::string_view name, const Value& value) {
    SetField(Globals(), name, value);
}

Value State::GetPath(std::string_view path) {
    lua_State* L = core_->L;
    int base = lua_gettop(L);
    int steps = 0;
    core_->PushPath(base, path, false, steps);
    Value value = ToValue(L, -1);
    lua_settop(L, base);
    return value;
}

Value State::GetField(const Ref& table, std::string_view key) {
    lua_State* L = core_->L;
    int base = lua_gettop(L);
    PushRef(L, table);
    core_->IndexTop(base, key, lua_type(L, -1));
    Value value = ToValue(L, -1);
    lua_settop(L, base);
    return value;
}

bool State::HasKey(const Ref& table, std::string_view key) {
    lua_State* L = core_->L;
    int base = lua_gettop(L);
    PushRef(L, table);
    bool has = false;
    if (lua_type(L, -1) == LUA_TTABLE) {
        lua_pushlstring(L, key.data(), key.size());
        has = lua_rawget(L, -2) != LUA_TNIL;
    }
    lua_settop(L, base);
    return has;
}

Ref State::NewTable() {
    lua_State* L = core_->L;
    lua_newtable(L);
    Ref table = ToRef(L, -1);
    lua_pop(L, 1);
    return table;
}

Values State::Call(const Ref& function, std::span<const Value> args) {
    return core_->Call(function, args);
}

Values State::Call(const Ref& function, std::initializer_list<Value> args) {
    return core_->Call(function, std::span<const Value>(args.begin(), args.size()));
}

Values State::CallPath(std::string_view path, std::span<const Value> args) {
    Values results;
    core_->CallAt(path, args, false, &results);
    return results;
}

Values State::CallPath(std::string_view path, std::initializer_list<Value> args) {
    return CallPath(path, std::span<const Value>(args.begin(), args.size()));
}

bool State::TryCallPath(std::string_view path, std::span<const Value> args, Values* results) {
    return core_->CallAt(path, args, true, results);
}

bool State::TryCallPathWith(std::string_view path, int nargs, ArgPusher push, const void* context) {
    return core_->CallAtWith(path, nargs, push, context);
}

bool State::TryCallPath(std::string_view path, std::initializer_list<Value> args, Values* results) {
    return core_->CallAt(path, std::span<const Value>(args.begin(), args.size()), true, results);
}

GcSettings State::SetGc(int pause, int stepMul) {
    lua_State* L = core_->L;
    GcSettings previous;
    previous.pause = lua_gc(L, LUA_GCSETPAUSE, ClampGcParam(pause));
    previous.stepMul = lua_gc(L, LUA_GCSETSTEPMUL, ClampGcParam(stepMul));
    lua_gc(L, LUA_GCINC, 0, 0, 0);  // incremental mode, parameters as just set
    return previous;
}

GcSettings State::GetGc() {
    lua_State* L = core_->L;
    GcSettings current;
    current.pause = lua_gc(L, LUA_GCSETPAUSE, 0);
    lua_gc(L, LUA_GCSETPAUSE, current.pause);
    current.stepMul = lua_gc(L, LUA_GCSETSTEPMUL, 0);
    lua_gc(L, LUA_GCSETSTEPMUL, current.stepMul);
    return current;
}

void State::FullGc() {
    core_->ReleasePending();
    lua_gc(core_->L, LUA_GCCOLLECT);
}

std::size_t State::MemoryBytes() const {
    lua_State* L = core_->L;
    return static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT)) * 1024u +
           static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNTB));
}

std::size_t State::Tick() {
    return core_->ReleasePending();
}

std::size_t State::PendingReleases() const {
    std::lock_guard lock(core_->pendingMutex);
    return core_->pending.size();
}

}  // namespace moonport::lua
