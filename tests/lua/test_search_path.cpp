/*
 * Checks that require finds no module through the working directory, LUA_PATH or LUA_CPATH. SetUp
 * plants decoy modules in a temporary directory, moves into it and then starts the Lua
 * environment; each Lua decoy would set the global planted if it ran. The test asks for module
 * names that match the decoys and reads each outcome from a prefixed string.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lua/LuaManager.h"
#include "support/EngineFixture.h"

using namespace moonport;
using moonport::test::EngineTest;
using moonport::test::LogCapture;
namespace fs = std::filesystem;

namespace {

// A working directory (and LUA_PATH / LUA_CPATH) full of modules the game must never load.
class SearchPathTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        dir_ = fs::temp_directory_path() / ("moonport-searchpath-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "Game");
        std::ofstream(dir_ / "Game.so") << "not a library";
        std::ofstream(dir_ / "Game.lua") << "planted = 'Game.lua'";
        std::ofstream(dir_ / "Game" / "Game.lua") << "planted = 'Game/Game.lua'";
        std::ofstream(dir_ / "Game" / "init.lua") << "planted = 'Game/init.lua'";
        previous_ = fs::current_path();
        fs::current_path(dir_);
        ::setenv("LUA_PATH", "./?.lua;./?/init.lua", 1);
        ::setenv("LUA_CPATH", "./?.so", 1);
        // Comes last because standard Lua reads LUA_PATH and LUA_CPATH when its package library
        // opens.
        LuaManager::CreateEnvironment();
    }
    void TearDown() override {
        LuaManager::Shutdown();
        ::unsetenv("LUA_PATH");
        ::unsetenv("LUA_CPATH");
        // Leaves the directory before deleting it, so the process does not keep a removed working
        // directory.
        fs::current_path(previous_);
        fs::remove_all(dir_);
        EngineTest::TearDown();
    }
    // The code may return a value or raise an error; the prefix tells which, so reading an unset
    // global gives 'ok: nil'.
    std::string Run(const std::string& code) {
        return LuaManager::DoString("local ok, r = pcall(function() " + code +
                                    " end) return (ok and 'ok: ' or 'error: ') .. tostring(r)")
            .at(0)
            .AsString();
    }

    fs::path dir_;
    fs::path previous_;
};

}  // namespace

TEST_F(SearchPathTest, NothingBesideTheWorkingDirectoryLoads) {
    LogCapture log;
    for (const char* module : {"Game.Game", "Game", "Game.init"}) {
        std::string r = Run(std::string("return require '") + module + "'");
        EXPECT_EQ(r.rfind("error: ", 0), 0u) << r;
        // Standard Lua lists the files it tried in this message, so a mention of Game.so or ./
        // would reveal a search of the working directory.
        EXPECT_NE(r.find("module '" + std::string(module) + "' not found"), std::string::npos) << r;
        EXPECT_EQ(r.find("Game.so"), std::string::npos) << r;
        EXPECT_EQ(r.find("./"), std::string::npos) << r;
    }
    EXPECT_EQ(Run("return planted"), "ok: nil");
    EXPECT_EQ(Run("return package.path .. '|' .. package.cpath .. '|' .. tostring(package.loadlib)"),
              "ok: ||nil");
    EXPECT_EQ(Run("return #package.searchers"), "ok: 2") << "package.preload and the shell's loader";
    // The native modules still come through package.preload.
    EXPECT_EQ(Run("return type(require('rapidjson').encode)"), "ok: function");
    EXPECT_EQ(Run("return type(require('lpeg').match) .. type(require('pb').load)"), "ok: functionfunction");
}
