/*
 * Runs real Lua states and checks how State, Ref and Value carry code, data, errors and lifetimes
 * between C++ and Lua. BridgeTest gives each test a State whose loader serves source text from
 * modules_ and logs every request in asked_, so a test fills the map, runs require and inspects
 * both. Failures in Lua reach C++ as LuaError, while misuse of the C++ interface shows up as a
 * standard exception. Refs that are dropped wait in a queue until Tick releases them. Several
 * tests end by checking that the Lua stack is empty, which has to hold after errors too.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "lua/LuaStack.h"

namespace moonport::lua {
namespace {

// Only the first result counts, and a chunk that returns nothing gives "(none)", which differs
// from one that returns nil.
std::string First(State& state, const std::string& text) {
    Values results = state.DoString(text, "test");
    return results.empty() ? std::string("(none)") : results.front().ToDebugString();
}

// A real state whose loader serves modules from a map and records what it was asked for.
class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The loader captures the fixture and looks into modules_ at each request, so tests can
        // add modules after SetUp has run.
        state_.SetLoader([this](const std::string& module) -> std::optional<engine::Bytes> {
            // Logged before the lookup, so requests that fail are recorded too and an empty asked_
            // proves that the loader was never reached.
            asked_.push_back(module);
            if (module == "Broken.Loader") {
                // Stands for a loader that breaks, as opposed to one that lacks the module: the
                // exception has to come out of require as a Lua error with this text.
                throw std::runtime_error("bundle 'lua/broken.bndlpak' is unreadable");
            }
            auto it = modules_.find(module);
            if (it == modules_.end()) {
                // No value means "not here", and require then lists the loader among the places it
                // searched.
                return std::nullopt;
            }
            return engine::ToBytes(it->second);
        });
    }

    State state_;
    std::map<std::string, std::string> modules_;
    std::vector<std::string> asked_;
};

TEST_F(BridgeTest, RequireFindsModulesThroughTheLoaderAndNamesTheChunk) {
    modules_["Game.Game"] = "local M = { started = true } function M.Where() error('here') end return M";
    EXPECT_EQ(First(state_, "return require('Game.Game').started"), "true");
    EXPECT_EQ(First(state_, "return require('Game.Game') == require('Game.Game')"), "true");
    // Three require calls have run by now, yet the loader was asked once.
    EXPECT_EQ(asked_, std::vector<std::string>{"Game.Game"});  // package.loaded caches it

    // The module's chunk carries its name, so errors inside it point at the module.
    try {
        state_.DoString("require('Game.Game').Where()");
        // Reached only if the script did not raise, so a missing error can't pass unnoticed.
        FAIL() << "expected a LuaError";
    } catch (const LuaError& e) {
        EXPECT_EQ(e.message(), "Game.Game:1: here");
    }
}

TEST_F(BridgeTest, RequireReportsMissingBrokenAndFailingModules) {
    modules_["Core.Bad"] = "return {";
    struct Case {
        const char* module;
        const char* expected;
    } cases[] = {
        {"Core.Missing",
         "module 'Core.Missing' not found:\n\tno field package.preload['Core.Missing']\n\tno module "
         "'Core.Missing' in the shell's loader"},
        {"Core.Bad",
         "error loading module 'Core.Bad' from the shell's loader:\n\tCore.Bad:1: unexpected symbol near "
         "<eof>"},
        {"Broken.Loader", "bundle 'lua/broken.bndlpak' is unreadable"},
    };
    // Each case goes through pcall inside Lua, so the error is seen as a script would see it. The
    // expected text is searched for and not compared whole, so the message may hold more around
    // it.
    for (const Case& c : cases) {
        state_.SetGlobal("name", Value(c.module));
        Values results = state_.DoString("local ok, err = pcall(require, name) return ok, err");
        ASSERT_EQ(results.size(), 2u) << c.module;
        EXPECT_FALSE(results[0].AsBool()) << c.module;
        EXPECT_NE(results[1].AsString().find(c.expected), std::string::npos) << results[1].AsString();
    }
}

TEST_F(BridgeTest, NativeModulesComeBeforeTheLoader) {
    // Preloaded functions are the first place require looks. The module returns true, while the
    // map entry of the same name would return a string, so the result shows which one won. It also
    // checks that State::From finds the owning State from a raw lua_State.
    state_.AddPreload("native", [](lua_State* L) -> int {
        lua_pushboolean(L, &State::From(L) != nullptr);
        return 1;
    });
    modules_["native"] = "return 'from loader'";
    EXPECT_EQ(First(state_, "return require 'native'"), "true");
    EXPECT_TRUE(asked_.empty());
}

TEST_F(BridgeTest, ExecuteAndCompileErrorsCarryMessageAndTraceback) {
    try {
        state_.DoString("local function inner() error('boom') end\ninner()", "chunk");
        FAIL() << "expected a LuaError";
    } catch (const LuaError& e) {
        EXPECT_EQ(e.message(), "[string \"chunk\"]:1: boom");
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with".
        EXPECT_EQ(e.traceback().rfind("stack traceback:", 0), 0u) << e.traceback();
        EXPECT_NE(e.traceback().find("in local 'inner'"), std::string::npos) << e.traceback();
        EXPECT_NE(e.traceback().find("in main chunk"), std::string::npos) << e.traceback();
        EXPECT_EQ(std::string(e.what()), e.message() + "\n" + e.traceback());
    }
    // Syntax errors are raised by Compile itself, before anything runs, and carry a traceback like
    // run-time errors do.
    for (const char* text : {"return +", "x ="}) {
        try {
            state_.Compile(text, "broken");
            FAIL() << text;
        } catch (const LuaError& e) {
            EXPECT_EQ(e.message().rfind("[string \"broken\"]:1:", 0), 0u) << e.message();
            EXPECT_EQ(e.traceback().rfind("stack traceback:", 0), 0u);
        }
    }
    // Error values that are not strings still give a readable message.
    try {
        state_.DoString("error(setmetatable({}, {__tostring = function() return 'custom' end}))");
        FAIL();
    } catch (const LuaError& e) {
        EXPECT_EQ(e.message(), "custom");
    }
    try {
        // Without __tostring the table can't be turned into text, so the message names its type
        // instead.
        state_.DoString("error({})");
        FAIL();
    } catch (const LuaError& e) {
        EXPECT_EQ(e.message(), "(error object is a table value)");
    }
    EXPECT_EQ(lua_gettop(state_.Raw()), 0);
}

TEST_F(BridgeTest, CompiledChunksRunEachTimeTheyAreCalled) {
    Ref chunk = state_.Compile("counter = (counter or 0) + 1 return counter, ...");
    EXPECT_TRUE(chunk.IsFunction());
    // Still nil, because Compile only builds the function and doesn't run it.
    EXPECT_EQ(state_.GetGlobal("counter").type(), Type::Nil);
    chunk.Call({});
    // The second call raises counter from 1 to 2, and "extra" comes back through the chunk's own
    // varargs.
    Values results = chunk.Call({Value("extra")});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].AsInteger(), 2);
    EXPECT_EQ(results[1].AsString(), "extra");
}

TEST_F(BridgeTest, NativeFunctionsCallIntoCppAndFailAsLuaErrors) {
    // The lambda takes a copy of alive, so watch tells when the Lua function and its captures are
    // destroyed.
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    state_.SetGlobal("sum", Value(state_.NewFunction([alive](const Values& args) -> Values {
                         double total = 0;
                         for (const Value& v : args) {
                             total += v.AsNumber();  // a string fails here, and the script sees why
                         }
                         // A double and an integer keep their kinds on the way to Lua: 1 + 2.5 + 3
                         // = 6.5 and a count of 3 print as "6.5/3".
                         return {total, static_cast<std::int64_t>(args.size())};
                     })));
    // From here the captured copy is the only owner.
    alive.reset();
    EXPECT_EQ(First(state_, "local s, n = sum(1, 2.5, 3) return s .. '/' .. n"), "6.5/3");
    Values failed = state_.DoString("local ok, err = pcall(sum, 1, 'x') return ok, err");
    EXPECT_FALSE(failed[0].AsBool());
    EXPECT_NE(failed[1].AsString().find("string"), std::string::npos) << failed[1].AsString();
    // The function owns what it captured until the collector takes it.
    state_.SetGlobal("sum", Value());
    EXPECT_FALSE(watch.expired());
    state_.FullGc();
    EXPECT_TRUE(watch.expired());
}

TEST_F(BridgeTest, ArrayItemsAndDefinitionSites) {
    // The @ makes Lua treat the chunk name as a file name, so DefinedAt gives sites.lua:1 without
    // the [string ...] wrapping.
    Values made = state_.DoString("local t = {10, 'b', {}, nil, 5} return t, function() end", "@sites.lua");
    Values items = state_.ArrayItems(made[0].AsRef());
    ASSERT_GE(items.size(), 3u);  // the border of a table with a hole is either 3 or 5
    EXPECT_EQ(items[0].AsInteger(), 10);
    EXPECT_EQ(items[1].AsString(), "b");
    EXPECT_TRUE(items[2].AsRef().IsTable());
    EXPECT_EQ(state_.DefinedAt(made[1].AsRef()), "sites.lua:1");
    // Passing a function where a table is needed is a mistake of the C++ caller, so it raises
    // std::logic_error and not LuaError.
    EXPECT_THROW(state_.ArrayItems(made[1].AsRef()), std::logic_error);
}

TEST_F(BridgeTest, LooksUpGlobalsAndDottedPaths) {
    state_.DoString(R"(
        Game = { Config = { speed = 1.5, name = "moon" } }
        Derived = setmetatable({}, { __index = { inherited = "yes" } })
        Strict = setmetatable({}, { __index = function(_, k) error("no field " .. k) end })
    )");
    EXPECT_EQ(state_.GetPath("Game.Config.speed").AsNumber(), 1.5);
    EXPECT_EQ(state_.GetPath("Game.Config.name").AsString(), "moon");
    EXPECT_TRUE(state_.GetPath("Game.Config").IsRef());
    // A gap in the middle of a path reads as nil, so GetPath can probe for optional data. CallPath
    // raises for the same gap.
    EXPECT_TRUE(state_.GetPath("Game.Missing.speed").IsNil());
    EXPECT_TRUE(state_.GetPath("Nothing").IsNil());
    EXPECT_EQ(state_.GetPath("Derived.inherited").AsString(), "yes");  // metamethods count
    // The path has twelve names, Deep and then a to k, so it also exercises lookups too long for
    // the cache.
    state_.DoString("Deep = {a={b={c={d={e={f={g={h={i={j={k='bottom'}}}}}}}}}}}");
    EXPECT_EQ(state_.GetPath("Deep.a.b.c.d.e.f.g.h.i.j.k").AsString(), "bottom");  // beyond the path cache
    EXPECT_EQ(state_.CallPath("string.format", {Value("%d-%s"), Value(7), Value("x")}).at(0).AsString(),
              "7-x");
    // Derived.inherited is the string "yes", and upper is found through the string metatable. The
    // string is not passed as self, so upper works on "up".
    EXPECT_EQ(state_.CallPath("Derived.inherited.upper", {Value("up")}).at(0).AsString(),
              "UP");                                     // via a string
    EXPECT_THROW(state_.GetPath("Strict.x"), LuaError);  // and may fail safely

    Ref derived = state_.GetGlobal("Derived").AsRef();
    // HasKey looks at the table alone, while GetField follows __index, so the same key is absent
    // for one and "yes" for the other.
    EXPECT_FALSE(state_.HasKey(derived, "inherited"));  // the table itself lacks it
    EXPECT_EQ(state_.GetField(derived, "inherited").AsString(), "yes");
    state_.SetField(derived, "own", Value(7));
    EXPECT_TRUE(state_.HasKey(derived, "own"));
    EXPECT_EQ(First(state_, "return Derived.own"), "7");

    state_.SetGlobal("fromCpp", Value("hi"));
    EXPECT_EQ(First(state_, "return fromCpp"), "hi");
    EXPECT_EQ(lua_gettop(state_.Raw()), 0);
}

TEST_F(BridgeTest, CallsPassArgumentsAndResultsWithTheirTypes) {
    // Kinds counts with select('#') so that nils are included, and asks math.type first because
    // type() calls integers and floats alike "number".
    state_.DoString(R"(
        function Echo(...) return ... end
        function Kinds(...)
            local out = {}
            for i = 1, select('#', ...) do
                local v = select(i, ...)
                out[i] = math.type(v) or type(v)
            end
            return table.concat(out, ",")
        end
    )");
    Ref table = state_.NewTable();
    state_.SetField(table, "k", Value(1));
    // The nil comes first to show that it still takes up an argument slot. The string is built
    // with its length of 3, since a plain C string would end at the zero byte.
    Values args = {Value(), Value(true), Value(42), Value(2.0), Value(std::string("a\0b", 3)), Value(table)};
    Values echoed = state_.CallPath("Echo", args);
    ASSERT_EQ(echoed.size(), args.size());
    EXPECT_TRUE(echoed[0].IsNil());
    EXPECT_TRUE(echoed[1].AsBool());
    EXPECT_TRUE(echoed[2].IsInteger());
    EXPECT_EQ(echoed[2].AsInteger(), 42);
    EXPECT_FALSE(echoed[3].IsInteger());
    EXPECT_EQ(echoed[3].AsNumber(), 2.0);
    EXPECT_EQ(echoed[4].AsString(), std::string("a\0b", 3));
    EXPECT_EQ(echoed[5].type(), Type::Table);
    // The table crosses as a reference, so the echoed value still has the k set from C++.
    EXPECT_EQ(state_.GetField(echoed[5].AsRef(), "k").AsInteger(), 1);

    EXPECT_EQ(state_.CallPath("Kinds", args).at(0).AsString(), "nil,boolean,integer,float,string,table");
    // No results gives an empty list, not a list holding one nil.
    EXPECT_TRUE(state_.CallPath("Echo", {}).empty());
}

TEST_F(BridgeTest, CallPathReachesTableFunctionsAndReportsWhatIsMissing) {
    state_.DoString(R"(
        Net = { calls = 0 }
        function Net.OnSocket(kind, body, err) Net.calls = Net.calls + 1 return kind + err, body end
        function Net.Fail() error('socket handler failed') end
    )");
    Values results = state_.CallPath("Net.OnSocket", {Value(3), Value("body"), Value(4)});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].AsInteger(), 7);
    EXPECT_EQ(results[1].AsString(), "body");

    // Each message has to tell which step failed: the function is nil, the root is nil, a middle
    // value is a number, or the function ran and raised. Net.calls is a number, so the third case
    // can't be indexed.
    struct Case {
        const char* path;
        const char* message;
    } cases[] = {
        {"Net.Missing", "attempt to call a nil value (function 'Net.Missing')"},
        {"Nowhere.OnSocket", "attempt to index a nil value ('Nowhere' in 'Nowhere.OnSocket')"},
        {"Net.calls.x", "attempt to index a number value"},
        {"Net.Fail", "socket handler failed"},
    };
    for (const Case& c : cases) {
        try {
            state_.CallPath(c.path, {});
            ADD_FAILURE() << c.path;
        } catch (const LuaError& e) {
            EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
        }
        // Checked per case, so a value left behind by one failed call is blamed on the right path.
        EXPECT_EQ(lua_gettop(state_.Raw()), 0) << c.path;
    }
}

TEST_F(BridgeTest, TryCallPathSkipsPathsWhoseRootIsNotATable) {
    state_.DoString("calls = 0 function Bump(n) calls = calls + n return calls end Lazy = 5");
    Values results;
    EXPECT_FALSE(state_.TryCallPath("Missing.Run", {Value(1)}));
    // Lazy is the number 5 here, so the root exists but can't hold functions, and the call is
    // skipped without an error.
    EXPECT_FALSE(state_.TryCallPath("Lazy.Run", {}));
    EXPECT_TRUE(state_.TryCallPath("Bump", {Value(2)}));  // no dot: a global function
    // The results pointer is optional. calls was 2 after the previous call, so adding 3 returns 5.
    EXPECT_TRUE(state_.TryCallPath("Bump", {Value(3)}, &results));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].AsInteger(), 5);
    state_.DoString("Lazy = { Run = function() calls = -1 end }");
    EXPECT_TRUE(state_.TryCallPath("Lazy.Run", {}));
    EXPECT_EQ(First(state_, "return calls"), "-1");
    EXPECT_THROW(state_.TryCallPath("Lazy.Missing", {}), LuaError);  // a missing function still raises
    EXPECT_EQ(lua_gettop(state_.Raw()), 0);
}

// Whether the table stored in the global weak registry `Alive` under `key` is still alive.
bool Alive(State& state, const char* key) {
    // A collection from Lua leaves queued Refs alone; the answer is a boolean so that asking
    // creates no Ref of its own.
    return state.DoString(std::string("collectgarbage() return Alive.") + key + " ~= nil").at(0).AsBool();
}

TEST_F(BridgeTest, DroppedRefsAreReleasedByTick) {
    // The registry holds its values weakly, so only Holder keeps the table alive once the chunk's
    // local t is gone.
    state_.DoString("Alive = setmetatable({}, {__mode = 'v'}) local t = {} Alive.t = t Holder = t");
    Ref held = state_.GetGlobal("Holder").AsRef();
    state_.DoString("Holder = nil");
    EXPECT_TRUE(Alive(state_, "t"));  // the Ref keeps it

    // Copies share one registry slot, so only dropping the last of them queues a release.
    Ref copy = held;
    held.Reset();
    EXPECT_EQ(state_.PendingReleases(), 0u);  // a copy still shares the slot
    EXPECT_TRUE(Alive(state_, "t"));

    copy.Reset();
    EXPECT_EQ(state_.PendingReleases(), 1u);
    EXPECT_TRUE(Alive(state_, "t"));  // queued, not yet released
    // Tick returns how many queued slots it released; only after that can the collector take the
    // table.
    EXPECT_EQ(state_.Tick(), 1u);
    EXPECT_FALSE(Alive(state_, "t"));
    EXPECT_EQ(state_.Tick(), 0u);
}

TEST_F(BridgeTest, RefsMayBeDroppedOnAnotherThreadAndOutliveTheirState) {
    state_.DoString("Alive = setmetatable({}, {__mode = 'v'}) Alive.t = {}");
    Ref ref = state_.GetPath("Alive.t").AsRef();
    // The Ref is moved in so that the thread drops the last one. Dropping only queues the slot,
    // and the release itself waits for Tick on this thread. The join makes sure the drop has
    // happened before the count is read.
    std::thread([moved = std::move(ref)]() mutable { moved.Reset(); }).join();
    EXPECT_EQ(state_.PendingReleases(), 1u);
    EXPECT_EQ(state_.Tick(), 1u);

    Ref survivor;
    {
        State other;
        // other is destroyed at the end of this block, so survivor refers to a function whose
        // state is gone.
        survivor = other.Compile("return 1");
    }
    EXPECT_THROW(survivor.Call({}), std::logic_error);
    EXPECT_THROW(state_.Call(survivor, {}), std::logic_error);  // and it belongs to no other state
    survivor.Reset();                                           // dropping it is harmless
}

TEST_F(BridgeTest, CollectorSettingsAndFullCollection) {
    GcSettings defaults = state_.GetGc();
    // SetGc hands back the settings it replaced, so a caller can restore them later.
    GcSettings previous = state_.SetGc(100, 400);
    EXPECT_EQ(previous.pause, defaults.pause);
    EXPECT_EQ(previous.stepMul, defaults.stepMul);
    EXPECT_EQ(state_.GetGc().pause, 100);
    EXPECT_EQ(state_.GetGc().stepMul, 400);
    EXPECT_EQ(First(state_, "return collectgarbage('isrunning')"), "true");

    // 150 is cut to 37*4 = 148, and 5000 is held at the limit of 1020.
    state_.SetGc(150, 5000);  // Lua keeps steps of 4, at most 1020
    EXPECT_EQ(state_.GetGc().pause, 148);
    EXPECT_EQ(state_.GetGc().stepMul, 1020);

    state_.DoString("Junk = {} for i = 1, 20000 do Junk[i] = {i} end");
    std::size_t full = state_.MemoryBytes();
    state_.DoString("Junk = nil");
    state_.FullGc();
    // Half is a loose bound: the 20000 small tables make up most of the memory, and an exact
    // figure would depend on the allocator and platform.
    EXPECT_LT(state_.MemoryBytes(), full / 2);
}

TEST(ValueTest, AccessorsCheckTheKind) {
    EXPECT_EQ(Value(3.0).AsInteger(), 3);
    // A float converts to an integer only if it has no fraction: 3.0 gives 3, but 3.5 throws
    // instead of being rounded.
    EXPECT_THROW(Value(3.5).AsInteger(), std::runtime_error);
    EXPECT_THROW(Value("x").AsNumber(), std::runtime_error);
    EXPECT_THROW(Value(1).AsString(), std::runtime_error);
    EXPECT_THROW(Value().AsRef(), std::runtime_error);
    // Truth follows Lua and not C++: only nil and false count as false, so 0 is true.
    EXPECT_TRUE(Value(0).Truthy());
    EXPECT_FALSE(Value(false).Truthy());
    EXPECT_FALSE(Value().Truthy());
    EXPECT_EQ(Value(7), Value(7));
    // Unlike Lua's own ==, Value compares the kind as well, so integer 7 and float 7.0 differ.
    EXPECT_FALSE(Value(7) == Value(7.0));
    EXPECT_EQ(Value::FromBytes(engine::ToBytes("ab")).AsBytes(), engine::ToBytes("ab"));
}

}  // namespace
}  // namespace moonport::lua
