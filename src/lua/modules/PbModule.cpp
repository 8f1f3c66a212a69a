// The "pb" module: protocol-buffers messages as Lua tables over libprotobuf's descriptors and
// dynamic messages.
//
//   pb.load(bytes)           a serialized FileDescriptorSet; true, or false and the error. Files
//                            may come in any order; a failed load changes nothing.
//   pb.encode(type, table)   -> bytes; unknown types, unknown fields and mistyped values raise.
//   pb.decode(type, bytes)   -> table, or nil and the error for malformed bytes.
//   pb.clear()               forgets every loaded file.
//   pb.types()               iterator of full name (".pkg.Msg"), base name and "message"/"enum".
//   pb.type(name)            the same three values for one type, or nil.
//   pb.enum(type, v)         an enum value's number for its name, or its name for its number.
//   pb.option(name)          "enum_as_name" (default) / "enum_as_value", "use_default_values"
//                            (default) / "no_default_values".
//
// Type names may be written with or without the leading ".". Enums are encoded from numbers or
// names. Decoded tables hold every repeated and map field (empty tables included), the set
// message fields, and the scalar fields that are set or have no presence (their defaults).

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/BuildSettings.h"
#include "lua/LuaStack.h"
#include "lua/modules/Defaults.h"
#include "lua/modules/Modules.h"

namespace moonport::lua {
namespace {

namespace gpb = google::protobuf;
using gpb::FieldDescriptor;

// Joins the problems libprotobuf reports while a file is built, since one broken file can yield
// several. PbState::Add uses a fresh collector per file and returns the text as the load error.
class Collector : public gpb::DescriptorPool::ErrorCollector {
  public:
    void AddError(const std::string& filename, const std::string& element, const gpb::Message*, ErrorLocation,
                  const std::string& message) override {
        if (!text.empty()) {
            text += "; ";
        }
        text += filename + ": " + element + ": " + message;
    }
    std::string text;
};

// The loaded descriptors of one Lua state.
struct PbState {
    // The source from which pool and factory are rebuilt: a DescriptorPool cannot drop a file, so
    // Add starts over from these copies. File names in it are unique.
    std::vector<gpb::FileDescriptorProto> files;  // in build order
    // Null until the first successful load and again after Clear, together with factory; lookups
    // test the pool alone and rely on both being set together.
    std::unique_ptr<gpb::DescriptorPool> pool;
    std::unique_ptr<gpb::DynamicMessageFactory> factory;  // declared after pool: destroyed first
    bool enumAsName = true;
    bool defaultValues = true;
    int maxDepth = 64;

    // Rebuilds a fresh pool from the loaded files plus `set`; keeps the old one on failure.
    std::string Add(const gpb::FileDescriptorSet& set) {
        // The work up to the swap at the end is done on local copies, so an early return with an
        // error leaves files, pool and factory untouched. An empty result string means success.
        std::vector<gpb::FileDescriptorProto> pending = files;
        std::set<std::string> names;
        for (const auto& file : files) {
            names.insert(file.name());
        }
        const gpb::DescriptorPool* generated = gpb::DescriptorPool::generated_pool();
        for (const auto& file : set.file()) {
            if (generated->FindFileByName(file.name()) != nullptr) {
                continue;  // a well-known file already compiled into libprotobuf
            }
            // A name seen before, in an earlier load or earlier in this set, is accepted only with
            // identical serialized bytes, and the second copy is dropped. Keeping it would stall
            // the ordering below, which places each name once and would never reach
            // pending.size().
            if (names.count(file.name()) != 0) {
                auto same = std::find_if(pending.begin(), pending.end(),
                                         [&](const auto& f) { return f.name() == file.name(); });
                if (same->SerializeAsString() != file.SerializeAsString()) {
                    return "'" + file.name() + "' is already loaded with other content";
                }
                continue;
            }
            names.insert(file.name());
            pending.push_back(file);
        }

        // Dependencies first, whatever order the set came in.
        std::vector<gpb::FileDescriptorProto> ordered;
        // Repeated passes place the files whose imports are already placed or compiled in. If a
        // imports b, b imports c, and they come as a, b, c, the first pass places c, the second b
        // and the third a. Coming as c, b, a they need one pass, since placed grows during it.
        std::set<std::string> placed;
        while (ordered.size() < pending.size()) {
            bool progress = false;
            for (const auto& file : pending) {
                if (placed.count(file.name()) != 0) {
                    continue;
                }
                bool ready = true;
                for (const auto& dependency : file.dependency()) {
                    if (placed.count(dependency) == 0 && generated->FindFileByName(dependency) == nullptr) {
                        if (names.count(dependency) == 0) {
                            return "'" + file.name() + "' imports '" + dependency + "', which is not loaded";
                        }
                        ready = false;
                    }
                }
                if (ready) {
                    ordered.push_back(file);
                    placed.insert(file.name());
                    progress = true;
                }
            }
            // Each file left waits for another one left, or for itself; without this exit the
            // outer loop would never end.
            if (!progress) {
                return "the loaded files import each other in a cycle";
            }
        }

        // The generated pool is the underlay: names missing from the new pool are looked up there,
        // so imports of the files skipped above still resolve.
        auto built = std::make_unique<gpb::DescriptorPool>(generated);
        for (const auto& file : ordered) {
            Collector collector;
            // A file's imports must be in the pool before it is built, hence the ordering. On
            // failure the half-built pool dies with this scope.
            if (built->BuildFileCollectingErrors(file, &collector) == nullptr) {
                return collector.text.empty() ? "'" + file.name() + "' is invalid" : collector.text;
            }
        }
        // The old factory's prototypes refer to descriptors owned by the old pool, so it goes
        // before the assignment destroys that pool. Descriptors found earlier are dead from here
        // on, which is why the module functions look types up anew on each call.
        factory.reset();
        pool = std::move(built);
        factory = std::make_unique<gpb::DynamicMessageFactory>();
        files = std::move(ordered);
        return {};
    }

    // Drops factory before pool for the same reason as Add. The options and maxDepth survive; type
    // names are unknown until the next load.
    void Clear() {
        factory.reset();
        pool.reset();
        files.clear();
    }

    // libprotobuf looks up full names without a leading dot, while pb.types returns them with one.
    // A single dot is removed: ".pkg.Msg" becomes "pkg.Msg", and an empty name stays empty.
    static std::string Plain(std::string_view name) {
        if (!name.empty() && name.front() == '.') {
            name.remove_prefix(1);
        }
        return std::string(name);
    }

    // Never returns null, so Encode and Decode can go on to use factory, which exists whenever
    // pool does. Once a load has succeeded, types of the generated pool are found too, through the
    // underlay.
    const gpb::Descriptor* FindMessage(std::string_view name, const char* op) const {
        const gpb::Descriptor* type = pool ? pool->FindMessageTypeByName(Plain(name)) : nullptr;
        if (type == nullptr) {
            throw ScriptError(std::string("pb.") + op + ": unknown message type '" + std::string(name) + "'");
        }
        return type;
    }
};

// Meant for the functions OpenPb registers, whose first upvalue is the userdata holding the
// PbState pointer. In NextType the first upvalue is the list table, so it must not call this.
PbState& StateOf(lua_State* L) {
    return **static_cast<PbState**>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Fills a message from a Lua table.
class Encoder {
  public:
    Encoder(lua_State* L, PbState& state) : L_(L), state_(state) {}

    // Sets one field per table entry through SetSingle, FillRepeated or FillMap, which call back
    // here for sub-messages. Fields the table lacks stay unset. On a normal return the Lua stack
    // is at its entry height.
    void Fill(gpb::Message& message, int index, int depth) {
        index = lua_absindex(L_, index);
        const gpb::Descriptor* type = message.GetDescriptor();
        // The root is depth 1, so a limit of 2 admits a message and its direct children and
        // refuses grandchildren. This also ends the walk of a table that contains itself.
        if (depth > state_.maxDepth) {
            throw ScriptError("pb.encode: messages nested too deep at '" + type->full_name() + "'");
        }
        // Room for this level alone, since nested calls check again. FillMap needs the most, five
        // slots: field key and value, map key and value, and the key copy.
        if (!lua_checkstack(L_, 6)) {
            throw ScriptError("pb.encode: Lua stack exhausted");
        }
        const gpb::Reflection* reflection = message.GetReflection();
        lua_pushnil(L_);
        while (lua_next(L_, index) != 0) {
            // The type is tested before the key is read, because converting a number key to a
            // string in place would confuse lua_next.
            if (lua_type(L_, -2) != LUA_TSTRING) {
                throw ScriptError("pb.encode: '" + type->full_name() +
                                  "' has a field key that is not a string");
            }
            std::string name(ToStringView(L_, -2));
            const FieldDescriptor* field = type->FindFieldByName(name);
            if (field == nullptr) {
                throw ScriptError("pb.encode: '" + type->full_name() + "' has no field '" + name + "'");
            }
            // To libprotobuf a map is a repeated field of entry messages, so is_repeated() is true
            // for it as well and is_map() has to be asked first.
            if (field->is_map()) {
                FillMap(message, reflection, field, lua_gettop(L_), depth);
            } else if (field->is_repeated()) {
                FillRepeated(message, reflection, field, lua_gettop(L_), depth);
            } else {
                SetSingle(message, reflection, field, lua_gettop(L_), depth);
            }
            lua_pop(L_, 1);
        }
    }

  private:
    [[noreturn]] void Mistyped(const FieldDescriptor* field, const char* wanted, int index) {
        throw ScriptError("pb.encode: field '" + field->full_name() + "' expects " + wanted + ", got " +
                          luaL_typename(L_, index));
    }

    // Accepts Lua integers and floats with an exact integer value: 3.0 gives 3, while 3.5, NaN and
    // numbers outside the 64-bit range raise. The type test keeps out strings such as "3", which
    // lua_tointeger would convert.
    template <typename T>
    T Integer(const FieldDescriptor* field, int index) {
        if (lua_type(L_, index) != LUA_TNUMBER) {
            Mistyped(field, "an integer", index);
        }
        lua_Integer value = 0;
        if (lua_isinteger(L_, index)) {
            value = lua_tointeger(L_, index);
        } else {
            lua_Number number = lua_tonumber(L_, index);
            if (!lua_numbertointeger(number, &value) || static_cast<lua_Number>(value) != number) {
                throw ScriptError("pb.encode: field '" + field->full_name() + "' expects an integer, got " +
                                  std::to_string(number));
            }
        }
        // Both limits of a 32-bit type fit in lua_Integer, so the comparison is exact: a uint32
        // field takes 4294967295 but neither 4294967296 nor -1. For 64-bit types the test is
        // compiled out.
        if constexpr (sizeof(T) < sizeof(lua_Integer)) {
            if (value < static_cast<lua_Integer>(std::numeric_limits<T>::min()) ||
                value > static_cast<lua_Integer>(std::numeric_limits<T>::max())) {
                throw ScriptError("pb.encode: value " + std::to_string(value) +
                                  " is out of range for field '" + field->full_name() + "'");
            }
        }
        return static_cast<T>(value);  // 64-bit unsigned values travel as their bit pattern
    }

    double Number(const FieldDescriptor* field, int index) {
        if (lua_type(L_, index) != LUA_TNUMBER) {
            Mistyped(field, "a number", index);
        }
        return lua_tonumber(L_, index);
    }

    bool Boolean(const FieldDescriptor* field, int index) {
        if (lua_type(L_, index) != LUA_TBOOLEAN) {
            Mistyped(field, "a boolean", index);
        }
        return lua_toboolean(L_, index) != 0;
    }

    std::string Text(const FieldDescriptor* field, int index) {
        if (lua_type(L_, index) != LUA_TSTRING) {
            Mistyped(field, "a string", index);
        }
        return std::string(ToStringView(L_, index));
    }

    int EnumNumber(const FieldDescriptor* field, int index) {
        const gpb::EnumDescriptor* type = field->enum_type();
        if (lua_type(L_, index) == LUA_TSTRING) {
            std::string name(ToStringView(L_, index));
            const gpb::EnumValueDescriptor* value = type->FindValueByName(name);
            if (value == nullptr) {
                throw ScriptError("pb.encode: '" + type->full_name() + "' has no value '" + name + "'");
            }
            return value->number();
        }
        int number = Integer<std::int32_t>(field, index);
        // A proto3 enum is open and may carry numbers it does not define, so any int32 passes.
        // Elsewhere an undefined number is refused: with values 0 and 1, a 7 raises.
        bool open = type->file()->syntax() == gpb::FileDescriptor::SYNTAX_PROTO3;
        if (!open && type->FindValueByNumber(number) == nullptr) {
            throw ScriptError("pb.encode: '" + type->full_name() + "' has no value " +
                              std::to_string(number));
        }
        return number;
    }

    void CheckTable(const FieldDescriptor* field, int index) {
        if (lua_type(L_, index) != LUA_TTABLE) {
            Mistyped(field, "a table", index);
        }
    }

    // Converts by the field's C++ type and overwrites the field; FillMap also uses it for the key
    // and value of an entry. `depth` is that of the message `m`, and only a sub-message raises it
    // by one.
    void SetSingle(gpb::Message& m, const gpb::Reflection* r, const FieldDescriptor* f, int index,
                   int depth) {
        switch (f->cpp_type()) {
            case FieldDescriptor::CPPTYPE_INT32:
                return r->SetInt32(&m, f, Integer<std::int32_t>(f, index));
            case FieldDescriptor::CPPTYPE_INT64:
                return r->SetInt64(&m, f, Integer<std::int64_t>(f, index));
            case FieldDescriptor::CPPTYPE_UINT32:
                return r->SetUInt32(&m, f, Integer<std::uint32_t>(f, index));
            case FieldDescriptor::CPPTYPE_UINT64:
                // Read as signed, because Lua integers have no unsigned form: -1 is stored as
                // 18446744073709551615, and the Decoder turns it back into -1.
                return r->SetUInt64(&m, f, static_cast<std::uint64_t>(Integer<std::int64_t>(f, index)));
            case FieldDescriptor::CPPTYPE_DOUBLE:
                return r->SetDouble(&m, f, Number(f, index));
            case FieldDescriptor::CPPTYPE_FLOAT:
                return r->SetFloat(&m, f, static_cast<float>(Number(f, index)));
            case FieldDescriptor::CPPTYPE_BOOL:
                return r->SetBool(&m, f, Boolean(f, index));
            case FieldDescriptor::CPPTYPE_ENUM:
                return r->SetEnumValue(&m, f, EnumNumber(f, index));
            case FieldDescriptor::CPPTYPE_STRING:
                return r->SetString(&m, f, Text(f, index));
            case FieldDescriptor::CPPTYPE_MESSAGE:
                CheckTable(f, index);
                // MutableMessage creates the sub-message even when the table is empty, so {}
                // encodes as a present, empty message. The factory supplies its prototype and must
                // outlive it.
                return Fill(*r->MutableMessage(&m, f, state_.factory.get()), index, depth + 1);
        }
    }

    void AddOne(gpb::Message& m, const gpb::Reflection* r, const FieldDescriptor* f, int index, int depth) {
        switch (f->cpp_type()) {
            case FieldDescriptor::CPPTYPE_INT32:
                return r->AddInt32(&m, f, Integer<std::int32_t>(f, index));
            case FieldDescriptor::CPPTYPE_INT64:
                return r->AddInt64(&m, f, Integer<std::int64_t>(f, index));
            case FieldDescriptor::CPPTYPE_UINT32:
                return r->AddUInt32(&m, f, Integer<std::uint32_t>(f, index));
            case FieldDescriptor::CPPTYPE_UINT64:
                return r->AddUInt64(&m, f, static_cast<std::uint64_t>(Integer<std::int64_t>(f, index)));
            case FieldDescriptor::CPPTYPE_DOUBLE:
                return r->AddDouble(&m, f, Number(f, index));
            case FieldDescriptor::CPPTYPE_FLOAT:
                return r->AddFloat(&m, f, static_cast<float>(Number(f, index)));
            case FieldDescriptor::CPPTYPE_BOOL:
                return r->AddBool(&m, f, Boolean(f, index));
            case FieldDescriptor::CPPTYPE_ENUM:
                return r->AddEnumValue(&m, f, EnumNumber(f, index));
            case FieldDescriptor::CPPTYPE_STRING:
                return r->AddString(&m, f, Text(f, index));
            case FieldDescriptor::CPPTYPE_MESSAGE:
                CheckTable(f, index);
                return Fill(*r->AddMessage(&m, f, state_.factory.get()), index, depth + 1);
        }
    }

    // Reads elements 1 to the raw length, without metamethods; other keys are not looked at. A nil
    // inside that range raises in AddOne's type checks, since a repeated field cannot hold a gap.
    void FillRepeated(gpb::Message& m, const gpb::Reflection* r, const FieldDescriptor* f, int index,
                      int depth) {
        CheckTable(f, index);
        auto count = static_cast<lua_Integer>(lua_rawlen(L_, index));
        for (lua_Integer i = 1; i <= count; ++i) {
            lua_rawgeti(L_, index, i);
            AddOne(m, r, f, lua_gettop(L_), depth);
            lua_pop(L_, 1);
        }
    }

    // Each pair becomes one entry message. Keys are checked as strictly as values: for a map with
    // string keys the list {"a"} raises, as its key is the number 1.
    void FillMap(gpb::Message& m, const gpb::Reflection* r, const FieldDescriptor* f, int index, int depth) {
        CheckTable(f, index);
        const gpb::Descriptor* entryType = f->message_type();
        const FieldDescriptor* keyField = entryType->map_key();
        const FieldDescriptor* valueField = entryType->map_value();
        lua_pushnil(L_);
        while (lua_next(L_, index) != 0) {
            gpb::Message* entry = r->AddMessage(&m, f, state_.factory.get());
            const gpb::Reflection* er = entry->GetReflection();
            lua_pushvalue(L_, -2);  // a copy, so that reading the key can never disturb lua_next
            // The entry is not counted as a nesting level: a message value in a map ends up at
            // depth + 1, as in a plain field.
            SetSingle(*entry, er, keyField, lua_gettop(L_), depth);
            lua_pop(L_, 1);
            SetSingle(*entry, er, valueField, lua_gettop(L_), depth);
            lua_pop(L_, 1);
        }
    }

    lua_State* L_;
    PbState& state_;
};

// Pushes a message as a Lua table.
class Decoder {
  public:
    Decoder(lua_State* L, PbState& state) : L_(L), state_(state) {}

    // Leaves one new table on the stack. It walks the fields of the type, not the input, so
    // unknown fields in the bytes do not show up. Sub-messages come back here through PushSingle
    // or PushRepeated.
    void Push(const gpb::Message& message, int depth) {
        const gpb::Descriptor* type = message.GetDescriptor();
        if (depth > state_.maxDepth) {
            throw ScriptError("pb.decode: messages nested too deep at '" + type->full_name() + "'");
        }
        if (!lua_checkstack(L_, 6)) {
            throw ScriptError("pb.decode: Lua stack exhausted");
        }
        const gpb::Reflection* r = message.GetReflection();
        lua_createtable(L_, 0, type->field_count());
        for (int i = 0; i < type->field_count(); ++i) {
            const FieldDescriptor* f = type->field(i);
            if (f->is_map()) {
                int size = r->FieldSize(message, f);
                lua_createtable(L_, 0, size);
                const FieldDescriptor* keyField = f->message_type()->map_key();
                const FieldDescriptor* valueField = f->message_type()->map_value();
                for (int k = 0; k < size; ++k) {
                    const gpb::Message& entry = r->GetRepeatedMessage(message, f, k);
                    // Presence is not tested: an entry that came without a key or value yields the
                    // field's default, such as 0. Keys are integers, booleans or strings, so never
                    // the nil or NaN that lua_rawset rejects.
                    PushSingle(entry, entry.GetReflection(), keyField, depth);
                    PushSingle(entry, entry.GetReflection(), valueField, depth);
                    lua_rawset(L_, -3);
                }
            } else if (f->is_repeated()) {
                int size = r->FieldSize(message, f);
                lua_createtable(L_, size, 0);
                for (int k = 0; k < size; ++k) {
                    PushRepeated(message, r, f, k, depth);
                    lua_rawseti(L_, -2, k + 1);
                }
            } else if (r->HasField(message, f) || (state_.defaultValues && !f->has_presence() &&
                                                   f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE)) {
                // HasField is false for a proto3 int32 of 0 without presence, so it gets here only
                // through defaultValues; with "no_default_values" its key is absent. An unset
                // field with presence is left out either way.
                PushSingle(message, r, f, depth);
            } else {
                // Nothing was pushed for this field, so lua_setfield below must be skipped; it
                // would take the message table itself as the value.
                continue;
            }
            lua_setfield(L_, -2, f->name().c_str());
        }
    }

  private:
    // A number the enum does not define is pushed as it is, even with enumAsName, so a value from
    // a newer schema still reaches the script.
    void PushEnum(const FieldDescriptor* f, int number) {
        const gpb::EnumValueDescriptor* value = f->enum_type()->FindValueByNumber(number);
        if (state_.enumAsName && value != nullptr) {
            lua_pushlstring(L_, value->name().data(), value->name().size());
        } else {
            lua_pushinteger(L_, number);
        }
    }

    void PushText(const std::string& text) { lua_pushlstring(L_, text.data(), text.size()); }

    // Pushes one value for a singular field, or for the key or value of a map entry. It does not
    // test presence, so the caller decides whether a default may appear.
    void PushSingle(const gpb::Message& m, const gpb::Reflection* r, const FieldDescriptor* f, int depth) {
        switch (f->cpp_type()) {
            case FieldDescriptor::CPPTYPE_INT32:
                return lua_pushinteger(L_, r->GetInt32(m, f));
            case FieldDescriptor::CPPTYPE_INT64:
                return lua_pushinteger(L_, r->GetInt64(m, f));
            case FieldDescriptor::CPPTYPE_UINT32:
                return lua_pushinteger(L_, r->GetUInt32(m, f));
            case FieldDescriptor::CPPTYPE_UINT64:
                return lua_pushinteger(L_, static_cast<lua_Integer>(r->GetUInt64(m, f)));
            case FieldDescriptor::CPPTYPE_DOUBLE:
                return lua_pushnumber(L_, r->GetDouble(m, f));
            case FieldDescriptor::CPPTYPE_FLOAT:
                return lua_pushnumber(L_, r->GetFloat(m, f));
            case FieldDescriptor::CPPTYPE_BOOL:
                return lua_pushboolean(L_, r->GetBool(m, f) ? 1 : 0);
            case FieldDescriptor::CPPTYPE_ENUM:
                return PushEnum(f, r->GetEnumValue(m, f));
            case FieldDescriptor::CPPTYPE_STRING:
                return PushText(r->GetString(m, f));
            case FieldDescriptor::CPPTYPE_MESSAGE:
                return Push(r->GetMessage(m, f, state_.factory.get()), depth + 1);
        }
    }

    void PushRepeated(const gpb::Message& m, const gpb::Reflection* r, const FieldDescriptor* f, int k,
                      int depth) {
        switch (f->cpp_type()) {
            case FieldDescriptor::CPPTYPE_INT32:
                return lua_pushinteger(L_, r->GetRepeatedInt32(m, f, k));
            case FieldDescriptor::CPPTYPE_INT64:
                return lua_pushinteger(L_, r->GetRepeatedInt64(m, f, k));
            case FieldDescriptor::CPPTYPE_UINT32:
                return lua_pushinteger(L_, r->GetRepeatedUInt32(m, f, k));
            case FieldDescriptor::CPPTYPE_UINT64:
                return lua_pushinteger(L_, static_cast<lua_Integer>(r->GetRepeatedUInt64(m, f, k)));
            case FieldDescriptor::CPPTYPE_DOUBLE:
                return lua_pushnumber(L_, r->GetRepeatedDouble(m, f, k));
            case FieldDescriptor::CPPTYPE_FLOAT:
                return lua_pushnumber(L_, r->GetRepeatedFloat(m, f, k));
            case FieldDescriptor::CPPTYPE_BOOL:
                return lua_pushboolean(L_, r->GetRepeatedBool(m, f, k) ? 1 : 0);
            case FieldDescriptor::CPPTYPE_ENUM:
                return PushEnum(f, r->GetRepeatedEnumValue(m, f, k));
            case FieldDescriptor::CPPTYPE_STRING:
                return PushText(r->GetRepeatedString(m, f, k));
            case FieldDescriptor::CPPTYPE_MESSAGE:
                return Push(r->GetRepeatedMessage(m, f, k), depth + 1);
        }
    }

    lua_State* L_;
    PbState& state_;
};

// Bad bytes and refused files return false and a message, while a missing argument raises.
// Arguments are read before Guarded, when no C++ object needs cleanup, since a Lua error may leave
// by longjmp and skip destructors.
int Load(lua_State* L) {
    std::size_t size = 0;
    const char* data = luaL_checklstring(L, 1, &size);
    PbState& state = StateOf(L);
    return Guarded(L, [L, data, size, &state]() -> int {
        gpb::FileDescriptorSet set;
        std::string error;
        // ParseFromArray takes an int, so the size is checked before the cast. An empty string
        // parses as a set without files.
        if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
            !set.ParseFromArray(data, static_cast<int>(size))) {
            error = "pb.load: the bytes are not a FileDescriptorSet";
        } else if (std::string problem = state.Add(set); !problem.empty()) {
            error = "pb.load: " + problem;
        }
        if (!error.empty()) {
            lua_pushboolean(L, 0);
            lua_pushlstring(L, error.data(), error.size());
            return 2;
        }
        lua_pushboolean(L, 1);
        return 1;
    });
}

int Encode(lua_State* L) {
    std::size_t nameSize = 0;
    const char* name = luaL_checklstring(L, 1, &nameSize);
    luaL_checktype(L, 2, LUA_TTABLE);
    PbState& state = StateOf(L);
    return Guarded(L, [L, name, nameSize, &state]() -> int {
        const gpb::Descriptor* type = state.FindMessage(std::string_view(name, nameSize), "encode");
        // The message belongs to this call but its prototype to the factory, so it has to be gone
        // before a load or clear replaces that factory.
        std::unique_ptr<gpb::Message> message(state.factory->GetPrototype(type)->New());
        Encoder(L, state).Fill(*message, 2, 1);
        // Fill sees just what the table holds, so missing proto2 required fields are found here,
        // those of sub-messages included. The partial serializer below does not repeat the check.
        if (!message->IsInitialized()) {
            throw ScriptError("pb.encode: '" + type->full_name() +
                              "' misses required fields: " + message->InitializationErrorString());
        }
        std::string bytes;
        message->SerializePartialToString(&bytes);
        lua_pushlstring(L, bytes.data(), bytes.size());
        return 1;
    });
}

// An absent or nil second argument counts as empty bytes and decodes like an empty message.
// Malformed bytes return nil and a message, but an unknown type or nesting beyond maxDepth raises.
int Decode(lua_State* L) {
    std::size_t nameSize = 0;
    const char* name = luaL_checklstring(L, 1, &nameSize);
    std::size_t size = 0;
    const char* data = lua_isnoneornil(L, 2) ? "" : luaL_checklstring(L, 2, &size);
    PbState& state = StateOf(L);
    return Guarded(L, [L, name, nameSize, data, size, &state]() -> int {
        const gpb::Descriptor* type = state.FindMessage(std::string_view(name, nameSize), "decode");
        std::unique_ptr<gpb::Message> message(state.factory->GetPrototype(type)->New());
        // The partial parser accepts a message that lacks required fields; they are then missing
        // from the table like other unset fields.
        if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
            !message->ParsePartialFromArray(data, static_cast<int>(size))) {
            lua_pushnil(L);
            std::string error = "pb.decode: the bytes are not a valid '" + type->full_name() + "'";
            lua_pushlstring(L, error.data(), error.size());
            return 2;
        }
        Decoder(L, state).Push(*message, 1);
        return 1;
    });
}

int Clear(lua_State* L) {
    StateOf(L).Clear();
    return 0;
}

struct TypeRecord {
    std::string fullName;
    std::string name;
    const char* kind;
};

// Appends the message itself, then its nested messages depth first, then its own enums:
// .pkg.Outer, .pkg.Outer.Inner, .pkg.Outer.Color for a message Inner and an enum Color inside
// Outer.
void Collect(const gpb::Descriptor* type, std::vector<TypeRecord>& out) {
    out.push_back({"." + type->full_name(), type->name(), "message"});
    for (int i = 0; i < type->nested_type_count(); ++i) {
        // libprotobuf makes a nested entry type for each map field; the schema does not spell it
        // out, so it is not listed.
        if (!type->nested_type(i)->options().map_entry()) {
            Collect(type->nested_type(i), out);
        }
    }
    for (int i = 0; i < type->enum_type_count(); ++i) {
        out.push_back({"." + type->enum_type(i)->full_name(), type->enum_type(i)->name(), "enum"});
    }
}

// Upvalue 1 is the list built by Types, upvalue 2 the number of the last record returned, so each
// iterator has its own position. Past the end the raw read yields nil, and returning nothing ends
// the script's for loop.
int NextType(lua_State* L) {
    lua_Integer next = lua_tointeger(L, lua_upvalueindex(2)) + 1;
    if (lua_rawgeti(L, lua_upvalueindex(1), next) != LUA_TTABLE) {
        return 0;
    }
    lua_pushinteger(L, next);
    lua_replace(L, lua_upvalueindex(2));
    int entry = lua_gettop(L);
    for (int k = 1; k <= 3; ++k) {
        lua_rawgeti(L, entry, k);
    }
    return 3;
}

// Copies the names into a Lua list, so an iterator keeps working after pb.clear. Types known only
// through the generated pool are not listed, though pb.type finds them.
int Types(lua_State* L) {
    PbState& state = StateOf(L);
    int results = Guarded(L, [L, &state]() -> int {
        std::vector<TypeRecord> records;
        // With no loaded file this loop does not run, so a null pool is not touched and the
        // iterator ends at once.
        for (const auto& file : state.files) {
            const gpb::FileDescriptor* descriptor = state.pool->FindFileByName(file.name());
            for (int i = 0; descriptor != nullptr && i < descriptor->message_type_count(); ++i) {
                Collect(descriptor->message_type(i), records);
            }
            for (int i = 0; descriptor != nullptr && i < descriptor->enum_type_count(); ++i) {
                const gpb::EnumDescriptor* e = descriptor->enum_type(i);
                records.push_back({"." + e->full_name(), e->name(), "enum"});
            }
        }
        lua_createtable(L, static_cast<int>(records.size()), 0);
        for (std::size_t i = 0; i < records.size(); ++i) {
            lua_createtable(L, 3, 0);
            lua_pushlstring(L, records[i].fullName.data(), records[i].fullName.size());
            lua_rawseti(L, -2, 1);
            lua_pushlstring(L, records[i].name.data(), records[i].name.size());
            lua_rawseti(L, -2, 2);
            lua_pushstring(L, records[i].kind);
            lua_rawseti(L, -2, 3);
            lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
        }
        return 1;
    });
    (void)results;
    // The list is on top of the stack and the counter goes above it, which gives the upvalue order
    // NextType expects.
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, NextType, 2);
    return 1;
}

int TypeInfo(lua_State* L) {
    std::size_t size = 0;
    const char* name = luaL_checklstring(L, 1, &size);
    PbState& state = StateOf(L);
    return Guarded(L, [L, name, size, &state]() -> int {
        std::string plain = PbState::Plain(std::string_view(name, size));
        std::string full;
        std::string base;
        const char* kind = nullptr;
        if (!state.pool) {
            lua_pushnil(L);
            return 1;
        }
        if (const gpb::Descriptor* m = state.pool->FindMessageTypeByName(plain)) {
            full = m->full_name(), base = m->name(), kind = "message";
        } else if (const gpb::EnumDescriptor* e = state.pool->FindEnumTypeByName(plain)) {
            full = e->full_name(), base = e->name(), kind = "enum";
        } else {
            lua_pushnil(L);
            return 1;
        }
        full = "." + full;
        lua_pushlstring(L, full.data(), full.size());
        lua_pushlstring(L, base.data(), base.size());
        lua_pushstring(L, kind);
        return 3;
    });
}

// An unknown enum type raises, but an unknown name or number within a known one gives nil. The Lua
// type picks the direction, so the string "1" is looked up as a name.
int EnumValue(lua_State* L) {
    std::size_t size = 0;
    const char* name = luaL_checklstring(L, 1, &size);
    luaL_checkany(L, 2);
    PbState& state = StateOf(L);
    return Guarded(L, [L, name, size, &state]() -> int {
        const gpb::EnumDescriptor* type =
            state.pool ? state.pool->FindEnumTypeByName(PbState::Plain(std::string_view(name, size)))
                       : nullptr;
        if (type == nullptr) {
            throw ScriptError("pb.enum: unknown enum type '" + std::string(name, size) + "'");
        }
        if (lua_type(L, 2) == LUA_TSTRING) {
            const gpb::EnumValueDescriptor* value = type->FindValueByName(std::string(ToStringView(L, 2)));
            if (value == nullptr) {
                lua_pushnil(L);
            } else {
                lua_pushinteger(L, value->number());
            }
            return 1;
        }
        // A float, even 1.0, is not an integer to lua_isinteger and gives nil. If several names
        // share a number, the first one defined is returned.
        const gpb::EnumValueDescriptor* value =
            lua_isinteger(L, 2) ? type->FindValueByNumber(static_cast<int>(lua_tointeger(L, 2))) : nullptr;
        if (value == nullptr) {
            lua_pushnil(L);
        } else {
            lua_pushlstring(L, value->name().data(), value->name().size());
        }
        return 1;
    });
}

// The flags affect later decodes; encoding takes enum names and numbers regardless. An unknown
// option raises and changes neither flag.
int Option(lua_State* L) {
    std::string_view name = luaL_checkstring(L, 1);
    PbState& state = StateOf(L);
    if (name == "enum_as_name") {
        state.enumAsName = true;
    } else if (name == "enum_as_value") {
        state.enumAsName = false;
    } else if (name == "use_default_values") {
        state.defaultValues = true;
    } else if (name == "no_default_values") {
        state.defaultValues = false;
    } else {
        return luaL_error(L, "pb.option: unknown option '%s'", name.data());
    }
    return 0;
}

// The __gc handler, and the one place that deletes the PbState. The slot is null if OpenPb failed
// before filling it, and deleting null does nothing.
int CollectState(lua_State* L) {
    auto** slot = static_cast<PbState**>(lua_touserdata(L, 1));
    delete *slot;
    *slot = nullptr;
    return 0;
}

}  // namespace

// The PbState hangs on a userdata that each module function holds as an upvalue, so it lives as
// long as any of them is reachable. Each opening creates its own.
int OpenPb(lua_State* L) {
    auto** slot = static_cast<PbState**>(lua_newuserdatauv(L, sizeof(PbState*), 0));
    *slot = nullptr;
    // __gc goes into the metatable before lua_setmetatable, because Lua marks an object for
    // finalization only if the field is there at that time. This precedes the allocation below, so
    // a stored PbState already has its finalizer.
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, CollectState);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    int holder = lua_gettop(L);
    Guarded(L, [slot]() -> int {
        auto state = std::make_unique<PbState>();
        // A setting of 0 or less becomes 1, which still admits a root message, and 50000 becomes
        // 10000; the result fits in an int.
        state->maxDepth = static_cast<int>(std::clamp<long long>(
            engine::BuildSettings::GetInt(defaults::kPbMaxDepthSetting, defaults::kPbMaxDepth), 1, 10000));
        *slot = state.release();
        return 0;
    });
    const luaL_Reg functions[] = {{"load", Load},      {"encode", Encode}, {"decode", Decode},
                                  {"clear", Clear},    {"types", Types},   {"type", TypeInfo},
                                  {"enum", EnumValue}, {"option", Option}, {nullptr, nullptr}};
    lua_newtable(L);
    lua_pushvalue(L, holder);
    // Pops the holder copy after giving each function a reference to it, which leaves the module
    // table on top as the result.
    luaL_setfuncs(L, functions, 1);
    return 1;
}

}  // namespace moonport::lua
