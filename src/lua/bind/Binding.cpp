/*
 * Turns C++ class descriptions into Lua class tables and metatables, and carries each script
 * access back to the C++ functions behind it. Installing a class records its type in a
 * process-wide map, merges inherited members once, then stores closures and entry pointers in the
 * given Lua state. Later, index metamethods and the operation dispatcher find an entry, unwrap the
 * userdata box to a typed pointer and run the bound function under Guarded. Pushing an object goes
 * the other way, wrapping it in a box. Bases must be installed before derived classes, and a class
 * before its objects are pushed.
 */
#include "lua/bind/Binding.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>

namespace moonport::lua::bind {
namespace {

// The userdata of one script-visible object. For shared objects `object` is valid only while
// `weak` is alive; for value objects it points at the value stored after the box.
struct Box {
    const ClassInfo* cls;  // nullptr once collected
    // Has the exact type that `cls` describes, so it must go through UpcastTo before functions of
    // a base class may use it.
    void* object;
    // Empty for value objects. For shared ones it also identifies the control block, which tells a
    // new object from a freed one that had the same address.
    std::weak_ptr<void> weak;
    std::shared_ptr<void> strong;  // set for objects the scripts own
};

// Their addresses are unique keys in metatables and in the registry.
const char kClassKey = 0;
const char kCacheKey = 0;

// Shared by all Lua states of the process, so finding a class here does not mean that a particular
// state has it; callers check that with Installed. Classes without a C++ type are not listed.
std::unordered_map<std::type_index, const ClassInfo*>& TypeMap() {
    static std::unordered_map<std::type_index, const ClassInfo*> map;
    return map;
}

// Falls back to the raw name when demangling fails. The buffer comes from malloc, hence std::free,
// which also accepts nullptr.
std::string Demangle(const char* name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && text ? text : name;
    std::free(text);
    return result;
}

// The registry key is the address of the ClassInfo itself. Behind it lies the metatable for
// classes with instances and the class table for static ones.
bool Installed(lua_State* L, const ClassInfo& info) {
    bool installed = lua_rawgetp(L, LUA_REGISTRYINDEX, &info) != LUA_TNIL;
    lua_pop(L, 1);
    return installed;
}

// Recognizes our own userdata by the class key in its metatable; the box is not read until that
// key is found, because foreign userdata has another layout. A box that has already been finalized
// also gives nullptr. The stack is left as it was.
Box* TestBox(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TUSERDATA) {
        return nullptr;
    }
    auto* box = static_cast<Box*>(lua_touserdata(L, index));
    if (!lua_getmetatable(L, index)) {
        return nullptr;
    }
    int type = lua_rawgetp(L, -1, &kClassKey);
    lua_pop(L, 2);
    if (type != LUA_TLIGHTUSERDATA || box->cls == nullptr) {
        return nullptr;
    }
    return box;
}

// Returns a pointer of the box's own class. For shared objects `keep` must outlive every use of
// that pointer; for values it stays empty, since the userdata itself holds the value.
void* LockBox(const Box& box, std::shared_ptr<void>& keep) {
    if (box.cls->storage() == Storage::Value) {
        return box.object;
    }
    // Lock first: IsDestroyed reads the object, which is only allowed once `keep` holds it in
    // memory.
    keep = box.weak.lock();
    if (!keep || box.cls->IsDestroyed(box.object)) {
        keep.reset();
        throw ScriptError("attempt to use a destroyed " + box.cls->name());
    }
    return box.object;
}

// Names a key for error messages without converting it: the key true, for example, becomes
// "(boolean)".
std::string KeyText(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TSTRING) {
        return std::string(ToStringView(L, index));
    }
    return std::string("(") + luaL_typename(L, index) + ")";
}

ScriptError InvalidArguments(const ClassInfo::Entry& entry) {
    return ScriptError("invalid arguments to " + entry.owner->name() + "." + entry.member->name + "!");
}

// Runs every bound operation. Upvalue 1 holds the entry; the first form whose argument count and
// types fit is invoked, so the order of the forms decides between overlapping ones.
int DispatchOperation(lua_State* L) {
    const auto* entry = static_cast<const ClassInfo::Entry*>(lua_touserdata(L, lua_upvalueindex(1)));
    return Guarded(L, [L, entry]() -> int {
        const MemberDef& member = *entry->member;
        if (member.kind == MemberKind::Meta && (member.name == "__unm" || member.name == "__bnot")) {
            lua_settop(L, 1);  // Lua passes the operand of a unary operator twice
        }
        int top = lua_gettop(L);
        int first = 1;
        void* self = nullptr;
        // Lives until the form has returned, so the object survives even if the shell drops its
        // last reference during the call.
        std::shared_ptr<void> keep;
        if (member.kind == MemberKind::Method) {
            first = 2;
            if (top >= 1) {
                self = detail::ResolveObject(L, 1, *entry->declaring, keep);
            }
            // Reached when the first argument is missing or of another class, as in `obj.Op()`
            // written with a dot. A destroyed object has already thrown its own message in
            // ResolveObject.
            if (self == nullptr) {
                throw InvalidArguments(*entry);
            }
        }
        // Self is not counted. For `obj:Load(5)` top is 2 and first is 2, so count is 1: a form
        // without parameters is passed over and one taking an int is tried.
        int count = top - first + 1;
        for (const Form& form : member.forms) {
            if (count >= form.minArity && (form.maxArity < 0 || count <= form.maxArity) &&
                form.check(L, first)) {
                return form.invoke(L, self, first);
            }
        }
        if (member.kind == MemberKind::Meta && member.name == "__eq") {
            lua_pushboolean(L, 0);  // values of different classes are never equal
            return 1;
        }
        throw InvalidArguments(*entry);
    });
}

// Asks for the declaring class rather than the object's own, because the getter or setter casts
// the void pointer to exactly that type. The message names the owner, the class the script used.
void* SelfFor(lua_State* L, const ClassInfo::Entry& entry, std::shared_ptr<void>& keep) {
    void* self = detail::ResolveObject(L, 1, *entry.declaring, keep);
    if (self == nullptr) {
        throw ScriptError("invalid object for " + entry.owner->name() + "." + entry.member->name);
    }
    return self;
}

// Expects `self` to be of the declaring class already, or nullptr for a static property. A setter
// returns false when the Lua value has the wrong type, and that becomes the error here.
void SetProperty(lua_State* L, const ClassInfo::Entry& entry, void* self, int index) {
    if (!entry.member->set) {
        throw ScriptError(entry.owner->name() + "." + entry.member->name + " is read-only");
    }
    if (!entry.member->set(L, self, index)) {
        throw ScriptError("invalid value for " + entry.owner->name() + "." + entry.member->name + "!");
    }
}

// __index of objects; upvalue 1: the class's member table (operations as closures, properties
// as light userdata entries).
int IndexInstance(lua_State* L) {
    // lua_rawget replaces the key on the top of the stack, so it works on a copy and the original
    // arguments keep their places.
    lua_pushvalue(L, 2);
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TLIGHTUSERDATA) {
        // The object is not examined here, so reading an operation from a destroyed object
        // succeeds and the error comes when the operation is called.
        return 1;  // an operation, or nil for an unknown name
    }
    const auto* entry = static_cast<const ClassInfo::Entry*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return Guarded(L, [L, entry]() -> int {
        std::shared_ptr<void> keep;
        void* self = SelfFor(L, *entry, keep);
        return entry->member->get(L, self);
    });
}

// Tells the cases apart by what the member table holds: nil is an unknown name, a function is an
// operation, and light userdata is a property that may have a setter.
int NewIndexInstance(lua_State* L) {
    lua_pushvalue(L, 2);
    int type = lua_rawget(L, lua_upvalueindex(1));
    const auto* entry =
        type == LUA_TLIGHTUSERDATA ? static_cast<const ClassInfo::Entry*>(lua_touserdata(L, -1)) : nullptr;
    lua_pop(L, 1);
    return Guarded(L, [L, entry, type]() -> int {
        if (entry == nullptr) {
            Box* box = TestBox(L, 1);
            std::string name = (box ? box->cls->name() : std::string("?")) + "." + KeyText(L, 2);
            throw ScriptError(name + (type == LUA_TFUNCTION ? " is read-only" : " does not exist"));
        }
        // Tested before the object is resolved, so a read-only property is reported as such even
        // on a destroyed object.
        if (!entry->member->set) {
            throw ScriptError(entry->owner->name() + "." + entry->member->name + " is read-only");
        }
        std::shared_ptr<void> keep;
        void* self = SelfFor(L, *entry, keep);
        SetProperty(L, *entry, self, 3);
        return 0;
    });
}

// __index and __newindex of class tables; upvalue 1: the static member table, upvalue 2: the class.
int IndexStatic(lua_State* L) {
    lua_pushvalue(L, 2);
    // Instance operations are found here too and come back as closures that take the object as
    // their first argument.
    if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TLIGHTUSERDATA) {
        return 1;
    }
    const auto* entry = static_cast<const ClassInfo::Entry*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (entry->member->kind != MemberKind::StaticProperty) {
        lua_pushnil(L);  // an instance property has no value on the class
        return 1;
    }
    return Guarded(L, [L, entry]() -> int { return entry->member->get(L, nullptr); });
}

int NewIndexStatic(lua_State* L) {
    lua_pushvalue(L, 2);
    int type = lua_rawget(L, lua_upvalueindex(1));
    // With the looked-up nil popped, the stack is table, key, value, just what lua_rawset expects.
    // The raw write avoids calling this metamethod again, and from then on Lua finds the key
    // directly and bypasses both metamethods.
    if (type == LUA_TNIL) {
        lua_pop(L, 1);
        lua_rawset(L, 1);  // the scripts' own addition to the class table
        return 0;
    }
    const auto* entry =
        type == LUA_TLIGHTUSERDATA ? static_cast<const ClassInfo::Entry*>(lua_touserdata(L, -1)) : nullptr;
    const auto* cls = static_cast<const ClassInfo*>(lua_touserdata(L, lua_upvalueindex(2)));
    lua_pop(L, 1);
    return Guarded(L, [L, entry, cls]() -> int {
        if (entry == nullptr) {
            throw ScriptError(cls->name() + "." + KeyText(L, 2) + " is read-only");
        }
        if (entry->member->kind != MemberKind::StaticProperty) {
            throw ScriptError(entry->owner->name() + "." + entry->member->name + " is an instance member");
        }
        SetProperty(L, *entry, nullptr, 3);
        return 0;
    });
}

// The __gc metamethod. Lua frees the userdata as plain memory, so the C++ parts must be destroyed
// by hand. The cleared `cls` makes a second call do nothing.
int CollectBox(lua_State* L) {
    auto* box = static_cast<Box*>(lua_touserdata(L, 1));
    if (box == nullptr || box->cls == nullptr) {
        return 0;
    }
    if (box->cls->storage() == Storage::Value) {
        box->cls->DestroyValue(box->object);
    }
    // Cleared after DestroyValue, which needs it, but before the pointers go: releasing `strong`
    // may run an object's destructor, and by then TestBox must already refuse this box.
    box->cls = nullptr;
    box->weak.~weak_ptr();
    box->strong.~shared_ptr();  // may end a script-owned object
    return 0;
}

// Reports destroyed objects instead of raising. The storage test comes first because a value box
// has an empty weak pointer, which would count as expired.
int BoxToString(lua_State* L) {
    Box* box = TestBox(L, 1);
    if (box == nullptr) {
        lua_pushliteral(L, "(collected object)");
    } else if (box->cls->storage() == Storage::Shared &&
               (box->weak.expired() || box->cls->IsDestroyed(box->object))) {
        lua_pushfstring(L, "%s: destroyed", box->cls->name().c_str());
    } else {
        lua_pushfstring(L, "%s: %p", box->cls->name().c_str(), box->object);
    }
    return 1;
}

// Identity, not content: same address and same control block. owner_before is false both ways only
// for pointers that share ownership, so a new object at a freed object's address is not equal to
// the old one. Separate value boxes have different addresses and compare unequal unless the class
// declares its own __eq.
int BoxEquals(lua_State* L) {
    Box* a = TestBox(L, 1);
    Box* b = TestBox(L, 2);
    bool same = a != nullptr && b != nullptr && a->object == b->object && !a->weak.owner_before(b->weak) &&
                !b->weak.owner_before(a->weak);
    lua_pushboolean(L, same ? 1 : 0);
    return 1;
}

int ClassToString(lua_State* L) {
    const auto* cls = static_cast<const ClassInfo*>(lua_touserdata(L, lua_upvalueindex(1)));
    lua_pushfstring(L, "class %s", cls->name().c_str());
    return 1;
}

// Pushes exactly one value. Its Lua type is what the index functions go by: a closure is an
// operation, light userdata a property. The entry's address is stored, so the entry lists must not
// change afterwards.
void PushEntry(lua_State* L, const ClassInfo::Entry& entry) {
    const MemberKind kind = entry.member->kind;
    lua_pushlightuserdata(L, const_cast<ClassInfo::Entry*>(&entry));
    if (kind == MemberKind::Method || kind == MemberKind::StaticMethod || kind == MemberKind::Meta) {
        lua_pushcclosure(L, DispatchOperation, 1);
    }
}

// Leaves the table from object address to userdata on the stack, creating it on first use in each
// Lua state. Its values are weak, so the cache does not keep handles alive, and Lua clears an
// entry before it finalizes the userdata.
void PushCache(lua_State* L) {
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kCacheKey) == LUA_TTABLE) {
        return;
    }
    lua_pop(L, 1);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kCacheKey);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ClassInfo::ClassInfo(std::string name, Storage storage, const std::type_info* type,
                     const std::type_info* baseType, void* (*upcast)(void*), std::size_t valueSize,
                     std::size_t valueAlign, void (*destroyValue)(void*), std::vector<MemberDef> members,
                     bool (*isDestroyed)(void*))
    : name_(std::move(name)),
      storage_(storage),
      type_(type),
      baseType_(baseType),
      upcast_(upcast),
      valueSize_(valueSize),
      valueAlign_(valueAlign),
      destroyValue_(destroyValue),
      members_(std::move(members)),
      isDestroyed_(isDestroyed) {
    std::unordered_set<std::string_view> names;
    for (const MemberDef& member : members_) {
        // Static and instance members share one set of names because both end up in the same class
        // table.
        if (!names.insert(member.name).second) {
            throw std::logic_error("script class " + name_ + " declares " + member.name +
                                   " twice; list the forms of one operation together");
        }
        bool isOperation = member.kind == MemberKind::Method || member.kind == MemberKind::StaticMethod ||
                           member.kind == MemberKind::Meta;
        // Operations need at least one form and properties need a getter; a missing setter is fine
        // and means read-only.
        if (isOperation ? member.forms.empty() : !member.get) {
            throw std::logic_error("script class " + name_ + " member " + member.name + " is incomplete");
        }
        if (storage_ == Storage::None &&
            (member.kind == MemberKind::Method || member.kind == MemberKind::Property ||
             member.kind == MemberKind::Meta)) {
            throw std::logic_error("static script class " + name_ + " cannot have instance member " +
                                   member.name);
        }
    }
}

// Follows the links that Resolve sets, so before that a class knows only itself.
bool ClassInfo::IsA(const ClassInfo& other) const noexcept {
    for (const ClassInfo* c = this; c != nullptr; c = c->base_) {
        if (c == &other) {
            return true;
        }
    }
    return false;
}

// Converts one level at a time, since a base part may lie at a different address than the whole
// object. With C derived from B and B from A, going from C to A calls C's function, then B's. A
// class without a base has no such function, so `ancestor` must be on the chain.
void* ClassInfo::UpcastTo(const ClassInfo& ancestor, void* object) const noexcept {
    for (const ClassInfo* c = this; c != &ancestor && c != nullptr; c = c->base_) {
        object = c->upcast_(object);
    }
    return object;
}

// Builds the entry lists once per process. Later installs into other Lua states reuse them, which
// keeps valid the entry addresses already stored in earlier states.
void ClassInfo::Resolve() const {
    if (resolved_) {
        return;
    }
    if (baseType_ != nullptr) {
        base_ = detail::FindClass(*baseType_);
        if (base_ == nullptr) {
            throw std::logic_error("install the base class " + Demangle(baseType_->name()) + " before " +
                                   name_);
        }
        base_->Resolve();
    }
    // A member of the same name is replaced in place, so an override takes over the inherited
    // position; new names go to the end.
    auto put = [](std::vector<Entry>& list, Entry entry) {
        for (Entry& existing : list) {
            if (existing.member->name == entry.member->name) {
                existing = entry;
                return;
            }
        }
        list.push_back(entry);
    };
    std::vector<Entry> instance;
    std::vector<Entry> statics;
    std::vector<Entry> metas;
    if (base_ != nullptr) {
        for (const Entry& e : base_->instanceEntries_) {
            // Inherited members keep their declaring class but change owner: a getter of Base
            // reached through Derived still receives a Base pointer, while its errors say
            // "Derived.name".
            put(instance, Entry{e.member, e.declaring, this});
        }
        for (const Entry& e : base_->staticEntries_) {
            put(statics, Entry{e.member, e.declaring, this});
        }
        for (const Entry& e : base_->metaEntries_) {
            put(metas, Entry{e.member, e.declaring, this});
        }
    }
    // Own members go in after the inherited ones, so that they override them.
    for (const MemberDef& member : members_) {
        bool isStatic = member.kind == MemberKind::StaticMethod || member.kind == MemberKind::StaticProperty;
        put(member.kind == MemberKind::Meta ? metas : (isStatic ? statics : instance),
            Entry{&member, this, this});
    }
    // Published only when complete: an exception further up leaves the class unresolved, and a
    // later install can try again.
    instanceEntries_ = std::move(instance);
    staticEntries_ = std::move(statics);
    metaEntries_ = std::move(metas);
    resolved_ = true;
}

void Install(lua_State* L, const ClassInfo& info) {
    if (info.type() != nullptr) {
        TypeMap()[std::type_index(*info.type())] = &info;
    }
    info.Resolve();
    // Resolve has only shown that the process knows the base. Another Lua state may have installed
    // it, so this one is checked separately.
    if (info.base() != nullptr && !Installed(L, *info.base())) {
        throw std::logic_error("install the base class " + info.base()->name() + " before " + info.name());
    }
    // At most five values are stacked at once: the static table, the class table, its metatable
    // and two upvalues.
    if (!lua_checkstack(L, 8)) {
        throw std::runtime_error("Failed to install script class " + info.name() + ": Lua stack exhausted");
    }
    int base = lua_gettop(L);
    void* key = const_cast<ClassInfo*>(&info);

    // Static member table: static members, and the instance ones so that `Class.Op(obj, ...)`
    // works and assignments to instance names on the class are refused.
    lua_newtable(L);
    int statics = lua_gettop(L);
    for (const auto* list : {&info.instanceEntries(), &info.staticEntries()}) {
        for (const ClassInfo::Entry& entry : *list) {
            PushEntry(L, entry);
            lua_setfield(L, statics, entry.member->name.c_str());
        }
    }

    if (info.storage() != Storage::None) {
        lua_newtable(L);
        int members = lua_gettop(L);
        for (const ClassInfo::Entry& entry : info.instanceEntries()) {
            lua_getfield(L, statics, entry.member->name.c_str());  // share the closures
            lua_setfield(L, members, entry.member->name.c_str());
        }
        lua_createtable(L, 0, 8);
        int meta = lua_gettop(L);
        lua_pushvalue(L, members);
        lua_pushcclosure(L, IndexInstance, 1);
        lua_setfield(L, meta, "__index");
        lua_pushvalue(L, members);
        lua_pushcclosure(L, NewIndexInstance, 1);
        lua_setfield(L, meta, "__newindex");
        // Lua registers an object for finalization when its metatable is set, and only if __gc is
        // present by then, so the field must be here before the first box gets this metatable.
        if (info.NeedsFinalizer()) {
            lua_pushcfunction(L, CollectBox);
            lua_setfield(L, meta, "__gc");
        }
        lua_pushcfunction(L, BoxToString);
        lua_setfield(L, meta, "__tostring");
        lua_pushcfunction(L, BoxEquals);
        lua_setfield(L, meta, "__eq");
        lua_pushstring(L, info.name().c_str());
        lua_setfield(L, meta, "__name");
        // Comes after the defaults, so a class's own __tostring or __eq replaces the general one.
        for (const ClassInfo::Entry& entry : info.metaEntries()) {
            PushEntry(L, entry);
            lua_setfield(L, meta, entry.member->name.c_str());
        }
        // Marks the metatable as ours; TestBox looks for this key before it trusts a userdata to
        // be a Box.
        lua_pushlightuserdata(L, key);
        lua_rawsetp(L, meta, &kClassKey);
        lua_pushvalue(L, meta);
        lua_rawsetp(L, LUA_REGISTRYINDEX, key);
        // Drops the member table and the metatable from the stack only; the registry and the
        // closures still hold them.
        lua_settop(L, statics);
    }

    lua_newtable(L);  // the class table, empty so that every access reaches the metamethods
    int classTable = lua_gettop(L);
    lua_createtable(L, 0, 4);
    lua_pushvalue(L, statics);
    lua_pushlightuserdata(L, key);
    lua_pushcclosure(L, IndexStatic, 2);
    lua_setfield(L, -2, "__index");
    lua_pushvalue(L, statics);
    lua_pushlightuserdata(L, key);
    lua_pushcclosure(L, NewIndexStatic, 2);
    lua_setfield(L, -2, "__newindex");
    lua_pushlightuserdata(L, key);
    lua_pushcclosure(L, ClassToString, 1);
    lua_setfield(L, -2, "__tostring");
    lua_pushlightuserdata(L, key);
    lua_rawsetp(L, -2, &kClassKey);
    lua_setmetatable(L, classTable);
    // Static classes have no metatable to register, so the class table takes its place and
    // Installed works for them as well.
    if (info.storage() == Storage::None) {
        lua_pushvalue(L, classTable);
        lua_rawsetp(L, LUA_REGISTRYINDEX, key);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushvalue(L, classTable);
    lua_setfield(L, -2, info.name().c_str());
    lua_settop(L, base);
}

void Install(State& state, const ClassInfo& info) {
    Install(state.Raw(), info);
}

bool IsInstalled(lua_State* L, const ClassInfo& info) {
    return Installed(L, info);
}

namespace detail {

// Answers for the whole process and says nothing about a particular Lua state.
const ClassInfo* FindClass(const std::type_info& type) noexcept {
    auto& map = TypeMap();
    auto it = map.find(std::type_index(type));
    return it == map.end() ? nullptr : it->second;
}

std::string ClassNameOf(const std::type_info& type) {
    const ClassInfo* info = FindClass(type);
    return info != nullptr ? info->name() : Demangle(type.name());
}

// For types that the C++ side must have installed; a missing one is a programming error, so it
// throws std::logic_error rather than ScriptError.
const ClassInfo& ClassOf(const std::type_info& type) {
    const ClassInfo* info = FindClass(type);
    if (info == nullptr) {
        throw std::logic_error("no script class is installed for " + Demangle(type.name()));
    }
    return *info;
}

const ClassInfo* ClassOfObject(lua_State* L, int index) {
    Box* box = TestBox(L, index);
    return box != nullptr ? box->cls : nullptr;
}

// Class tables carry the class key in their metatable, with the ClassInfo as its value.
// lua_getmetatable pushes nothing when there is none, so the early return leaves the stack
// balanced.
const ClassInfo* ClassOfTable(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TTABLE || !lua_getmetatable(L, index)) {
        return nullptr;
    }
    const ClassInfo* cls = nullptr;
    if (lua_rawgetp(L, -1, &kClassKey) == LUA_TLIGHTUSERDATA) {
        cls = static_cast<const ClassInfo*>(lua_touserdata(L, -1));
    }
    lua_pop(L, 2);
    return cls;
}

// A linear search over the types known to the process. Purely static classes have no type and are
// not found.
const ClassInfo* FindClassByName(std::string_view name) {
    for (const auto& [type, info] : TypeMap()) {
        if (info->name() == name) {
            return info;
        }
    }
    return nullptr;
}

// Does not lock the object, so a destroyed one still passes argument checks and then fails in
// ResolveObject with the precise message instead of "invalid arguments".
bool IsObjectOf(lua_State* L, int index, const ClassInfo& want) {
    Box* box = TestBox(L, index);
    return box != nullptr && box->cls->IsA(want);
}

// The upcast comes after LockBox, because IsDestroyed expects the box's own type and the object
// must be held while its pointer is converted.
void* ResolveObject(lua_State* L, int index, const ClassInfo& want, std::shared_ptr<void>& keep) {
    Box* box = TestBox(L, index);
    if (box == nullptr || !box->cls->IsA(want)) {
        return nullptr;
    }
    void* object = LockBox(*box, keep);
    return box->cls->UpcastTo(want, object);
}

// Leaves one userdata on the stack. The cache is searched by address, and a box found there is
// reused if it stands for the same object and class; otherwise a new one is made and cached.
void PushShared(lua_State* L, const ClassInfo& staticClass, std::shared_ptr<void> object,
                const std::type_info* dynamicType, void* completeObject, bool owned) {
    const ClassInfo* cls = &staticClass;
    void* pointer = object.get();
    if (dynamicType != nullptr && staticClass.type() != nullptr && *dynamicType != *staticClass.type()) {
        const ClassInfo* dynamic = FindClass(*dynamicType);
        // An object passed as Base that is really a Derived is boxed as Derived, with the address
        // of the complete object. If Derived is unknown, unrelated or not installed in this state,
        // the static class and its own pointer stay in use.
        if (dynamic != nullptr && dynamic->IsA(staticClass) && Installed(L, *dynamic)) {
            cls = dynamic;
            pointer = completeObject;
        }
    }
    if (cls->storage() != Storage::Shared) {
        throw std::logic_error("script class " + cls->name() + " holds values; push a copy");
    }
    // The peak is five slots: metatable, cache, cached value, and the two that TestBox pushes.
    if (!lua_checkstack(L, 5)) {
        throw std::runtime_error("Lua stack exhausted while pushing a " + cls->name());
    }
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, cls) != LUA_TTABLE) {
        lua_pop(L, 1);
        throw std::logic_error("script class " + cls->name() + " is not installed in this Lua environment");
    }
    PushCache(L);  // [meta, cache]
    // Shares ownership with `object` but points at `pointer`, so the box's references and its
    // address agree.
    std::shared_ptr<void> held(object, pointer);
    lua_rawgetp(L, -1, pointer);
    // The address alone is not enough: it may belong to a freed object whose handle a script still
    // holds. Comparing owners in both directions detects that.
    if (Box* box = TestBox(L, -1);
        box != nullptr && box->cls == cls && !box->weak.owner_before(held) && !held.owner_before(box->weak)) {
        // A handle first given out weakly becomes an owning one when the same object is later
        // pushed as owned; it is not turned back.
        if (owned && !box->strong) {
            box->strong = held;
        }
        // The box overwrites the metatable's slot, and popping two then leaves just the box.
        lua_copy(L, -1, -3);
        lua_pop(L, 2);
        return;
    }
    lua_pop(L, 1);
    void* memory = lua_newuserdatauv(L, sizeof(Box), 0);
    // Built before the metatable is attached, so CollectBox can never meet raw memory.
    new (memory) Box{cls, pointer, std::weak_ptr<void>(held), owned ? held : nullptr};
    lua_pushvalue(L, -3);
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    // Also replaces an outdated entry left under the same address.
    lua_rawsetp(L, -3, pointer);
    lua_copy(L, -1, -3);
    lua_pop(L, 2);
}

// Leaves the userdata on the stack without a metatable. The caller constructs the value in the
// returned storage and then calls FinishValueBox; if the constructor throws, no finalizer touches
// the unbuilt value.
void* NewValueBox(lua_State* L, const ClassInfo& cls) {
    if (cls.storage() != Storage::Value) {
        throw std::logic_error("script class " + cls.name() +
                               " holds shared objects; push a std::shared_ptr");
    }
    if (!Installed(L, cls)) {
        throw std::logic_error("script class " + cls.name() + " is not installed in this Lua environment");
    }
    if (!lua_checkstack(L, 3)) {
        throw std::runtime_error("Lua stack exhausted while pushing a " + cls.name());
    }
    // The extra alignment bytes leave room to shift the value. With size 16 and alignment 16, 32
    // bytes follow the box; if they start 8 past a boundary, the value moves up by 8 and ends at
    // byte 24.
    std::size_t size = sizeof(Box) + cls.valueAlign() + cls.valueSize();
    void* memory = lua_newuserdatauv(L, size, 0);
    void* storage = static_cast<char*>(memory) + sizeof(Box);
    std::size_t space = size - sizeof(Box);
    storage = std::align(cls.valueAlign(), cls.valueSize(), storage, space);
    // Both pointers stay empty, so a box whose class needs no finalizer has nothing to release.
    new (memory) Box{&cls, storage, {}, nullptr};
    return storage;
}

// Expects the userdata on top of the stack with its value already constructed, since from here on
// Lua may finalize it.
void FinishValueBox(lua_State* L, const ClassInfo& cls) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &cls);
    lua_setmetatable(L, -2);
}

bool ToIntegerArg(lua_State* L, int index, lua_Integer& out) noexcept {
    // Strings are refused even when they look like numbers, which keeps string and numeric forms
    // apart.
    if (lua_type(L, index) != LUA_TNUMBER) {
        return false;
    }
    if (lua_isinteger(L, index)) {
        out = lua_tointeger(L, index);
        return true;
    }
    // Rounds toward zero: 2.9 gives 2, -2.9 gives -2, and -0.5 gives 0, which then even fits an
    // unsigned parameter.
    lua_Number number = std::trunc(lua_tonumber(L, index));
    // The lower bound is allowed and the upper one is not: -2^63 is a valid lua_Integer, while
    // 2^63 is one too many. Casting a value outside this range would be undefined behavior.
    if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0) {
        return false;
    }
    out = static_cast<lua_Integer>(number);
    return true;
}

}  // namespace detail
// Gives an empty list when `first` lies beyond the last argument.
Values Arguments(lua_State* L, int first) {
    Values values;
    const int top = lua_gettop(L);
    for (int i = first; i <= top; ++i) {
        values.push_back(ToValue(L, i));
    }
    return values;
}

std::string ToText(lua_State* L, int index) {
    std::size_t size = 0;
    const char* text = luaL_tolstring(L, index, &size);
    // Copied before the pop, because Lua may collect the string once it is off the stack. The
    // explicit size preserves embedded zero bytes.
    std::string out(text, size);
    lua_pop(L, 1);
    return out;
}

}  // namespace moonport::lua::bind
