/*
 * Runs LuaTestRunner over small Lua files written for each test and checks both the structured
 * results and the printed report. The fixture gives each test an empty directory and one output
 * stream, and Write fills the directory before a runner starts. One test runs a whole directory,
 * where the order of the results follows the file names, so the prefixes a_, b_ and c_ fix the
 * indexes. The other runs single files to cover filters, a file without tests and a path that does
 * not exist.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/core/Application.h"
#include "luawrap/LuaTestRunner.h"

using namespace moonport;
namespace fs = std::filesystem;

namespace {

class LuaRunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        dir_ = fs::temp_directory_path() / ("moonport-luarunner-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // runner reads it.
    void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

    fs::path dir_;
    std::ostringstream out_;
};

}  // namespace

TEST_F(LuaRunnerTest, ReportsEachCaseWithItsErrorAndTraceback) {
    Write("a_cases.lua",
          "test('passes', function() frames(3); expect_eq(1, 1) end)\n"
          "test('fails', function()\n"
          "  local function inner() expect_eq(GameObject.New('X').name, 'Y', 'the name') end\n"
          "  inner()\n"
          "end)\n"
          "test('raises in the shell', function() return Vector3.New(1) + 1 end)\n"
          "test('logs', function() expect_eq(logged('nothing yet'), 0); GameObject.Find('X') end)\n"
          "test('waits', function() local n = 0; expect(wait_until(function() n = n + 1; return n > 3 end)) "
          "end)\n"
          "test('never true', function() wait_until(function() return false end, 5) end)\n"
          "test('never true, named', function() wait_until(function() end, 2, 'the login answer') end)\n");
    // The syntax error keeps the file from loading, so it adds one failed result of its own.
    Write("b_broken.lua", "test('x', function( end)\n");
    Write("c_leftovers.lua",
          "test('sees no object of an earlier case', function() expect_eq(GameObject.Find('X'), nil) end)\n");
    LuaTestRunner runner(out_);
    EXPECT_FALSE(runner.Run(dir_));
    const auto& r = runner.results();
    // Seven cases from a_cases.lua, one result for the broken file and one case from
    // c_leftovers.lua make 9. The assertion stops the test before r[8] could be out of range.
    ASSERT_EQ(r.size(), 9u) << out_.str();
    EXPECT_TRUE(r[0].passed);
    EXPECT_FALSE(r[1].passed);
    EXPECT_NE(r[1].error.find("the name: expected \"Y\", got \"X\""), std::string::npos) << r[1].error;
    EXPECT_NE(r[1].error.find("stack traceback:"), std::string::npos);
    EXPECT_NE(r[1].error.find("a_cases.lua:3: in local 'inner'"), std::string::npos) << r[1].error;
    EXPECT_FALSE(r[2].passed);
    EXPECT_NE(r[2].error.find("invalid arguments to Vector3.New!"), std::string::npos) << r[2].error;
    EXPECT_TRUE(r[3].passed);
    // A wait that never ends fails its case, naming the condition and the frames waited.
    EXPECT_TRUE(r[4].passed) << r[4].error;
    EXPECT_FALSE(r[5].passed);
    EXPECT_NE(r[5].error.find("wait_until: the condition at "), std::string::npos) << r[5].error;
    EXPECT_NE(r[5].error.find("a_cases.lua:9 was still false after 5 frames"), std::string::npos)
        << r[5].error;
    EXPECT_FALSE(r[6].passed);
    EXPECT_NE(r[6].error.find("wait_until: the login answer was still false after 2 frames"),
              std::string::npos)
        << r[6].error;
    EXPECT_EQ(r[7].file, "b_broken.lua");
    EXPECT_FALSE(r[7].passed);
    EXPECT_NE(r[7].error.find("b_broken.lua:1:"), std::string::npos) << r[7].error;
    // The case 'fails' created an object named X, so this passes only if objects are removed
    // between cases.
    EXPECT_TRUE(r[8].passed) << r[8].error;
    // The failures are r[1], r[2], r[5], r[6] and r[7].
    EXPECT_EQ(runner.failures(), 5);
    EXPECT_NE(out_.str().find("[  FAILED  ] a_cases.lua: fails"), std::string::npos);
    EXPECT_NE(out_.str().find("9 cases from 3 files: 4 passed, 5 failed."), std::string::npos) << out_.str();
}

TEST_F(LuaRunnerTest, FiltersCasesAndRefusesEmptyFiles) {
    Write("cases.lua", "test('alpha', function() end)\ntest('beta', function() error('no') end)\n");
    LuaTestRunner filtered(out_);
    filtered.SetFilter("alp");
    // 'alp' is only a part of 'alpha', and 'beta' would raise an error if it ran.
    EXPECT_TRUE(filtered.Run(dir_ / "cases.lua"));
    EXPECT_EQ(filtered.results().size(), 1u);
    // A filter that matches no case fails the run instead of passing it with nothing tested.
    LuaTestRunner misspelt(out_);
    misspelt.SetFilter("gamma");
    EXPECT_FALSE(misspelt.Run(dir_ / "cases.lua"));
    EXPECT_NE(out_.str().find("No case matches --filter 'gamma'."), std::string::npos) << out_.str();

    Write("empty.lua", "-- nothing\n");
    LuaTestRunner empty(out_);
    EXPECT_FALSE(empty.Run(dir_ / "empty.lua"));
    // A file without tests still yields one result, which carries the error.
    ASSERT_EQ(empty.results().size(), 1u);
    EXPECT_NE(empty.results()[0].error.find("registers no test"), std::string::npos);

    LuaTestRunner missing(out_);
    EXPECT_FALSE(missing.Run(dir_ / "none"));
}
