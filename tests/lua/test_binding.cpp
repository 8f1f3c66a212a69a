/*
 * Exposes small C++ classes to Lua through bind::Def and checks, from the script side and the C++
 * side, what a script may read, write, call and keep alive. The Wrap functions describe the
 * classes, and bind::Install puts each description into a state, a base class before the classes
 * derived from it. BindingTest does this for a fresh state per test and publishes one Gadget as
 * the global g. Eval and ErrorOf then turn a script's result or error into text that is compared
 * with the expected string. The tests after BindingTest build their own states, two of them for
 * the local types Lamp and Point.
 */
#include <gtest/gtest.h>

#include <string>

#include "Gadget.h"

namespace moonport::test {
namespace {

namespace bind = lua::bind;

// The description is a function-local static, built on the first call and shared by every later
// one, so each test installs the same ClassInfo object into its own state. The getter Size is
// bound twice, as the property size and as the method Size; Lua names are case-sensitive, so the
// two don't collide.
const bind::ClassInfo& WrapWidget() {
    using D = bind::Def<Widget>;
    static const bind::ClassInfo info =
        D::Class("Widget", {
                               D::Field("name", &Widget::name),
                               D::ReadOnlyField("id", &Widget::id),
                               D::Property("size", &Widget::Size, &Widget::Resize),
                               D::Method("Size", &Widget::Size),
                           });
    return info;
}

// ValueClass makes scripts work on copies of a Vec2 instead of handles to a shared object, which
// ValueObjectsAreCopies relies on.
const bind::ClassInfo& WrapVec2() {
    using D = bind::Def<Vec2>;
    static const bind::ClassInfo info = D::ValueClass("Vec2", {
                                                                  D::StaticMethod("New",
                                                                                  [](double x, double y) {
                                                                                      return Vec2{x, y};
                                                                                  }),
                                                                  D::Field("x", &Vec2::x),
                                                                  D::Field("y", &Vec2::y),
                                                                  D::Method("Length", &Vec2::Length),
                                                              });
    return info;
}

// Def<> has no C++ type behind it, so every entry here is static and is reached through the
// GadgetTools table. Sum lists two callables under one name, and the argument types decide which
// one runs.
const bind::ClassInfo& WrapGadgetTools() {
    using D = bind::Def<>;
    static const bind::ClassInfo info = D::StaticClass(
        "GadgetTools", {
                           D::StaticMethod("Sum", &GadgetTools::Sum,
                                           [](const std::string& a, const std::string& b) { return a + b; }),
                           D::StaticMethod("Optional",
                                           [](int a, std::optional<int> b) {
                                               // An absent argument and an explicit nil both arrive
                                               // as an empty optional, so Optional(1) and
                                               // Optional(1, nil) both give 1:none.
                                               return std::to_string(a) + ":" +
                                                      (b ? std::to_string(*b) : std::string("none"));
                                           }),
                           D::StaticMethod("Join",
                                           [](const std::vector<std::string>& parts) {
                                               std::string out;
                                               for (const auto& part : parts) {
                                                   // The comma goes in only once out holds text: {'a',
                                                   // 'b'} gives "a", then "a,b".
                                                   out += (out.empty() ? "" : ",") + part;
                                               }
                                               return out;
                                           }),
                           D::StaticMethod("Count", D::Raw([](lua_State* L) {
                                               // A raw function gets the Lua stack itself with no
                                               // argument checks. The stack top at entry is the
                                               // number of arguments, and the returned 1 tells Lua
                                               // that one result was pushed.
                                               lua_pushinteger(L, lua_gettop(L));
                                               return 1;
                                           })),
                           D::StaticMethod("ThrowOdd", []() { throw 42; }),
                           D::StaticField("counter", &GadgetTools::counter),
                           D::StaticReadOnly("Version", &GadgetTools::Version),
                       });
    return info;
}

class BindingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Widget must stand before Gadget, because Install throws std::logic_error when a base
        // class is not in the state yet.
        for (const bind::ClassInfo* info : {&WrapWidget(), &WrapGadget(), &WrapVec2(), &WrapGadgetTools()}) {
            bind::Install(state_, *info);
        }
        // The fixture's shared_ptr is what keeps g usable. The handle a script gets from
        // ObjectValue does not own the object, so without gadget_ every use of g would raise.
        gadget_ = Gadget::Create("g1");
        state_.SetGlobal("g", bind::ObjectValue(gadget_));
    }
    void TearDown() override {
        // current is static and would carry what one test left there into the next.
        Gadget::current.reset();
        // Checked after every test, so a bound call or a raised error that leaves a value on the
        // Lua stack fails the test that caused it.
        EXPECT_EQ(lua_gettop(state_.Raw()), 0);
    }

    // The value of a Lua expression, as text.
    std::string Eval(const std::string& expression) {
        // Only the first result is read, so an expression with several results has to pick one
        // with select.
        return state_.DoString("return " + expression).at(0).ToDebugString();
    }
    // The error message of a Lua statement run under pcall ("(no error)" when it succeeds).
    std::string ErrorOf(const std::string& statement) {
        // The statement travels as a global string and is compiled by load, so its quotes need no
        // escaping. Text that doesn't compile makes load return nil, and pcall then reports an
        // attempt to call nil instead of the syntax error.
        state_.SetGlobal("code", lua::Value(statement));
        lua::Values results = state_.DoString("return pcall(load(code))");
        return results.at(0).AsBool() ? "(no error)" : results.at(1).ToDebugString();
    }

    // Members are destroyed in reverse order, so gadget_ goes first and lets go of any script
    // callbacks it holds while the state still exists.
    lua::State state_;
    std::shared_ptr<Gadget> gadget_;
};

TEST_F(BindingTest, PropertiesAreReadableAndOnlyWritableOnesAssignable) {
    EXPECT_EQ(Eval("g.id"), "g1");
    EXPECT_EQ(Eval("g.name"), "widget");  // inherited from Widget
    EXPECT_EQ(ErrorOf("g.name = 'renamed' g.size = 4"), "(no error)");
    EXPECT_EQ(gadget_->name, "renamed");
    EXPECT_EQ(gadget_->size, 4);
    EXPECT_EQ(ErrorOf("GadgetTools.counter = 5"), "(no error)");
    // counter is static and keeps the 5 after this test, so a test that reads it has to set it
    // first.
    EXPECT_EQ(GadgetTools::counter, 5);
    EXPECT_EQ(Eval("GadgetTools.Version"), "1.2");
    EXPECT_EQ(Eval("g.nothing == nil"), "true");

    // Reading an unknown member gives nil, but writing one raises. The message names the class of
    // the object, so name, declared in Widget, is reported as Gadget.name. A number is not
    // converted to a string on assignment, although Lua itself often does so.
    struct Case {
        const char* statement;
        const char* error;
    } cases[] = {
        {"g.id = 'x'", "Gadget.id is read-only"},
        {"g.total = 1", "Gadget.total is read-only"},
        {"g.Add = print", "Gadget.Add is read-only"},
        {"g.nothing = 1", "Gadget.nothing does not exist"},
        {"g.name = 5", "invalid value for Gadget.name!"},
        {"GadgetTools.Version = '2'", "GadgetTools.Version is read-only"},
        {"Gadget.created = 0", "Gadget.created is read-only"},
        {"Gadget.Create = print", "Gadget.Create is read-only"},
        {"Gadget.name = 'x'", "Gadget.name is an instance member"},
        {"Vec2.New(1, 2).nothing = 1", "Vec2.nothing does not exist"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf(c.statement), c.error) << c.statement;
    }
    // Scripts may still add their own helpers to a class table.
    EXPECT_EQ(Eval("(function() function Gadget.Helper() return 'mine' end return Gadget.Helper() end)()"),
              "mine");
}

// The cases share one gadget and must run in this order, since Add returns a running total: 2,
// then 2+1+2 = 5, then 5+2 = 7 for 2.9, then 8. The 16 expected from Twice at the end depends on
// that 8, so an Add case put in between changes it.
TEST_F(BindingTest, OverloadsArePickedByCountAndType) {
    struct Case {
        const char* expression;
        const char* result;
    } cases[] = {
        {"g:Add(2)", "2"},
        {"g:Add(1, 2)", "5"},
        {"g:Add(2.9)", "7"},  // numbers truncate toward zero for integer parameters
        {"Gadget.Add(g, 1)", "8"},
        {"g:Describe('a')", "text:a"},
        {"g:Describe(true)", "flag:on"},
        {"g:Describe(1.5)", "number:1.5"},
        {"GadgetTools.Sum(1, 2)", "3"},
        {"GadgetTools.Sum('a', 'b')", "ab"},
        {"GadgetTools.Optional(1)", "1:none"},
        {"GadgetTools.Optional(1, nil)", "1:none"},
        {"GadgetTools.Optional(1, 2)", "1:2"},
        {"GadgetTools.Join({'a', 'b'})", "a,b"},
        {"GadgetTools.Count(1, 2, 3)", "3"},
        {"select('#', g:Twice())", "2"},
        {"select(2, g:Twice())", "16"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Eval(c.expression), c.result) << c.expression;
    }

    // No form may match here. 2^40 is 1099511627776, too large for a 32-bit int, and is refused
    // instead of wrapped. g.Add(1) with a dot passes 1 where the object belongs, and Join checks
    // each element, so one number spoils the list.
    struct Bad {
        const char* statement;
        const char* error;
    } bad[] = {
        {"g:Add('x')", "invalid arguments to Gadget.Add!"},
        {"g:Add()", "invalid arguments to Gadget.Add!"},
        {"g:Add(1, 2, 3)", "invalid arguments to Gadget.Add!"},
        {"g:Add(2^40)", "invalid arguments to Gadget.Add!"},
        {"g.Add(1)", "invalid arguments to Gadget.Add!"},
        {"Gadget.Add(Vec2.New(0, 0), 1)", "invalid arguments to Gadget.Add!"},
        {"g:Describe(nil)", "invalid arguments to Gadget.Describe!"},
        {"GadgetTools.Sum(1, 'b')", "invalid arguments to GadgetTools.Sum!"},
        {"GadgetTools.Join({'a', 1})", "invalid arguments to GadgetTools.Join!"},
        {"GadgetTools.Optional()", "invalid arguments to GadgetTools.Optional!"},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(ErrorOf(b.statement), b.error) << b.statement;
    }
}

TEST_F(BindingTest, ShellExceptionsBecomeScriptErrorsAfterUnwinding) {
    // The counter is static and may already have moved, so the test compares against its value
    // before the call.
    int before = ScopeGuard::destroyed;
    lua::Values results = state_.DoString("return pcall(g.Fail, g, 'disk full')");
    EXPECT_FALSE(results.at(0).AsBool());
    EXPECT_EQ(results.at(1).AsString(), "disk full");
    // One guard destroyed means the C++ frames were unwound before the Lua error was raised. A Lua
    // error thrown by longjmp from inside the call could have skipped the destructor.
    EXPECT_EQ(ScopeGuard::destroyed, before + 1);
    // ThrowOdd throws an int, which has no what() to pass on, so the script gets a fixed text.
    EXPECT_EQ(ErrorOf("GadgetTools.ThrowOdd()"), "unknown C++ exception");

    // An error in a script callback, inside a bound call, inside a script.
    state_.DoString("g:Listen(function(_, n) error('listener broke on ' .. n) end)");
    // Searched for instead of compared whole, because error() puts the chunk name and line before
    // the text.
    EXPECT_NE(ErrorOf("g:Fire(3)").find("listener broke on 3"), std::string::npos);
    // Raised straight to C++ when the shell calls it.
    EXPECT_THROW(gadget_->Fire(4), lua::LuaError);
    EXPECT_EQ(Eval("g:Add(1)"), "1");  // the state is still sound
}

TEST_F(BindingTest, DestroyedObjectsRaiseInsteadOfCrashing) {
    auto lived = Gadget::Create("short-lived");
    state_.SetGlobal("keep", bind::ObjectValue(lived));
    EXPECT_EQ(Eval("keep.id"), "short-lived");
    lived.reset();  // the shell lets go; the script still has its handle

    // These cover a method, a read, a write, an inherited method, use as an assigned value and use
    // as an explicit self. Each path has to check that the object still exists before it touches
    // it.
    for (const char* statement : {"keep:Add(1)", "return keep.name", "keep.name = 'x'", "return keep:Size()",
                                  "g.child = keep", "Gadget.Add(keep, 1)"}) {
        EXPECT_EQ(ErrorOf(statement), "attempt to use a destroyed Gadget") << statement;
    }
    // tostring is the exception: it answers for a dead object, so scripts can still print or log
    // the handle.
    EXPECT_EQ(Eval("tostring(keep)"), "Gadget: destroyed");
    state_.DoString("keep = nil");
    // Collecting a handle whose object is already gone must work as well.
    state_.FullGc();
}

TEST_F(BindingTest, ObjectsKeepTheirDynamicClassAndIdentity) {
    std::shared_ptr<Widget> asWidget = Gadget::Create("hidden");
    auto plain = std::make_shared<Widget>("plain");
    state_.SetGlobal("w", bind::ObjectValue(asWidget));
    // Pushing the same object twice has to give the same Lua value. rawequal ignores __eq, so it
    // proves identity and not mere equality, and scripts can use objects as table keys.
    state_.SetGlobal("w2", bind::ObjectValue(asWidget));
    state_.SetGlobal("p", bind::ObjectValue(plain));
    EXPECT_EQ(Eval("w:Add(3)"), "3");  // pushed as a Widget, seen as the Gadget it is
    EXPECT_EQ(Eval("rawequal(w, w2)"), "true");
    // The size comes back only if Add is missing, so one expression shows both that a plain Widget
    // lacks Gadget's methods and that its own still work.
    EXPECT_EQ(Eval("p.Add == nil and p:Size()"), "1");
    EXPECT_EQ(Eval("tostring(Gadget)"), "class Gadget");

    EXPECT_EQ(ErrorOf("g.child = p"), "(no error)");
    EXPECT_EQ(gadget_->child, plain);
    EXPECT_EQ(Eval("rawequal(g.child, p)"), "true");
    EXPECT_EQ(ErrorOf("g.child = nil"), "(no error)");
    EXPECT_EQ(gadget_->child, nullptr);
    EXPECT_EQ(ErrorOf("g.child = Vec2.New(1, 1)"), "invalid value for Gadget.child!");

    lua::Values results = state_.DoString("return w, p, 5");
    EXPECT_EQ(bind::ToObject<Gadget>(state_, results[0]), asWidget);
    EXPECT_EQ(bind::ToObject<Widget>(state_, results[0]), asWidget);
    // ToObject checks the real class: a plain Widget is no Gadget, and the number 5 is no object
    // at all. Both give null and don't throw, so callers must test the result.
    EXPECT_EQ(bind::ToObject<Gadget>(state_, results[1]), nullptr);
    EXPECT_EQ(bind::ToObject<Widget>(state_, results[2]), nullptr);
}

TEST_F(BindingTest, ScriptCallbacksAreHeldAndCalledByTheShell) {
    // The listener stores n only if self is the very object the script knows as g; otherwise fired
    // would become false and the later check for 9 would fail.
    state_.DoString(R"(
        g.onChanged = function(total) seen = total end
        g:Listen(function(self, n) fired = (self == g) and n end)
    )");
    ASSERT_TRUE(gadget_->onChanged.IsFunction());
    gadget_->onChanged.Call({lua::Value(5)});
    EXPECT_EQ(Eval("seen"), "5");
    gadget_->Fire(9);
    EXPECT_EQ(Eval("fired"), "9");
    EXPECT_EQ(Eval("g.onChanged ~= nil"), "true");

    EXPECT_EQ(ErrorOf("g.onChanged = 5"), "invalid value for Gadget.onChanged!");
    EXPECT_EQ(ErrorOf("g.onChanged = nil"), "(no error)");
    // Assigning nil is how a script removes a callback. The C++ field then holds an empty Ref, so
    // code that calls it has to test valid() or IsFunction() first.
    EXPECT_FALSE(gadget_->onChanged.valid());
}

TEST_F(BindingTest, ValueObjectsAreCopies) {
    EXPECT_EQ(Eval("Vec2.New(3, 4):Length()"), "5.0");
    // The assignment copies p into the gadget, so p.x = 10 afterwards leaves 3.0 there. The result
    // prints as 3.0 and not 3 because a C++ double becomes a Lua float.
    EXPECT_EQ(Eval("(function() local p = Vec2.New(3, 4) g.position = p p.x = 10 return g.position.x end)()"),
              "3.0");
    // Reading g.position also gives a copy, so q.y = 1 changes q alone. To move the gadget a
    // script must assign a whole Vec2 back.
    EXPECT_EQ(Eval("(function() local q = g.position q.y = 1 return g.position.y end)()"), "4.0");
    EXPECT_EQ(gadget_->position.x, 3);
    EXPECT_EQ(gadget_->position.y, 4);
    EXPECT_EQ(ErrorOf("g.position = {x = 1}"), "invalid value for Gadget.position!");
}

TEST_F(BindingTest, ScriptOwnedObjectsLiveAsLongAsTheScriptHoldsThem) {
    state_.DoString("made = Gadget.Make('mine')");
    ASSERT_FALSE(Gadget::lastMade.expired());
    EXPECT_EQ(Eval("made:Add(2)"), "2");
    // Nothing in C++ keeps the result of Create, so the gadget dies before Add runs. Make differs
    // in that the script's value owns the object.
    EXPECT_EQ(ErrorOf("Gadget.Create('gone'):Add(1)"), "attempt to use a destroyed Gadget");
    state_.DoString("made = nil");
    // Clearing the global only makes the value unreachable; ownership ends when the collector
    // finalizes it, so the full collection has to come before the check.
    state_.FullGc();
    EXPECT_TRUE(Gadget::lastMade.expired());
}

TEST(BindingInstallTest, BaseClassesComeFirst) {
    lua::State state;
    // The refused install must leave the state usable, since the same state takes both classes in
    // the right order right after.
    EXPECT_THROW(bind::Install(state, WrapGadget()), std::logic_error);
    bind::Install(state, WrapWidget());
    bind::Install(state, WrapGadget());
    EXPECT_EQ(state.DoString("return Gadget.Make('x'):Add(2)").at(0).AsInteger(), 2);
}

}  // namespace
}  // namespace moonport::test

namespace moonport::test {
namespace {

// A shell object that stays in memory after it counts as destroyed (as scene objects and
// components do until their owner lets go), and a value with operators.
struct Lamp {
    // Bound calls consult this besides the object's lifetime. Setting off changes nothing else, so
    // C++ can still read watts while scripts get an error.
    bool destroyed() const { return off; }
    bool off = false;
    int watts = 40;
};

struct Point {
    double x = 0;
    double y = 0;
};

const bind::ClassInfo& WrapLamp() {
    using D = bind::Def<Lamp>;
    static const bind::ClassInfo info = D::Class("Lamp", {D::Field("watts", &Lamp::watts)});
    return info;
}

// Scripts see x as a field but not y, which takes part only through New and the operators.
// __tostring prints x cut to an integer, so the tests read results through x alone.
const bind::ClassInfo& WrapPoint() {
    using D = bind::Def<Point>;
    static const bind::ClassInfo info = D::ValueClass(
        "Point", {
                     D::StaticMethod("New",
                                     [](double x, double y) {
                                         return Point{x, y};
                                     }),
                     D::Field("x", &Point::x),
                     D::Meta("__add",
                             [](Point a, Point b) {
                                 return Point{a.x + b.x, a.y + b.y};
                             }),
                     D::Meta(
                         "__mul",
                         [](Point v, double s) {
                             // Lua passes operands in the order they are written, so point *
                             // number and number * point need a form each.
                             return Point{v.x * s, v.y * s};
                         },
                         [](double s, Point v) {
                             return Point{v.x * s, v.y * s};
                         }),
                     D::Meta("__unm",
                             [](Point v) {
                                 // Lua hands a unary metamethod its operand twice, so this
                                 // one-parameter form works only because the extra argument is
                                 // tolerated.
                                 return Point{-v.x, -v.y};
                             }),
                     D::Meta("__eq", [](Point a, Point b) { return a.x == b.x && a.y == b.y; }),
                     D::Meta("__tostring", [](Point v) { return std::to_string(static_cast<int>(v.x)); }),
                 });
    return info;
}

// Writes out a member's Lua signature. A member without forms, such as a field, gives its value
// type or "?" if it has none. A callable gives its forms joined by " | ", as in "(integer) ->
// integer | (integer, integer) -> integer".
std::string FormsOf(const bind::ClassInfo& cls, const std::string& member) {
    for (const bind::MemberDef& def : cls.members()) {
        if (def.name != member) {
            continue;
        }
        if (def.forms.empty()) {
            return def.valueType != nullptr ? def.valueType() : "?";
        }
        std::string text;
        for (const bind::Form& form : def.forms) {
            text += text.empty() ? "(" : " | (";
            for (std::size_t i = 0; i < form.params.size(); ++i) {
                text += (i > 0 ? ", " : "") + form.params[i]();
            }
            // A form with no result type gets no arrow, which is why Listen reads just
            // "(function)".
            text += ")" + (form.result != nullptr ? " -> " + form.result() : std::string());
        }
        return text;
    }
    return "(no member)";
}

}  // namespace

TEST(BindingExtrasTest, ObjectsThatCountAsDestroyedRaiseWhileStillInMemory) {
    lua::State state;
    bind::Install(state, WrapLamp());
    auto lamp = std::make_shared<Lamp>();
    state.SetGlobal("lamp", bind::ObjectValue(lamp));
    EXPECT_EQ(state.DoString("return lamp.watts").at(0).AsInteger(), 40);
    // The test still holds the shared_ptr, so from here on only destroyed() can tell the binding
    // that the lamp is gone.
    lamp->off = true;
    lua::Values r = state.DoString("return pcall(function() return lamp.watts end)");
    EXPECT_FALSE(r.at(0).AsBool());
    EXPECT_NE(r.at(1).AsString().find("attempt to use a destroyed Lamp"), std::string::npos);
    EXPECT_EQ(state.DoString("return tostring(lamp)").at(0).AsString(), "Lamp: destroyed");
}

TEST(BindingExtrasTest, MetamethodsPickTheirFormByOperandTypes) {
    lua::State state;
    bind::Install(state, WrapPoint());
    auto eval = [&](const std::string& e) { return state.DoString("return " + e).at(0).ToDebugString(); };
    EXPECT_EQ(eval("tostring(Point.New(1, 2) + Point.New(3, 4))"), "4");
    // The first product has x = 1*3 = 3 and the second x = 3*2 = 6; the two texts joined give
    // "36".
    EXPECT_EQ(eval("tostring(Point.New(1, 2) * 3) .. tostring(3 * Point.New(2, 0))"), "36");
    EXPECT_EQ(eval("tostring(-Point.New(5, 0))"), "-5");
    // The two points are separate Lua values, so the comparison is true only through __eq.
    EXPECT_EQ(eval("Point.New(1, 2) == Point.New(1, 2)"), "true");
    EXPECT_EQ(eval("Point.New(1, 2) == Point.New(2, 2)"), "false");
    lua::Values r = state.DoString("return pcall(function() return Point.New(1, 2) + 1 end)");
    EXPECT_EQ(r.at(1).AsString(), "invalid arguments to Point.__add!");
}

TEST(BindingExtrasTest, FormsNameTheLuaTypesOfTheirParameters) {
    lua::State state;
    for (const bind::ClassInfo* info : {&WrapWidget(), &WrapGadget(), &WrapGadgetTools()}) {
        bind::Install(state, *info);
    }
    // A trailing ? marks a type that may be nil, as for object pointers and std::optional, and
    // {string} stands for a list of strings.
    EXPECT_EQ(FormsOf(WrapGadget(), "Add"), "(integer) -> integer | (integer, integer) -> integer");
    EXPECT_EQ(FormsOf(WrapGadget(), "Describe"),
              "(string) -> string | (boolean) -> string | (number) -> string");
    EXPECT_EQ(FormsOf(WrapGadget(), "Create"), "(string) -> Gadget?");
    EXPECT_EQ(FormsOf(WrapGadget(), "Listen"), "(function)");
    EXPECT_EQ(FormsOf(WrapGadget(), "child"), "Widget?");
    EXPECT_EQ(FormsOf(WrapGadgetTools(), "Optional"), "(integer, integer?) -> string");
    EXPECT_EQ(FormsOf(WrapGadgetTools(), "Join"), "({string}) -> string");
    EXPECT_EQ(FormsOf(WrapGadgetTools(), "Version"), "string");
    EXPECT_EQ(FormsOf(WrapWidget(), "size"), "integer");
}

}  // namespace moonport::test
