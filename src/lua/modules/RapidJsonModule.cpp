// The "rapidjson" module: encode/decode between Lua values and JSON text over RapidJSON.
//
// Tables are arrays when their keys are exactly 1..n, objects otherwise; an empty table is an
// object unless the option empty_table_as_array is set. rapidjson.object(t)/array(t) fix the kind
// through a metatable field __jsontype, and decoded tables carry the same marks so that they
// encode back as they came. JSON null is the light userdata rapidjson.null. Lua integers stay
// integers, floats stay floats (1.0 is written "1.0").

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/BuildSettings.h"
#include "lua/LuaStack.h"
#include "lua/modules/Defaults.h"
#include "lua/modules/Modules.h"

namespace moonport::lua {
namespace {

// Only the addresses of these three constants matter: the first marks JSON null, the other two are
// the registry keys of the marker metatables. Their values are never read.
const char kNull = 0;
const char kObjectMeta = 0;
const char kArrayMeta = 0;

// The cast only satisfies the void* that light userdata takes; nothing writes through the pointer.
void* NullSentinel() {
    return const_cast<char*>(&kNull);
}

struct EncodeOptions {
    bool pretty = false;
    bool sortKeys = false;
    bool emptyAsArray = false;
    // ReadOptions always fills this in. Left at 0 it would refuse even a flat table, since the
    // outermost table counts as depth 1.
    int maxDepth = 0;
};

// Reads the limit that OpenRapidJson binds as an upvalue, so it works only while one of the
// module's registered functions is the running C function.
int MaxDepth(lua_State* L) {
    return static_cast<int>(lua_tointeger(L, lua_upvalueindex(1)));
}

// May raise Lua errors: call before any C++ object lives in the frame.
EncodeOptions ReadOptions(lua_State* L, int index) {
    EncodeOptions options;
    options.maxDepth = MaxDepth(L);
    // The index must be positive: the field values pushed below would shift a relative one. An
    // absent option reads as nil and so counts as false.
    if (lua_isnoneornil(L, index)) {
        return options;
    }
    luaL_checktype(L, index, LUA_TTABLE);
    lua_getfield(L, index, "pretty");
    options.pretty = lua_toboolean(L, -1) != 0;
    lua_getfield(L, index, "sort_keys");
    options.sortKeys = lua_toboolean(L, -1) != 0;
    lua_getfield(L, index, "empty_table_as_array");
    options.emptyAsArray = lua_toboolean(L, -1) != 0;
    lua_pop(L, 3);
    return options;
}

enum class Marked { None, Object, Array };

// An unknown __jsontype text gives None, which leaves the choice to the table's keys.
Marked MarkOf(lua_State* L, int index) {
    Marked mark = Marked::None;
    // luaL_getmetafield pushes nothing when the field is missing, so the pop belongs inside this
    // branch. The view points into the Lua string and has to be compared before that pop.
    if (luaL_getmetafield(L, index, "__jsontype") != LUA_TNIL) {
        std::string_view kind = ToStringView(L, -1);
        mark = kind == "array" ? Marked::Array : kind == "object" ? Marked::Object : Marked::None;
        lua_pop(L, 1);
    }
    return mark;
}

// Integer key 1 gives "1" and float key 1.5 gives "1.5". The key on the stack is only read, never
// converted in place, so a running lua_next can go on from it.
std::string NumberKeyText(lua_State* L, int index) {
    if (lua_isinteger(L, index)) {
        return std::to_string(lua_tointeger(L, index));
    }
    char text[64];
    lua_number2str(text, sizeof text, lua_tonumber(L, index));
    return text;
}

// A template because RapidJSON's Writer and PrettyWriter have no virtual methods: calls through a
// common base would lose the indentation. The writer and the options are held by reference and
// must outlive the encoder. On success Encode leaves the Lua stack as it found it; a throw leaves
// values on the stack and half-written text in the writer.
template <typename Writer>
class Encoder {
  public:
    Encoder(lua_State* L, Writer& writer, const EncodeOptions& options)
        : L_(L), w_(writer), options_(options) {}

    void Encode(int index, int depth) {
        // Callers pass -1, and a table's traversal pushes more values, so the index is made
        // absolute first.
        index = lua_absindex(L_, index);
        switch (lua_type(L_, index)) {
            case LUA_TNIL:
                w_.Null();
                return;
            case LUA_TBOOLEAN:
                w_.Bool(lua_toboolean(L_, index) != 0);
                return;
            case LUA_TNUMBER:
                if (lua_isinteger(L_, index)) {
                    w_.Int64(static_cast<int64_t>(lua_tointeger(L_, index)));
                } else {
                    double number = lua_tonumber(L_, index);
                    // JSON has no such numbers. RapidJSON's writer would refuse them through its
                    // return value, which is not looked at here, so they are stopped beforehand.
                    if (!std::isfinite(number)) {
                        throw ScriptError("rapidjson.encode: cannot encode NaN or infinity");
                    }
                    w_.Double(number);
                }
                return;
            case LUA_TSTRING: {
                std::string_view text = ToStringView(L_, index);
                // The length is passed along, so a NUL byte inside the string does not cut it
                // short.
                w_.String(text.data(), static_cast<rapidjson::SizeType>(text.size()), true);
                return;
            }
            case LUA_TLIGHTUSERDATA:
                // Just this one address means null; other light userdata fall through to the error
                // at the end.
                if (lua_touserdata(L_, index) == NullSentinel()) {
                    w_.Null();
                    return;
                }
                break;
            case LUA_TTABLE:
                EncodeTable(index, depth + 1);
                return;
            default:
                break;
        }
        throw ScriptError(std::string("rapidjson.encode: cannot encode a ") + luaL_typename(L_, index) +
                          " value");
    }

  private:
    void EncodeTable(int index, int depth) {
        // This is also what ends the recursion for a table that contains itself. With a limit of
        // 1, {1} is written and {{1}} is refused.
        if (depth > options_.maxDepth) {
            throw ScriptError("rapidjson.encode: tables nested too deep (or a table contains itself)");
        }
        // Keys and values of the enclosing tables stay on the stack while an inner one is encoded,
        // so each level reserves its own slots. lua_checkstack reports failure by its result,
        // whereas luaL_checkstack would raise a Lua error across live C++ objects.
        if (!lua_checkstack(L_, 6)) {
            throw ScriptError("rapidjson.encode: Lua stack exhausted");
        }
        Marked mark = MarkOf(L_, index);
        bool asArray = mark == Marked::Array;
        // An explicit mark wins and saves the scan over the keys.
        if (mark == Marked::None) {
            asArray = IsSequence(index);
        }
        if (asArray) {
            EncodeArray(index, depth);
        } else {
            EncodeObject(index, depth);
        }
    }

    // Keys exactly 1..n (an empty table only when empty_table_as_array is set).
    bool IsSequence(int index) {
        // Keys in a table are distinct, so n integer keys of at least 1 whose largest is n must be
        // exactly 1..n. Keys 1, 2, 4 give count 3 and max 4, hence an object.
        lua_Integer count = 0;
        lua_Integer max = 0;
        lua_pushnil(L_);
        while (lua_next(L_, index) != 0) {
            // Drops the value and keeps the key, which the next lua_next call needs.
            lua_pop(L_, 1);
            if (!lua_isinteger(L_, -1) || lua_tointeger(L_, -1) < 1) {
                // Leaving the loop early means lua_next will not consume the key, so it is popped
                // here.
                lua_pop(L_, 1);
                return false;
            }
            max = std::max(max, lua_tointeger(L_, -1));
            ++count;
        }
        return count == 0 ? options_.emptyAsArray : count == max;
    }

    void EncodeArray(int index, int depth) {
        w_.StartArray();
        // Raw length and raw reads bypass __len and __index. A nil met within the length, possible
        // in a table marked as an array, is written as null.
        auto count = static_cast<lua_Integer>(lua_rawlen(L_, index));
        for (lua_Integer i = 1; i <= count; ++i) {
            lua_rawgeti(L_, index, i);
            Encode(-1, depth);
            lua_pop(L_, 1);
        }
        w_.EndArray();
    }

    std::string KeyText(int keyIndex) {
        switch (lua_type(L_, keyIndex)) {
            case LUA_TSTRING:
                return std::string(ToStringView(L_, keyIndex));
            case LUA_TNUMBER:
                return NumberKeyText(L_, keyIndex);  // never lua_tolstring: it would change the key
            default:
                throw ScriptError(std::string("rapidjson.encode: cannot use a ") +
                                  luaL_typename(L_, keyIndex) + " as an object key");
        }
    }

    void EncodeObject(int index, int depth) {
        w_.StartObject();
        if (!options_.sortKeys) {
            // Members come out in lua_next order, which Lua leaves unspecified; sort_keys is the
            // way to get a repeatable order.
            lua_pushnil(L_);
            while (lua_next(L_, index) != 0) {
                std::string key = KeyText(-2);
                w_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()), true);
                Encode(-1, depth);
                lua_pop(L_, 1);
            }
        } else {
            // The text alone cannot find the value again: "1" may stand for the integer 1 or the
            // string "1", and one table can hold both. So the kind and the numeric key are kept
            // beside it.
            enum class Kind { String, Integer, Float };
            struct Key {
                std::string text;
                Kind kind;
                lua_Integer integer;
                lua_Number number;
            };
            std::vector<Key> keys;
            lua_pushnil(L_);
            while (lua_next(L_, index) != 0) {
                // Only keys are collected; the values are fetched again after sorting.
                lua_pop(L_, 1);
                Key key{KeyText(-1), Kind::String, 0, 0};
                if (lua_type(L_, -1) == LUA_TNUMBER) {
                    key.kind = lua_isinteger(L_, -1) ? Kind::Integer : Kind::Float;
                    key.integer = lua_isinteger(L_, -1) ? lua_tointeger(L_, -1) : 0;
                    key.number = lua_tonumber(L_, -1);
                }
                keys.push_back(std::move(key));
            }
            // Compares bytes, not numbers: "10" comes before "9".
            std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.text < b.text; });
            for (const Key& key : keys) {
                w_.Key(key.text.data(), static_cast<rapidjson::SizeType>(key.text.size()), true);
                if (key.kind == Kind::String) {
                    lua_pushlstring(L_, key.text.data(), key.text.size());
                } else if (key.kind == Kind::Integer) {
                    lua_pushinteger(L_, key.integer);
                } else {
                    lua_pushnumber(L_, key.number);
                }
                // A raw read matches lua_next, which also sees only the table's own entries.
                lua_rawget(L_, index);
                Encode(-1, depth);
                lua_pop(L_, 1);
            }
        }
        w_.EndObject();
    }

    lua_State* L_;
    Writer& w_;
    const EncodeOptions& options_;
};

// The branches differ just in writer type. Depth starts at 0 because Encode adds one on entering a
// table.
std::string EncodeToText(lua_State* L, int index, const EncodeOptions& options) {
    rapidjson::StringBuffer buffer;
    if (options.pretty) {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
        Encoder encoder(L, writer, options);
        encoder.Encode(index, 0);
    } else {
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        Encoder encoder(L, writer, options);
        encoder.Encode(index, 0);
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Builds the Lua value on the stack while RapidJSON reads the text.
class Decoder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Decoder> {
  public:
    Decoder(lua_State* L, int maxDepth) : L_(L), maxDepth_(maxDepth) {}

    bool Null() {
        // A nil here would remove the entry from its table, so null needs a value of its own.
        lua_pushlightuserdata(L_, NullSentinel());
        return Add();
    }
    bool Bool(bool b) {
        lua_pushboolean(L_, b ? 1 : 0);
        return Add();
    }
    bool Int(int i) { return Integer(i); }
    bool Uint(unsigned u) { return Integer(u); }
    bool Int64(int64_t i) { return Integer(i); }
    bool Uint64(uint64_t u) {
        // Lua integers are signed: 9223372036854775807 still fits, while 9223372036854775808
        // becomes a float.
        if (u > static_cast<uint64_t>(std::numeric_limits<lua_Integer>::max())) {
            lua_pushnumber(L_, static_cast<lua_Number>(u));
            return Add();
        }
        return Integer(static_cast<lua_Integer>(u));
    }
    bool Double(double d) {
        lua_pushnumber(L_, d);
        return Add();
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        lua_pushlstring(L_, text, length);
        return Add();
    }
    bool StartObject() { return Open(false); }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        // The key waits on the stack beneath its value until Add stores both. For a repeated key
        // the later value replaces the earlier one.
        lua_pushlstring(L_, text, length);
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(true); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

    // RapidJSON reports any handler that returns false as a plain termination; this flag lets
    // DecodeText name the cause.
    bool tooDeep() const { return tooDeep_; }

  private:
    struct Level {
        bool array;
        // The last index filled in an array; objects leave it at 0.
        lua_Integer count;
    };

    bool Integer(lua_Integer i) {
        lua_pushinteger(L_, i);
        return Add();
    }
    bool Open(bool array) {
        // Counts like the encoder: with a limit of 2, [[1]] passes and [[[1]]] fails. A Lua stack
        // that cannot grow is reported the same way. Returning false stops the parse.
        if (static_cast<int>(levels_.size()) >= maxDepth_ || !lua_checkstack(L_, 4)) {
            tooDeep_ = true;
            return false;
        }
        lua_newtable(L_);
        // Every decoded table of a kind shares one metatable, which OpenRapidJson must have put in
        // the registry beforehand.
        lua_rawgetp(L_, LUA_REGISTRYINDEX, array ? &kArrayMeta : &kObjectMeta);
        lua_setmetatable(L_, -2);
        levels_.push_back(Level{array, 0});
        return true;
    }
    bool Close() {
        // The level goes first, so that Add stores the finished table in its parent and not in
        // itself.
        levels_.pop_back();
        return Add();
    }
    bool Add() {
        if (levels_.empty()) {
            return true;  // the root stays on the stack
        }
        Level& level = levels_.back();
        if (level.array) {
            // The table lies right under the value here; in an object the key sits between them,
            // hence -3 below. For [7,8] the count goes to 1, then 2, giving t[1]=7 and t[2]=8.
            lua_rawseti(L_, -2, ++level.count);
        } else {
            lua_rawset(L_, -3);
        }
        return true;
    }

    lua_State* L_;
    int maxDepth_;
    bool tooDeep_ = false;
    std::vector<Level> levels_;
};

// Pushes the value, or nil and the error text. Returns the number of results.
int DecodeText(lua_State* L, std::string_view text, int maxDepth) {
    int base = lua_gettop(L);
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::Reader reader;
    Decoder decoder(L, maxDepth);
    // Full precision makes decimal text round to the nearest double, at some cost in speed.
    rapidjson::ParseResult result = reader.Parse<rapidjson::kParseFullPrecisionFlag>(stream, decoder);
    std::string error;
    if (result.IsError()) {
        error =
            decoder.tooDeep() ? std::string("nesting too deep") : rapidjson::GetParseError_En(result.Code());
        error += " (at offset " + std::to_string(result.Offset()) + ")";
    } else if (stream.Tell() != text.size()) {
        error = "unexpected NUL character (at offset " + std::to_string(stream.Tell()) + ")";
    }
    if (!error.empty()) {
        // A failed parse leaves partly built tables and perhaps a key on the stack; all of them
        // are dropped before the two results.
        lua_settop(L, base);
        lua_pushnil(L);
        lua_pushlstring(L, error.data(), error.size());
        return 2;
    }
    return 1;
}

int Encode(lua_State* L) {
    // Accepts an explicit nil, which encodes as null, but not a missing argument.
    luaL_checkany(L, 1);
    EncodeOptions options = ReadOptions(L, 2);
    return Guarded(L, [L, &options]() -> int {
        std::string text = EncodeToText(L, 1, options);
        lua_pushlstring(L, text.data(), text.size());
        return 1;
    });
}

int Decode(lua_State* L) {
    std::size_t size = 0;
    const char* text = luaL_checklstring(L, 1, &size);
    int maxDepth = MaxDepth(L);
    // The text pointer stays valid because the string remains argument 1 throughout; DecodeText
    // cuts the stack back no further than its height on entry.
    return Guarded(L, [L, text, size, maxDepth]() -> int {
        return DecodeText(L, std::string_view(text, size), maxDepth);
    });
}

int Load(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    int maxDepth = MaxDepth(L);
    return Guarded(L, [L, path, maxDepth]() -> int {
        // Binary mode keeps the offsets in error messages equal to byte positions in the file.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            lua_pushnil(L);
            lua_pushfstring(L, "cannot open %s", path);
            return 2;
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return DecodeText(L, text, maxDepth);
    });
}

int Dump(lua_State* L) {
    luaL_checkany(L, 1);
    const char* path = luaL_checkstring(L, 2);
    EncodeOptions options = ReadOptions(L, 3);
    return Guarded(L, [L, path, &options]() -> int {
        // Encoding comes before opening: a value that cannot be encoded raises its error while an
        // existing file is still untouched, as opening truncates it.
        std::string text = EncodeToText(L, 1, options);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffered bytes, so the check that follows also catches a write that
        // fails this late.
        out.close();
        if (!out) {
            lua_pushnil(L);
            lua_pushfstring(L, "cannot write %s", path);
            return 2;
        }
        lua_pushboolean(L, 1);
        return 1;
    });
}

// Marks the caller's own table in place, replacing any metatable it had, and returns that same
// table. Trimming the stack to one slot or none guarantees the table is at index 1.
int MarkTable(lua_State* L, const char* meta) {
    if (lua_isnoneornil(L, 1)) {
        lua_settop(L, 0);
        lua_newtable(L);
    } else {
        luaL_checktype(L, 1, LUA_TTABLE);
        lua_settop(L, 1);
    }
    lua_rawgetp(L, LUA_REGISTRYINDEX, meta);
    lua_setmetatable(L, 1);
    return 1;
}

int MakeObject(lua_State* L) {
    return MarkTable(L, &kObjectMeta);
}
int MakeArray(lua_State* L) {
    return MarkTable(L, &kArrayMeta);
}

void CreateMarker(lua_State* L, const char* key, const char* kind) {
    lua_createtable(L, 0, 1);
    lua_pushstring(L, kind);
    lua_setfield(L, -2, "__jsontype");
    lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

}  // namespace

int OpenRapidJson(lua_State* L) {
    long long depth = 0;
    Guarded(L, [&depth]() -> int {
        // The clamp turns 0 into 1 and 50000 into 10000, which also keeps the value within the int
        // that MaxDepth casts to.
        depth = std::clamp<long long>(
            engine::BuildSettings::GetInt(defaults::kJsonMaxDepthSetting, defaults::kJsonMaxDepth), 1, 10000);
        return 0;
    });
    CreateMarker(L, &kObjectMeta, "object");
    CreateMarker(L, &kArrayMeta, "array");
    const luaL_Reg functions[] = {{"encode", Encode}, {"decode", Decode},     {"load", Load},
                                  {"dump", Dump},     {"object", MakeObject}, {"array", MakeArray},
                                  {nullptr, nullptr}};
    lua_newtable(L);
    lua_pushinteger(L, static_cast<lua_Integer>(depth));
    // Gives each function its own copy of the depth as upvalue 1 and pops it, leaving the module
    // table on top.
    luaL_setfuncs(L, functions, 1);
    lua_pushlightuserdata(L, NullSentinel());
    lua_setfield(L, -2, "null");
    lua_pushliteral(L, "rapidjson");
    lua_setfield(L, -2, "_NAME");
    lua_pushliteral(L, RAPIDJSON_VERSION_STRING);
    lua_setfield(L, -2, "_VERSION");
    return 1;
}

}  // namespace moonport::lua
