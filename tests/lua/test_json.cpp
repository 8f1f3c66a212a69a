#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "lua/LuaStack.h"
#include "lua/modules/Modules.h"

namespace moonport::lua {
namespace {

class JsonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterNativeModules(state_);
        state_.DoString("json = require 'rapidjson'");
    }

    std::string Text(const std::string& lua) {
        return state_.DoString("return " + lua).at(0).ToDebugString();
    }

    State state_;
};

// An empty table could be either JSON kind, so several cases pin which one wins: an object by
// default, an array by option or by json.array, while json.object beats the option. A hole also
// decides the kind: {1, nil, 3} has no value at 2, so it becomes an object with the keys "1" and
// "3".
TEST_F(JsonTest, EncodesLuaValues) {
    struct Case {
        const char* lua;
        const char* json;
    } cases[] = {
        {"json.encode({1, 2, 3})", "[1,2,3]"},
        {"json.encode({a = 1})", R"({"a":1})"},
        {"json.encode({})", "{}"},
        {"json.encode({}, {empty_table_as_array = true})", "[]"},
        {"json.encode(json.array({}))", "[]"},
        {"json.encode(json.array())", "[]"},
        {"json.encode(json.object({}), {empty_table_as_array = true})", "{}"},
        {"json.encode(json.object({5, 6}))", R"({"1":5,"2":6})"},
        {"json.encode({1, nil, 3})", R"({"1":1,"3":3})"},
        {"json.encode({[2] = 'b', [1] = 'a'})", R"(["a","b"])"},
        {"json.encode(3)", "3"},
        {"json.encode(3.0)", "3.0"},
        {"json.encode(-0.25)", "-0.25"},
        {"json.encode(math.maxinteger)", "9223372036854775807"},
        {"json.encode(json.null)", "null"},
        {"json.encode({json.null, false})", "[null,false]"},
        {"json.encode('a\"b\\n\\1')", R"("a\"b\n\u0001")"},
        {"json.encode({b = 1, a = {d = 1, c = 2}, [3] = 0}, {sort_keys = true})",
         R"({"3":0,"a":{"c":2,"d":1},"b":1})"},
        {"json.encode({a = {1}}, {pretty = true})", "{\n    \"a\": [\n        1\n    ]\n}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(c.lua), c.json) << c.lua;
    }
}

TEST_F(JsonTest, DecodesWithTypesNullAndTheKindOfEmptyTables) {
    state_.DoString(R"(
        v = json.decode('{"a":[1, 2.5, "x", null, true], "big": 9007199254740993, "o": {}, "e": [], "f": 1.0}')
    )");
    struct Case {
        const char* lua;
        const char* expected;
    } cases[] = {
        {"math.type(v.a[1])", "integer"},
        {"math.type(v.a[2])", "float"},
        {"v.a[3]", "x"},
        {"v.a[4] == json.null", "true"},
        {"#v.a", "5"},
        {"v.a[5]", "true"},
        {"v.big == 9007199254740993", "true"},
        {"math.type(v.f)", "float"},
        {"json.encode(v.o, {empty_table_as_array = true})", "{}"},  // decoded kind wins
        {"json.encode(v.e)", "[]"},
        {"json.encode(json.decode('[]'))", "[]"},
        {"json.decode('\"\\\\u00e9\"')", "\xc3\xa9"},
        {"json.decode(' 17 ')", "17"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(c.lua), c.expected) << c.lua;
    }
}

TEST_F(JsonTest, RoundTripsKeepTheText) {
    for (const char* text : {R"({"list":[1,2.5,null,{"k":"v"}],"n":-7})", "[[],{},[[]]]", R"("\u0000x")"}) {
        state_.SetGlobal("text", Value(text));
        EXPECT_EQ(Text("json.encode(json.decode(text), {sort_keys = true})"), text);
    }
}

TEST_F(JsonTest, BadTextGivesNilAndAMessage) {
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {R"({"a":)", "(at offset 5)"},
        {"[1] x", "The document root must not be followed by other values. (at offset 4)"},
        {std::string("[1]\0[2]", 7), "unexpected NUL character (at offset 3)"},
        {"", "The document is empty. (at offset 0)"},
        {std::string(200, '[') + std::string(200, ']'), "nesting too deep"},
    };
    for (const Case& c : cases) {
        state_.SetGlobal("text", Value(c.text));
        Values results = state_.DoString("return json.decode(text)");
        ASSERT_EQ(results.size(), 2u) << c.text;
        EXPECT_TRUE(results[0].IsNil());
        EXPECT_NE(results[1].AsString().find(c.message), std::string::npos) << results[1].AsString();
    }
}

TEST_F(JsonTest, EncodeRefusesWhatJsonCannotHold) {
    struct Case {
        const char* lua;
        const char* message;
    } cases[] = {
        {"json.encode(print)", "cannot encode a function value"},
        {"json.encode({f = coroutine.create(print)})", "cannot encode a thread value"},
        {"json.encode(0/0)", "NaN or infinity"},
        {"json.encode({[true] = 1})", "cannot use a boolean as an object key"},
        {"local t = {} t.self = t return json.encode(t)", "nested too deep"},
    };
    for (const Case& c : cases) {
        state_.SetGlobal("code", Value(c.lua));
        Values results = state_.DoString("return pcall(load(code))");
        EXPECT_FALSE(results.at(0).AsBool()) << c.lua;
        EXPECT_NE(results.at(1).AsString().find(c.message), std::string::npos) << results.at(1).AsString();
    }
    EXPECT_EQ(lua_gettop(state_.Raw()), 0);
}

TEST_F(JsonTest, LoadsAndDumpsFiles) {
    auto dir = std::filesystem::temp_directory_path() / ("moonport-json-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    state_.SetGlobal("path", Value((dir / "data.json").string()));
    EXPECT_EQ(Text("json.dump({z = 1, a = {true}}, path, {sort_keys = true})"), "true");
    std::ifstream in(dir / "data.json");
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, R"({"a":[true],"z":1})");
    EXPECT_EQ(Text("json.load(path).a[1]"), "true");

    state_.SetGlobal("missing", Value((dir / "none.json").string()));
    Values results = state_.DoString("return json.load(missing)");
    EXPECT_TRUE(results.at(0).IsNil());
    EXPECT_NE(results.at(1).AsString().find("cannot open"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(LpegTest, MatchesPatterns) {
    State state;
    RegisterNativeModules(state);
    // A match starts at the first character, so '123abc' gives 123 while 'abc' gives nil. The pair
    // pattern stops before the semicolon and returns one capture for each lpeg.C.
    Values results = state.DoString(R"(
        local lpeg = require 'lpeg'
        local digits = lpeg.C(lpeg.R('09') ^ 1)
        local pair = lpeg.C(lpeg.R('az') ^ 1) * '=' * digits
        local k, v = pair:match('speed=42;')
        return digits:match('123abc'), k, v, digits:match('abc')
    )");
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].AsString(), "123");
    EXPECT_EQ(results[1].AsString(), "speed");
    EXPECT_EQ(results[2].AsString(), "42");
    EXPECT_TRUE(results[3].IsNil());
}

}  // namespace
}  // namespace moonport::lua
