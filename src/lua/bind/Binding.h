// Registration of the shell classes that scripts can reach: one class table per class with static
// and instance members, properties, overloaded operations, and shell objects given to scripts as
// weak references (or, for small value types, as copies).
//
// A wrapper file declares one class with one table, for example:
//
//     using D = bind::Def<BundleRequest, AssetRequest>;
//     const bind::ClassInfo& WrapBundleRequest() {
//         static const bind::ClassInfo info = D::Class("BundleRequest", {
//             D::ReadOnly("assetBundle", &BundleRequest::assetBundle),
//             D::Field("assetBundleName", &BundleRequest::assetBundleName),
//             D::Method("Load", D::Select<void()>(&BundleRequest::Load),
//                       D::Select<void(int)>(&BundleRequest::Load)),
//             D::StaticMethod("Find", &BundleRequest::Find),
//         });
//         return info;
//     }
//
// and the host installs it with bind::Install(state, WrapBundleRequest()) after its base class.
//
// Rules seen by scripts:
// - Instance members are reached on objects (`obj.name`, `obj:Op(...)`), static ones on the class
//   table (`Class.Op(...)`). Reading an unknown name gives nil; assigning a read-only member, an
//   operation or an unknown instance member raises "<Class>.<name> is read-only" (or "does not
//   exist"). Unknown names assigned on a class table are stored there for the scripts.
// - An operation picks the first form, in the order listed, whose argument count and Lua types
//   fit; when none fits it raises exactly "invalid arguments to <Class>.<Op>!". Numbers fit any
//   numeric parameter (integers truncate toward zero; out of range does not fit), booleans only
//   bool, strings only string parameters; nil fits std::optional, std::shared_ptr, pointer, Ref,
//   Function and Table parameters, and a Value parameter takes anything.
// - A C++ exception in a bound call becomes a Lua error with the exception's message; every C++
//   frame has unwound before the Lua error is raised.
// - Shared objects are held by the shell (std::shared_ptr) and by scripts only weakly; using one
//   after the shell dropped it raises "attempt to use a destroyed <Class>". An object keeps one
//   userdata while scripts hold it (so == and table keys work), of its most derived installed
//   class. ScriptOwned<T> hands scripts an object they own; value classes travel as copies.
// - Everything here runs on the main thread.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/Bytes.h"
#include "lua/LuaBridge.h"
#include "lua/LuaStack.h"

namespace moonport::lua::bind {

enum class Storage : std::uint8_t { None, Shared, Value };
// Meta: a metamethod of the class's objects ("__add", "__eq", "__tostring", ...), called with
// all its operands as arguments.
enum class MemberKind : std::uint8_t { Method, StaticMethod, Property, StaticProperty, Meta };

// Names a Lua type for the reference documentation ("integer", "string?", "Vector3").
using TypeNameFn = std::string (*)();

// One callable form of an operation. Arguments start at `first` (after self for instance forms).
struct Form {
    int minArity = 0;
    int maxArity = 0;  // -1: any number of arguments
    std::function<bool(lua_State*, int first)> check;
    std::function<int(lua_State*, void* self, int first)> invoke;
    std::vector<TypeNameFn> params;  // documentation: the Lua types of the parameters
    TypeNameFn result = nullptr;     // documentation: the Lua type of the result (nullptr: none)
    std::string signature;           // documentation of a raw form: "(name: type, ...) -> type"
};

struct MemberDef {
    std::string name;
    MemberKind kind = MemberKind::Method;
    std::vector<Form> forms;                                     // operations
    std::function<int(lua_State*, void* self)> get;              // properties: pushes one value
    std::function<bool(lua_State*, void* self, int index)> set;  // empty: read-only; false: wrong type
    TypeNameFn valueType = nullptr;                              // properties: documentation
};

// A script-visible class. Built once per process (a function-local static in its wrapper file)
// and installed into each Lua state; it must outlive those states.
class ClassInfo {
  public:
    struct Entry {
        const MemberDef* member;
        const ClassInfo* declaring;  // the class whose C++ type the member's functions expect
        const ClassInfo* owner;      // the class through which scripts reached it (for messages)
    };

    ClassInfo(std::string name, Storage storage, const std::type_info* type, const std::type_info* baseType,
              void* (*upcast)(void*), std::size_t valueSize, std::size_t valueAlign,
              void (*destroyValue)(void*), std::vector<MemberDef> members,
              bool (*isDestroyed)(void*) = nullptr);
    ClassInfo(const ClassInfo&) = delete;
    ClassInfo& operator=(const ClassInfo&) = delete;

    const std::string& name() const noexcept { return name_; }
    Storage storage() const noexcept { return storage_; }
    const std::type_info* type() const noexcept { return type_; }
    const ClassInfo* base() const noexcept { return base_; }
    bool IsA(const ClassInfo& other) const noexcept;
    // Converts a pointer to this class into a pointer to `ancestor` (which IsA must accept).
    void* UpcastTo(const ClassInfo& ancestor, void* object) const noexcept;

    // Whether the object, still in memory, counts as destroyed (a destroyed scene object or
    // component waiting for its owner to let go).
    bool IsDestroyed(void* object) const noexcept { return isDestroyed_ != nullptr && isDestroyed_(object); }
    // The members this class declares itself, in the order listed.
    const std::vector<MemberDef>& members() const noexcept { return members_; }

    // Internal to the binding layer.
    std::size_t valueSize() const noexcept { return valueSize_; }
    std::size_t valueAlign() const noexcept { return valueAlign_; }
    // Values without a destructor (nullptr) get boxes without a finalizer.
    bool NeedsFinalizer() const noexcept { return storage_ != Storage::Value || destroyValue_ != nullptr; }
    void DestroyValue(void* object) const noexcept {
        if (destroyValue_ != nullptr) {
            destroyValue_(object);
        }
    }
    void Resolve() const;
    const std::vector<Entry>& instanceEntries() const noexcept { return instanceEntries_; }
    const std::vector<Entry>& staticEntries() const noexcept { return staticEntries_; }
    const std::vector<Entry>& metaEntries() const noexcept { return metaEntries_; }

  private:
    std::string name_;
    Storage storage_;
    const std::type_info* type_;
    const std::type_info* baseType_;
    void* (*upcast_)(void*);
    std::size_t valueSize_;
    std::size_t valueAlign_;
    void (*destroyValue_)(void*);
    std::vector<MemberDef> members_;
    bool (*isDestroyed_)(void*);
    mutable const ClassInfo* base_ = nullptr;
    mutable bool resolved_ = false;
    mutable std::vector<Entry> instanceEntries_;
    mutable std::vector<Entry> staticEntries_;
    mutable std::vector<Entry> metaEntries_;
};

// Makes the class visible in a Lua state: the global class table `name` and, for classes with
// instances, their metatable. A class with a base needs the base installed first.
void Install(lua_State* L, const ClassInfo& info);
void Install(State& state, const ClassInfo& info);
// Whether the class is installed in this Lua state.
bool IsInstalled(lua_State* L, const ClassInfo& info);

// A Ref that only accepts a Lua function (or nil): the type of script callbacks.
class Function : public Ref {
  public:
    Function() = default;
    Function(Ref ref) : Ref(std::move(ref)) {}
};

// A Ref that only accepts a Lua table (or nil).
class Table : public Ref {
  public:
    Table() = default;
    Table(Ref ref) : Ref(std::move(ref)) {}
};

namespace detail {

const ClassInfo* FindClass(const std::type_info& type) noexcept;
const ClassInfo& ClassOf(const std::type_info& type);
// The script name of an installed class, else the demangled C++ name.
std::string ClassNameOf(const std::type_info& type);

// The class of the object at `index`, or of the class table at `index`; nullptr for other values.
const ClassInfo* ClassOfObject(lua_State* L, int index);
const ClassInfo* ClassOfTable(lua_State* L, int index);
// The installed class named `name`, or nullptr.
const ClassInfo* FindClassByName(std::string_view name);
// Whether the value at `index` is an object of `want` (or of a class derived from it), alive or not.
bool IsObjectOf(lua_State* L, int index, const ClassInfo& want);
// The object at `index` as a pointer to `want`, with `keep` holding it alive; nullptr when the
// value is not such an object. Throws ScriptError for a destroyed object.
void* ResolveObject(lua_State* L, int index, const ClassInfo& want, std::shared_ptr<void>& keep);
// Pushes a shared object, reusing the userdata already given to scripts for the same object.
// With `owned` the userdata also keeps the object alive.
void PushShared(lua_State* L, const ClassInfo& staticClass, std::shared_ptr<void> object,
                const std::type_info* dynamicType, void* completeObject, bool owned);
// Value boxes: NewValueBox returns the storage for the value; FinishValueBox arms it.
void* NewValueBox(lua_State* L, const ClassInfo& cls);
void FinishValueBox(lua_State* L, const ClassInfo& cls);
bool ToIntegerArg(lua_State* L, int index, lua_Integer& out) noexcept;

}  // namespace detail

template <typename T>
const ClassInfo& ClassOf() {
    return detail::ClassOf(typeid(T));
}

// A bound object argument: converts to the parameter's reference or pointer type and keeps a
// shared object alive for the duration of the call.
template <typename T>
struct ObjectArg {
    std::shared_ptr<void> keep;
    T* object = nullptr;
    operator T&() const { return *object; }
    operator T*() const { return object; }
};

// A shared object handed to scripts with ownership: the script's handle keeps it alive until the
// handle is collected. For objects that the shell creates for scripts and does not keep itself;
// their destructors then run inside the Lua collector and must not call into Lua.
template <typename T>
struct ScriptOwned {
    std::shared_ptr<T> object;
};

template <typename T>
void PushObject(lua_State* L, const std::shared_ptr<T>& object, bool owned = false) {
    if (!object) {
        lua_pushnil(L);
        return;
    }
    using Plain = std::remove_cv_t<T>;
    Plain* raw = const_cast<Plain*>(object.get());
    const std::type_info* dynamicType = nullptr;
    void* complete = raw;
    if constexpr (std::is_polymorphic_v<Plain>) {
        dynamicType = &typeid(*raw);
        complete = dynamic_cast<void*>(raw);
    }
    detail::PushShared(L, ClassOf<Plain>(), std::shared_ptr<void>(object, static_cast<void*>(raw)),
                       dynamicType, complete, owned);
}

template <typename T>
void PushCopy(lua_State* L, T&& value) {
    using Plain = std::remove_cvref_t<T>;
    const ClassInfo& cls = ClassOf<Plain>();
    void* storage = detail::NewValueBox(L, cls);
    new (storage) Plain(std::forward<T>(value));
    detail::FinishValueBox(L, cls);
}

// The object at `index` if it is an alive object of class T (or derived); nullptr otherwise.
template <typename T>
std::shared_ptr<T> ToObject(lua_State* L, int index) {
    std::shared_ptr<void> keep;
    void* object = detail::ResolveObject(L, index, ClassOf<T>(), keep);
    if (object == nullptr || !keep) {
        return nullptr;
    }
    return std::shared_ptr<T>(keep, static_cast<T*>(object));
}

template <typename T>
struct Marshal;

namespace detail {
template <typename T>
std::string LuaTypeName() {
    if constexpr (std::is_void_v<T>) {
        return "";
    } else if constexpr (requires { Marshal<T>::LuaType(); }) {
        return Marshal<T>::LuaType();
    } else {
        return "any";
    }
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Conversions between Lua values and C++ parameter and result types. Check never raises; Get
// assumes Check passed; Push returns the number of values pushed.

// Each conversion also names its Lua type for the reference documentation (LuaType); a Marshal
// without one is documented as "any".
//
// Bound classes: objects by reference, value classes also by copy.
template <typename T>
struct Marshal {
    static_assert(std::is_class_v<T>, "no Lua conversion for this type");
    static std::string LuaType() { return detail::ClassNameOf(typeid(T)); }
    static bool Check(lua_State* L, int i) { return detail::IsObjectOf(L, i, ClassOf<T>()); }
    static ObjectArg<T> Get(lua_State* L, int i) {
        ObjectArg<T> arg;
        arg.object = static_cast<T*>(detail::ResolveObject(L, i, ClassOf<T>(), arg.keep));
        return arg;
    }
    template <typename V>
    static int Push(lua_State* L, V&& value) {
        PushCopy(L, std::forward<V>(value));
        return 1;
    }
};

template <typename T>
struct Marshal<std::shared_ptr<T>> {
    static std::string LuaType() { return detail::ClassNameOf(typeid(std::remove_cv_t<T>)) + "?"; }
    static bool Check(lua_State* L, int i) {
        return lua_isnoneornil(L, i) || Marshal<std::remove_cv_t<T>>::Check(L, i);
    }
    static std::shared_ptr<T> Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) {
            return nullptr;
        }
        std::shared_ptr<void> keep;
        void* object = detail::ResolveObject(L, i, ClassOf<std::remove_cv_t<T>>(), keep);
        if (!keep) {
            throw ScriptError(ClassOf<std::remove_cv_t<T>>().name() +
                              " is passed by value here, not as a shared object");
        }
        return std::shared_ptr<T>(keep, static_cast<T*>(object));
    }
    static int Push(lua_State* L, const std::shared_ptr<T>& object) {
        PushObject(L, object);
        return 1;
    }
};

template <typename T>
struct Marshal<ScriptOwned<T>> {
    static std::string LuaType() { return detail::ClassNameOf(typeid(T)); }
    static int Push(lua_State* L, const ScriptOwned<T>& value) {
        PushObject(L, value.object, true);
        return 1;
    }
};

template <typename T>
struct Marshal<T*> {
    static std::string LuaType() { return detail::ClassNameOf(typeid(std::remove_cv_t<T>)) + "?"; }
    static bool Check(lua_State* L, int i) {
        return lua_isnoneornil(L, i) || Marshal<std::remove_cv_t<T>>::Check(L, i);
    }
    static ObjectArg<T> Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) {
            return {};
        }
        ObjectArg<T> arg;
        arg.object = static_cast<T*>(detail::ResolveObject(L, i, ClassOf<std::remove_cv_t<T>>(), arg.keep));
        return arg;
    }
};

template <>
struct Marshal<bool> {
    static std::string LuaType() { return "boolean"; }
    static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TBOOLEAN; }
    static bool Get(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }
    static int Push(lua_State* L, bool value) {
        lua_pushboolean(L, value ? 1 : 0);
        return 1;
    }
};

template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Marshal<T> {
    static std::string LuaType() { return "integer"; }
    static bool Check(lua_State* L, int i) {
        lua_Integer value = 0;
        if (!detail::ToIntegerArg(L, i, value)) {
            return false;
        }
        if constexpr (std::is_unsigned_v<T>) {
            return value >= 0 && static_cast<std::uint64_t>(value) <= std::numeric_limits<T>::max();
        } else {
            return value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
        }
    }
    static T Get(lua_State* L, int i) {
        lua_Integer value = 0;
        detail::ToIntegerArg(L, i, value);
        return static_cast<T>(value);
    }
    static int Push(lua_State* L, T value) {
        lua_pushinteger(L, static_cast<lua_Integer>(value));
        return 1;
    }
};

template <typename T>
requires std::is_enum_v<T>
struct Marshal<T> {
    using Under = std::underlying_type_t<T>;
    static std::string LuaType() { return "integer"; }
    static bool Check(lua_State* L, int i) { return Marshal<Under>::Check(L, i); }
    static T Get(lua_State* L, int i) { return static_cast<T>(Marshal<Under>::Get(L, i)); }
    static int Push(lua_State* L, T value) { return Marshal<Under>::Push(L, static_cast<Under>(value)); }
};

template <std::floating_point T>
struct Marshal<T> {
    static std::string LuaType() { return "number"; }
    static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TNUMBER; }
    static T Get(lua_State* L, int i) { return static_cast<T>(lua_tonumber(L, i)); }
    static int Push(lua_State* L, T value) {
        lua_pushnumber(L, static_cast<lua_Number>(value));
        return 1;
    }
};

template <>
struct Marshal<std::string> {
    static std::string LuaType() { return "string"; }
    static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static std::string Get(lua_State* L, int i) { return std::string(ToStringView(L, i)); }
    static int Push(lua_State* L, const std::string& value) {
        lua_pushlstring(L, value.data(), value.size());
        return 1;
    }
};

template <>
struct Marshal<std::string_view> {
    static std::string LuaType() { return "string"; }
    static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static std::string_view Get(lua_State* L, int i) { return ToStringView(L, i); }
    static int Push(lua_State* L, std::string_view value) {
        lua_pushlstring(L, value.data(), value.size());
        return 1;
    }
};

template <>
struct Marshal<const char*> {
    static std::string LuaType() { return "string"; }
    static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static const char* Get(lua_State* L, int i) { return lua_tostring(L, i); }
    static int Push(lua_State* L, const char* value) {
        if (value == nullptr) {
            lua_pushnil(L);
        } else {
            lua_pushstring(L, value);
        }
        return 1;
    }
};

// Byte arrays travel as Lua strings.
template <>
struct Marshal<engine::Bytes> {
    static std::string LuaType() { return "string"; }
    static bool Check(lua_State* L, int i) { return lua_type(L, i) == LUA_TSTRING; }
    static engine::Bytes Get(lua_State* L, int i) { return engine::ToBytes(ToStringView(L, i)); }
    static int Push(lua_State* L, const engine::Bytes& value) {
        lua_pushlstring(L, reinterpret_cast<const char*>(value.data()), value.size());
        return 1;
    }
};

template <>
struct Marshal<Value> {
    static std::string LuaType() { return "any"; }
    static bool Check(lua_State*, int) { return true; }
    static Value Get(lua_State* L, int i) { return ToValue(L, i); }
    static int Push(lua_State* L, const Value& value) {
        PushValue(L, value);
        return 1;
    }
};

template <>
struct Marshal<Ref> {
    static std::string LuaType() { return "any"; }
    static bool Check(lua_State*, int) { return true; }
    static Ref Get(lua_State* L, int i) { return ToRef(L, i); }
    static int Push(lua_State* L, const Ref& value) {
        PushRef(L, value);
        return 1;
    }
};

template <>
struct Marshal<Function> {
    static std::string LuaType() { return "function"; }
    static bool Check(lua_State* L, int i) {
        return lua_isnoneornil(L, i) || lua_type(L, i) == LUA_TFUNCTION;
    }
    static Function Get(lua_State* L, int i) { return Function(ToRef(L, i)); }
    static int Push(lua_State* L, const Function& value) {
        PushRef(L, value);
        return 1;
    }
};

template <>
struct Marshal<Table> {
    static std::string LuaType() { return "table"; }
    static bool Check(lua_State* L, int i) { return lua_isnoneornil(L, i) || lua_type(L, i) == LUA_TTABLE; }
    static Table Get(lua_State* L, int i) { return Table(ToRef(L, i)); }
    static int Push(lua_State* L, const Table& value) {
        PushRef(L, value);
        return 1;
    }
};

template <typename T>
struct Marshal<std::optional<T>> {
    static std::string LuaType() { return detail::LuaTypeName<T>() + "?"; }
    static bool Check(lua_State* L, int i) { return lua_isnoneornil(L, i) || Marshal<T>::Check(L, i); }
    static std::optional<T> Get(lua_State* L, int i) {
        if (lua_isnoneornil(L, i)) {
            return std::nullopt;
        }
        return std::optional<T>(std::in_place, Marshal<T>::Get(L, i));
    }
    static int Push(lua_State* L, const std::optional<T>& value) {
        if (!value) {
            lua_pushnil(L);
            return 1;
        }
        return Marshal<T>::Push(L, *value);
    }
};

// Lua arrays (1..n) to and from vectors.
template <typename T>
struct Marshal<std::vector<T>> {
    static std::string LuaType() { return "{" + detail::LuaTypeName<T>() + "}"; }
    static bool Check(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TTABLE || !lua_checkstack(L, 2)) {
            return false;
        }
        i = lua_absindex(L, i);
        auto count = static_cast<lua_Integer>(lua_rawlen(L, i));
        for (lua_Integer k = 1; k <= count; ++k) {
            lua_rawgeti(L, i, k);
            bool fits = Marshal<T>::Check(L, -1);
            lua_pop(L, 1);
            if (!fits) {
                return false;
            }
        }
        return true;
    }
    static std::vector<T> Get(lua_State* L, int i) {
        i = lua_absindex(L, i);
        auto count = static_cast<lua_Integer>(lua_rawlen(L, i));
        std::vector<T> values;
        values.reserve(static_cast<std::size_t>(count));
        for (lua_Integer k = 1; k <= count; ++k) {
            lua_rawgeti(L, i, k);
            values.emplace_back(Marshal<T>::Get(L, -1));
            lua_pop(L, 1);
        }
        return values;
    }
    static int Push(lua_State* L, const std::vector<T>& values) {
        lua_createtable(L, static_cast<int>(values.size()), 0);
        for (std::size_t k = 0; k < values.size(); ++k) {
            Marshal<T>::Push(L, values[k]);
            lua_rawseti(L, -2, static_cast<lua_Integer>(k + 1));
        }
        return 1;
    }
};

// Lua tables with string keys to and from string-keyed maps.
template <typename M>
struct MapMarshal {
    using V = typename M::mapped_type;
    static std::string LuaType() { return "{[string]: " + detail::LuaTypeName<V>() + "}"; }
    static bool Check(lua_State* L, int i) {
        if (lua_type(L, i) != LUA_TTABLE || !lua_checkstack(L, 3)) {
            return false;
        }
        i = lua_absindex(L, i);
        lua_pushnil(L);
        while (lua_next(L, i) != 0) {
            bool fits = lua_type(L, -2) == LUA_TSTRING && Marshal<V>::Check(L, -1);
            lua_pop(L, 1);
            if (!fits) {
                lua_pop(L, 1);
                return false;
            }
        }
        return true;
    }
    static M Get(lua_State* L, int i) {
        i = lua_absindex(L, i);
        M values;
        lua_pushnil(L);
        while (lua_next(L, i) != 0) {
            values.emplace(std::string(ToStringView(L, -2)), V(Marshal<V>::Get(L, -1)));
            lua_pop(L, 1);
        }
        return values;
    }
    static int Push(lua_State* L, const M& values) {
        lua_createtable(L, 0, static_cast<int>(values.size()));
        for (const auto& [key, value] : values) {
            lua_pushlstring(L, key.data(), key.size());
            Marshal<V>::Push(L, value);
            lua_rawset(L, -3);
        }
        return 1;
    }
};
template <typename V, typename C, typename A>
struct Marshal<std::map<std::string, V, C, A>> : MapMarshal<std::map<std::string, V, C, A>> {};
template <typename V, typename H, typename E, typename A>
struct Marshal<std::unordered_map<std::string, V, H, E, A>>
    : MapMarshal<std::unordered_map<std::string, V, H, E, A>> {};

// A tuple result becomes several Lua results.
template <typename... T>
struct Marshal<std::tuple<T...>> {
    static std::string LuaType() {
        std::string text;
        ((text += (text.empty() ? "" : ", ") + detail::LuaTypeName<std::remove_cvref_t<T>>()), ...);
        return text;
    }
    static int Push(lua_State* L, const std::tuple<T...>& values) {
        return std::apply(
            [L](const T&... v) { return (0 + ... + Marshal<std::remove_cvref_t<T>>::Push(L, v)); }, values);
    }
};

template <typename T>
bool Check(lua_State* L, int index) {
    return Marshal<std::remove_cvref_t<T>>::Check(L, index);
}

template <typename T>
decltype(auto) Get(lua_State* L, int index) {
    return Marshal<std::remove_cvref_t<T>>::Get(L, index);
}

template <typename V>
int Push(lua_State* L, V&& value) {
    return Marshal<std::remove_cvref_t<V>>::Push(L, std::forward<V>(value));
}

// For raw forms: the arguments from `first` on, and one argument as Lua's tostring writes it
// (its __tostring metamethod included).
Values Arguments(lua_State* L, int first);
std::string ToText(lua_State* L, int index);

// A shell object as a Value, for arguments of calls into Lua.
template <typename T>
Value ObjectValue(std::shared_ptr<T> object) {
    struct Handle final : ObjectHandle {
        explicit Handle(std::shared_ptr<T> o) : object(std::move(o)) {}
        void Push(lua_State* L) const override { PushObject(L, object); }
        std::shared_ptr<T> object;
    };
    if (!object) {
        return {};
    }
    return Value(std::shared_ptr<const ObjectHandle>(std::make_shared<Handle>(std::move(object))));
}

// A copy of a value-class object as a Value, for results and arguments of calls into Lua.
template <typename T>
Value CopyValue(T value) {
    struct Handle final : ObjectHandle {
        explicit Handle(T v) : value(std::move(v)) {}
        void Push(lua_State* L) const override { PushCopy(L, value); }
        T value;
    };
    return Value(std::shared_ptr<const ObjectHandle>(std::make_shared<Handle>(std::move(value))));
}

// The object behind a userdata Value that came out of Lua; nullptr when it is not one.
template <typename T>
std::shared_ptr<T> ToObject(State& state, const Value& value) {
    if (!value.IsRef()) {
        return nullptr;
    }
    lua_State* L = state.Raw();
    PushRef(L, value.AsRef());
    std::shared_ptr<T> object;
    try {
        object = ToObject<T>(L, -1);
    } catch (...) {
        lua_pop(L, 1);
        throw;
    }
    lua_pop(L, 1);
    return object;
}

// ---------------------------------------------------------------------------------------------
// Building forms and members.

namespace detail {

template <typename... A>
struct TypeList {};

template <typename F>
struct Traits : Traits<decltype(&std::remove_cvref_t<F>::operator())> {};
template <typename R, typename... A>
struct Traits<R (*)(A...)> {
    using Result = R;
    using Args = TypeList<A...>;
};
template <typename R, typename... A>
struct Traits<R (*)(A...) noexcept> : Traits<R (*)(A...)> {};
template <typename R, typename C, typename... A>
struct Traits<R (C::*)(A...)> : Traits<R (*)(A...)> {
    using Class = C;
};
template <typename R, typename C, typename... A>
struct Traits<R (C::*)(A...) const> : Traits<R (C::*)(A...)> {};
template <typename R, typename C, typename... A>
struct Traits<R (C::*)(A...) noexcept> : Traits<R (C::*)(A...)> {};
template <typename R, typename C, typename... A>
struct Traits<R (C::*)(A...) const noexcept> : Traits<R (C::*)(A...)> {};

template <typename T>
inline constexpr bool kIsOptional = false;
template <typename T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <typename... A>
constexpr int TrailingOptionals() {
    constexpr bool flags[] = {kIsOptional<std::remove_cvref_t<A>>..., false};
    int count = 0;
    for (int k = static_cast<int>(sizeof...(A)) - 1; k >= 0 && flags[k]; --k) {
        ++count;
    }
    return count;
}

template <typename... A, std::size_t... I>
bool CheckAll([[maybe_unused]] lua_State* L, [[maybe_unused]] int first, std::index_sequence<I...>) {
    return (true && ... && Marshal<std::remove_cvref_t<A>>::Check(L, first + static_cast<int>(I)));
}

template <typename R, typename... A, typename Inv, std::size_t... I>
int InvokeAll(lua_State* L, void* self, [[maybe_unused]] int first, const Inv& inv,
              std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
        inv(self, Marshal<std::remove_cvref_t<A>>::Get(L, first + static_cast<int>(I))...);
        return 0;
    } else {
        return Push(L, inv(self, Marshal<std::remove_cvref_t<A>>::Get(L, first + static_cast<int>(I))...));
    }
}

// `inv(self, args...)` calls the C++ function with the Lua arguments converted to A...
template <typename R, typename... A, typename Inv>
Form MakeForm(Inv inv, TypeList<A...>) {
    Form form;
    form.maxArity = static_cast<int>(sizeof...(A));
    form.minArity = form.maxArity - TrailingOptionals<A...>();
    form.check = [](lua_State* L, int first) {
        return CheckAll<A...>(L, first, std::index_sequence_for<A...>{});
    };
    form.invoke = [inv = std::move(inv)](lua_State* L, void* self, int first) {
        return InvokeAll<R, A...>(L, self, first, inv, std::index_sequence_for<A...>{});
    };
    form.params = {&LuaTypeName<std::remove_cvref_t<A>>...};
    if constexpr (!std::is_void_v<R>) {
        form.result = &LuaTypeName<std::remove_cvref_t<R>>;
    }
    return form;
}

inline MemberDef MakeMember(std::string name, MemberKind kind) {
    MemberDef def;
    def.name = std::move(name);
    def.kind = kind;
    return def;
}

// Whether an object of T that is still in memory counts as destroyed: its own destroyed() flag,
// or that of the scene object that owns it.
template <typename T>
auto DestroyedCheck() -> bool (*)(void*) {
    if constexpr (requires(const T& t) { bool(t.destroyed()); }) {
        return [](void* p) { return static_cast<const T*>(p)->destroyed(); };
    } else if constexpr (requires(const T& t) { bool(t.gameObject()->destroyed()); }) {
        return [](void* p) {
            const auto* owner = static_cast<const T*>(p)->gameObject();
            return owner == nullptr || owner->destroyed();
        };
    } else {
        return nullptr;
    }
}

template <typename Self, typename F, typename R, typename SelfArg, typename... A>
Form MakeSelfCallableForm(F f, TypeList<SelfArg, A...>) {
    using Declared = std::remove_cvref_t<SelfArg>;
    static_assert(std::is_base_of_v<Declared, Self>,
                  "the first parameter of an instance form must be the class");
    return MakeForm<R>(
        [f = std::move(f)](void* self, auto&&... args) -> R {
            return f(static_cast<Declared&>(*static_cast<Self*>(self)),
                     std::forward<decltype(args)>(args)...);
        },
        TypeList<A...>{});
}

template <typename Self, typename F>
Form InstanceForm(F f) {
    if constexpr (std::is_same_v<F, Form>) {
        return f;
    } else if constexpr (std::is_member_function_pointer_v<F>) {
        using Tr = Traits<F>;
        using R = typename Tr::Result;
        static_assert(std::is_base_of_v<typename Tr::Class, Self>, "operation of another class");
        return MakeForm<R>(
            [f](void* self, auto&&... args) -> R {
                return (static_cast<Self*>(self)->*f)(std::forward<decltype(args)>(args)...);
            },
            typename Tr::Args{});
    } else {
        using Tr = Traits<F>;
        return MakeSelfCallableForm<Self, F, typename Tr::Result>(std::move(f), typename Tr::Args{});
    }
}

template <typename F>
Form StaticForm(F f) {
    if constexpr (std::is_same_v<F, Form>) {
        return f;
    } else {
        using Tr = Traits<F>;
        using R = typename Tr::Result;
        return MakeForm<R>(
            [f = std::move(f)](void*, auto&&... args) -> R {
                return f(std::forward<decltype(args)>(args)...);
            },
            typename Tr::Args{});
    }
}

template <typename F>
struct SetterArg;
template <typename R, typename C, typename X>
struct SetterArg<R (C::*)(X)> {
    using Type = X;
};
template <typename R, typename C, typename X>
struct SetterArg<R (C::*)(X) noexcept> {
    using Type = X;
};

template <typename F, typename List = typename Traits<F>::Args>
struct LastArg;
template <typename F, typename... A>
struct LastArg<F, TypeList<A...>> {
    using Type = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
};

template <typename V, typename Assign>
std::function<bool(lua_State*, void*, int)> MakeSetter(Assign assign) {
    using Plain = std::remove_cvref_t<V>;
    return [assign = std::move(assign)](lua_State* L, void* self, int index) {
        if (!Marshal<Plain>::Check(L, index)) {
            return false;
        }
        assign(self, Marshal<Plain>::Get(L, index));
        return true;
    };
}

}  // namespace detail

// The member table builder of class T (with its script-visible base class Base, if any). Def<>
// builds static classes.
template <typename T = void, typename Base = void>
struct Def {
    static_assert(std::is_void_v<Base> || std::is_base_of_v<Base, T>, "Base must be a base class of T");

    // A class whose instances the shell holds in std::shared_ptr and scripts hold weakly.
    static ClassInfo Class(std::string name, std::vector<MemberDef> members) {
        static_assert(!std::is_void_v<T>);
        return ClassInfo(std::move(name), Storage::Shared, &typeid(T), BaseType(), Upcast(), 0, 0, nullptr,
                         std::move(members), detail::DestroyedCheck<T>());
    }
    // A small value type that scripts hold as copies.
    static ClassInfo ValueClass(std::string name, std::vector<MemberDef> members) {
        static_assert(!std::is_void_v<T> && std::is_copy_constructible_v<T>);
        // Trivially destructible values need no finalizer: their boxes are plain memory to Lua.
        void (*destroy)(void*) = nullptr;
        if constexpr (!std::is_trivially_destructible_v<T>) {
            destroy = [](void* p) { static_cast<T*>(p)->~T(); };
        }
        return ClassInfo(std::move(name), Storage::Value, &typeid(T), BaseType(), Upcast(), sizeof(T),
                         alignof(T), destroy, std::move(members));
    }
    // A class with static members only.
    static ClassInfo StaticClass(std::string name, std::vector<MemberDef> members) {
        return ClassInfo(std::move(name), Storage::None, nullptr, nullptr, nullptr, 0, 0, nullptr,
                         std::move(members));
    }

    // An instance operation; each form is a member function of T (or a base), or a callable whose
    // first parameter is T& (or const T&).
    template <typename... F>
    static MemberDef Method(std::string name, F... forms) {
        static_assert(!std::is_void_v<T> && sizeof...(F) > 0);
        MemberDef def = detail::MakeMember(std::move(name), MemberKind::Method);
        (def.forms.push_back(detail::InstanceForm<T>(std::move(forms))), ...);
        return def;
    }
    // A static operation; each form is a function or a callable taking the Lua arguments.
    template <typename... F>
    static MemberDef StaticMethod(std::string name, F... forms) {
        static_assert(sizeof...(F) > 0);
        MemberDef def = detail::MakeMember(std::move(name), MemberKind::StaticMethod);
        (def.forms.push_back(detail::StaticForm(std::move(forms))), ...);
        return def;
    }
    // A metamethod of the objects ("__add", "__unm", "__eq", "__tostring", "__len", ...); each
    // form is a function taking all the operands (for arithmetic either operand may be the
    // object, so list a form per order that makes sense).
    template <typename... F>
    static MemberDef Meta(std::string name, F... forms) {
        static_assert(!std::is_void_v<T> && sizeof...(F) > 0);
        MemberDef def = detail::MakeMember(std::move(name), MemberKind::Meta);
        (def.forms.push_back(detail::StaticForm(std::move(forms))), ...);
        return def;
    }
    // A form that reads its own arguments: fn(L) returns the number of results it pushed. The
    // arguments start at 1 for static operations and at 2 (after self) for instance ones. It must
    // not raise Lua errors; throw instead. `signature` documents the accepted arguments and the
    // results, for example "(name: string, ...: any) -> boolean".
    static Form Raw(std::function<int(lua_State*)> fn, std::string signature = "(...)") {
        Form form;
        form.signature = std::move(signature);
        form.minArity = 0;
        form.maxArity = -1;
        form.check = [](lua_State*, int) { return true; };
        form.invoke = [fn = std::move(fn)](lua_State* L, void*, int) { return fn(L); };
        return form;
    }

    // Picks one overload of an overloaded function: Select<int(int, int)>(&T::Add).
    template <typename Sig, typename C>
    static constexpr Sig C::*Select(Sig C::*member) {
        return member;
    }
    template <typename Sig>
    static constexpr Sig* Select(Sig* function) {
        return function;
    }

    // A data member that scripts can read and assign.
    template <typename M, typename C>
    requires(!std::is_function_v<M>) static MemberDef Field(std::string name, M C::*field) {
        MemberDef def = ReadOnlyField(std::move(name), field);
        def.set = detail::MakeSetter<M>([field](void* self, auto&& value) {
            static_cast<T*>(self)->*field = std::forward<decltype(value)>(value);
        });
        return def;
    }
    template <typename M, typename C>
    requires(!std::is_function_v<M>) static MemberDef ReadOnlyField(std::string name, M C::*field) {
        static_assert(std::is_base_of_v<C, T>);
        MemberDef def = detail::MakeMember(std::move(name), MemberKind::Property);
        def.get = [field](lua_State* L, void* self) { return Push(L, static_cast<T*>(self)->*field); };
        def.valueType = &detail::LuaTypeName<std::remove_cvref_t<M>>;
        return def;
    }
    // A property read through `getter` (a const member function or a callable taking const T&).
    template <typename G>
    static MemberDef ReadOnly(std::string name, G getter) {
        MemberDef def = detail::MakeMember(std::move(name), MemberKind::Property);
        if constexpr (std::is_member_function_pointer_v<G>) {
            def.get = [getter](lua_State* L, void* self) {
                return Push(L, (static_cast<T*>(self)->*getter)());
            };
            def.valueType =
                &detail::LuaTypeName<std::remove_cvref_t<decltype((std::declval<T&>().*getter)())>>;
        } else if constexpr (std::is_member_object_pointer_v<G>) {
            def.get = [getter](lua_State* L, void* self) { return Push(L, static_cast<T*>(self)->*getter); };
            def.valueType = &detail::LuaTypeName<std::remove_cvref_t<decltype(std::declval<T&>().*getter)>>;
        } else {
            def.get = [getter](lua_State* L, void* self) { return Push(L, getter(*static_cast<T*>(self))); };
            def.valueType = &detail::LuaTypeName<std::remove_cvref_t<decltype(getter(std::declval<T&>()))>>;
        }
        return def;
    }
    // A property with a getter and a setter (a member function taking the value, or a callable
    // taking T& and the value).
    template <typename G, typename S>
    static MemberDef Property(std::string name, G getter, S setter) {
        MemberDef def = ReadOnly(std::move(name), std::move(getter));
        if constexpr (std::is_member_function_pointer_v<S>) {
            using V = typename detail::SetterArg<S>::Type;
            def.set = detail::MakeSetter<V>([setter](void* self, auto&& value) {
                (static_cast<T*>(self)->*setter)(std::forward<decltype(value)>(value));
            });
        } else {
            using V = typename detail::LastArg<S>::Type;
            def.set = detail::MakeSetter<V>([setter](void* self, auto&& value) {
                setter(*static_cast<T*>(self), std::forward<decltype(value)>(value));
            });
        }
        return def;
    }

    // A static property read through `getter` (a callable with no parameters, or a pointer to a
    // variable).
    template <typename G>
    static MemberDef StaticReadOnly(std::string name, G getter) {
        MemberDef def = detail::MakeMember(std::move(name), MemberKind::StaticProperty);
        if constexpr (std::is_pointer_v<G> && !std::is_function_v<std::remove_pointer_t<G>>) {
            def.get = [getter](lua_State* L, void*) { return Push(L, *getter); };
            def.valueType = &detail::LuaTypeName<std::remove_cvref_t<decltype(*getter)>>;
        } else {
            def.get = [getter](lua_State* L, void*) { return Push(L, getter()); };
            def.valueType = &detail::LuaTypeName<std::remove_cvref_t<decltype(getter())>>;
        }
        return def;
    }
    // A static property with a getter and a setter (a callable taking the value), or a variable.
    template <typename G, typename S>
    static MemberDef StaticProperty(std::string name, G getter, S setter) {
        MemberDef def = StaticReadOnly(std::move(name), std::move(getter));
        using V = typename detail::LastArg<S>::Type;
        def.set = detail::MakeSetter<V>(
            [setter](void*, auto&& value) { setter(std::forward<decltype(value)>(value)); });
        return def;
    }
    template <typename V>
    requires(!std::is_function_v<V>) static MemberDef StaticField(std::string name, V* variable) {
        MemberDef def = StaticReadOnly(std::move(name), variable);
        def.set = detail::MakeSetter<V>(
            [variable](void*, auto&& value) { *variable = std::forward<decltype(value)>(value); });
        return def;
    }

  private:
    static const std::type_info* BaseType() {
        if constexpr (std::is_void_v<Base>) {
            return nullptr;
        } else {
            return &typeid(Base);
        }
    }
    static auto Upcast() -> void* (*)(void*) {
        if constexpr (std::is_void_v<Base>) {
            return nullptr;
        } else {
            return [](void* p) -> void* { return static_cast<Base*>(static_cast<T*>(p)); };
        }
    }
};

}  // namespace moonport::lua::bind
