// The stack text of crash reports: C++ names split into type, method and parameters, file names
// cut at the assets folder, and the line format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CrashStack.h"

namespace moonport {
namespace {

// Type and method are split at the last "::" that is outside template arguments and the parameter
// list. A trailing const or clone mark is dropped.
TEST(CrashStackTest, NamesSplitIntoDeclaringTypeMethodAndParameters) {
    struct Case {
        std::string name, type, method;
        std::vector<std::string> params;
        // Tells an empty list from a missing one: "CrashHere()" has a list without entries, "main"
        // has none.
        bool hasList;
    };
    // The cases aim at misleading punctuation: the parentheses of "(anonymous namespace)", commas
    // nested in templates or function types, and a "::" with "()" inside template arguments, which
    // must leave the whole name as the method.
    const std::vector<Case> cases = {
        {"ns::Type::Method(int, char const*) const", "ns::Type", "Method", {"int", "char const*"}, true},
        {"moonport::(anonymous namespace)::CrashHere()",
         "moonport::(anonymous namespace)",
         "CrashHere",
         {},
         true},
        {"std::map<int, std::pair<int, int> >::find(int const&)",
         "std::map<int, std::pair<int, int> >",
         "find",
         {"int const&"},
         true},
        {"f(void (*)(int), std::function<void (int)>)",
         "",
         "f",
         {"void (*)(int)", "std::function<void (int)>"},
         true},
        {"g(int) [clone .cold]", "", "g", {"int"}, true},
        {"__invoke_impl<void, X::<lambda()> >", "", "__invoke_impl<void, X::<lambda()> >", {}, false},
        {"main", "", "main", {}, false},
    };
    for (auto& c : cases) {
        StackFrame f = ParseFunctionName(c.name);
        EXPECT_EQ(f.declaringType, c.type) << c.name;
        EXPECT_EQ(f.method, c.method) << c.name;
        EXPECT_EQ(f.parameterTypes, c.params) << c.name;
        EXPECT_EQ(f.hasParameterList, c.hasList) << c.name;
    }
}

TEST(CrashStackTest, FileNamesAreCutAtTheAssetsFolder) {
    // The folder is found whatever its case, and backslashes become slashes.
    EXPECT_EQ(ReportFileName("C:\\game\\Assets\\Scripts\\Boot.cs"), "/Assets/Scripts/Boot.cs");
    EXPECT_EQ(ReportFileName("/build/src/ASSETS/a.cpp"), "/ASSETS/a.cpp");
    // The match may start inside a folder name; the slash is kept only when it stands directly
    // before "assets".
    EXPECT_EQ(ReportFileName("/build/myassets/b.cpp"), "assets/b.cpp");
    EXPECT_EQ(ReportFileName("assets/c.cpp"), "assets/c.cpp");  // found at the start: kept whole
    EXPECT_EQ(ReportFileName("/src/platform/d.cpp"), "/src/platform/d.cpp");
}

// Types and names of parameters are paired by index, and an empty declaring type leaves out the
// dot.
TEST(CrashStackTest, OneLinePerFrameInTheReportFormat) {
    StackFrame a;
    a.declaringType = "moonport::Shell";
    a.method = "Run";
    a.parameterTypes = {"int", "char const*"};
    a.parameterNames = {"frames", "name"};
    a.file = "/work/src/app/Shell.cpp";
    a.line = 42;
    StackFrame b;
    b.method = "main";
    // With "Unknown" or no file at all the position is omitted, but the space before it stays.
    b.file = "Unknown";
    StackFrame c;
    c.declaringType = "libc.so.6";
    c.method = "0x1234";
    EXPECT_EQ(FormatStackText({a, b, c}),
              "moonport::Shell.Run (int frames, char const* name) (at /work/src/app/Shell.cpp:42)\n"
              "main () \n"
              "libc.so.6.0x1234 () \n");
}

}  // namespace
}  // namespace moonport
