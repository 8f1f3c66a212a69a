#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "assets/Assets.h"
#include "boot/AdditionalBridge.h"
#include "boot/AppFacade.h"
#include "boot/GameManager.h"
#include "bootconfig/EnvConfig.h"
#include "engine/core/GameObject.h"
#include "engine/core/Input.h"
#include "lua/LuaManager.h"
#include "support/EngineFixture.h"

using namespace moonport;
using moonport::test::EngineTest;
using moonport::test::LogCapture;
namespace fs = std::filesystem;

namespace {

// A package whose Lua folder holds the game's modules, run on the desktop path.
class LuaHostTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        root_ = fs::temp_directory_path() / ("moonport-luahost-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "Lua/Game");
        app().SetPlatform(engine::Platform::WindowsPlayer);
        // Together with the desktop platform set above, this makes modules load from plain files
        // under root_ instead of from bundles.
        config_.loadLuaFromAssetBundle = false;
        EnvConfig::Instance = &config_;
        Assets::basePath = root_.string() + "/";
        // Reads Assets::basePath on each call, so a later change to it is seen without installing
        // the function again.
        LuaManager::basePath = [] { return Assets::basePath; };
        AppFacade::Instance().Reset();
    }
    // Lua is shut down first, while the config and base path it was started with are still set.
    // Instance points at a member of this fixture and must be cleared before the fixture is
    // destroyed.
    void TearDown() override {
        LuaManager::Shutdown();
        EnvConfig::Instance = nullptr;
        Assets::basePath.clear();
        app().SetPlatform(engine::Platform::Android);
        EngineTest::TearDown();
        fs::remove_all(root_);
    }
    void WriteModule(const std::string& rel, const std::string& text) {
        fs::create_directories((root_ / rel).parent_path());
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // StartGame runs.
        std::ofstream(root_ / rel) << text;
    }
    // Starts the game phase and runs frames until the game's entry module has run.
    void StartGame() {
        AppFacade::Instance().StartUp(false);
        // A failed ASSERT returns only from this helper, so the calling test would carry on.
        ASSERT_TRUE(RunUntil([] { return LuaManager::isLoad; }, 10));
        // isLoad can become true before the entry module has run, and these frames give it time to
        // do so.
        Frames(2);
    }
    std::int64_t Global(const char* name) { return LuaManager::luaEnv->GetGlobal(name).AsInteger(); }

    fs::path root_;
    EnvConfig config_;
};

}  // namespace

TEST_F(LuaHostTest, TicksReachTheGlobalFunctionsAfterTheEntryModule) {
    WriteModule("Lua/Game/Game.lua",
                "updates, lates, fixed = 0, 0, 0\n"
                "function Update(dt, udt) updates = updates + 1 end\n"
                "function LateUpdate() lates = lates + 1 end\n"
                "function FixedUpdate(step) fixed = fixed + 1; lastStep = step end\n");
    StartGame();
    // Frames run by StartGame may already have called Update, so the exact check compares a
    // difference. The other two counters include such earlier ticks and are only checked for at
    // least 10.
    std::int64_t before = Global("updates");
    Frames(10, 0.02);
    EXPECT_EQ(Global("updates") - before, 10);
    EXPECT_GE(Global("lates"), 10);
    EXPECT_GE(Global("fixed"), 10);
    EXPECT_NEAR(LuaManager::luaEnv->GetGlobal("lastStep").AsNumber(), 0.02, 1e-6);
}

TEST_F(LuaHostTest, TickErrorsAreLoggedAndTheNextTickRuns) {
    WriteModule("Lua/Game/Game.lua", "n = 0\nfunction Update() n = n + 1; error('bad tick') end\n");
    LogCapture log;  // the ticks of the start-up frames fail too
    StartGame();
    log.Clear();
    std::int64_t before = Global("n");
    Frames(3);
    EXPECT_EQ(Global("n") - before, 3);
    EXPECT_EQ(log.Count("luaUpdate err : ", engine::LogLevel::Error), 3);
    EXPECT_TRUE(log.Contains("bad tick"));
}

TEST_F(LuaHostTest, TapsGiveOneClickEffectPerSingleTapSequence) {
    WriteModule("Lua/Game/Game.lua",
                "Game = { clicks = 0, resets = 0 }\n"
                "function Game.ClickEffect() Game.clicks = Game.clicks + 1 end\n"
                "function Game.ResetClickEffect() Game.resets = Game.resets + 1 end\n");
    StartGame();
    auto count = [](const char* f) {
        return LuaManager::luaEnv->GetPath(std::string("Game.") + f).AsInteger();
    };
    // One finger held for three frames must count as a single click, and the second finger that
    // follows must not add another. The last number of a touch is its tap count.
    engine::Input::SetTouches({{0, {}, 1}});
    Frames(3);
    engine::Input::SetTouches({{0, {}, 1}, {1, {}, 1}});
    Frame();
    engine::Input::ClearTouches();
    Frames(2);
    EXPECT_EQ(count("clicks"), 1);
    EXPECT_EQ(count("resets"), 1);
    engine::Input::SetTouches({{0, {}, 2}});  // second touch of a double tap
    Frame();
    engine::Input::ClearTouches();
    Frame();
    EXPECT_EQ(count("clicks"), 1);
}

TEST_F(LuaHostTest, CallFunctionRequiresAMissingTableOnceAndDropsTheCall) {
    WriteModule("Lua/Game/Game.lua", "function Bar() bar = (bar or 0) + 1 end\n");
    WriteModule("Lua/Foo.lua", "requires = (requires or 0) + 1\nFoo = { Baz = function(a) got = a end }\n");
    StartGame();
    LogCapture log;
    // The first call finds no table Foo, logs that, and loads the module, but does not run Baz, so
    // got stays nil. The second call finds the table and passes 7, with the module still loaded
    // only once.
    LuaManager::CallFunction("Foo.Baz", {lua::Value(7)});
    EXPECT_EQ(log.Count("获取table失败:Foo", engine::LogLevel::Error), 1);
    EXPECT_TRUE(LuaManager::luaEnv->GetGlobal("got").IsNil());
    LuaManager::CallFunction("Foo.Baz", {lua::Value(7)});
    EXPECT_EQ(Global("got"), 7);
    EXPECT_EQ(Global("requires"), 1);
    // A name without a dot is looked up as a global function.
    LuaManager::CallFunction("Bar", lua::Values{});
    EXPECT_EQ(Global("bar"), 1);
    // A missing function in a table that exists throws, unlike a missing table, which is only
    // logged.
    EXPECT_THROW(LuaManager::CallFunction("Foo.Missing", lua::Values{}), std::exception);
    EXPECT_EQ(LuaManager::getTraceback().rfind("stack traceback", 0), 0u);
    // With debug.traceback replaced by a function that returns nothing, the host must give an
    // empty string rather than fail.
    LuaManager::DoString("debug.traceback = function() end");
    EXPECT_EQ(LuaManager::getTraceback(), "");
}

TEST_F(LuaHostTest, DesktopLookupIgnoresCaseAndMetaFiles) {
    // This file raises an error if it is ever run, so picking it by mistake would be noticed.
    WriteModule("Lua/Game/GAME.txt.meta", "error('meta file')");
    WriteModule("Lua/Game/GAME.txt", "loadedFrom = 'disk'\n");
    StartGame();
    EXPECT_EQ(LuaManager::luaEnv->GetGlobal("loadedFrom").AsString(), "disk");
    LogCapture log;
    EXPECT_FALSE(LuaManager::LoadFile("Nodot").has_value());
    EXPECT_TRUE(log.Contains("Nodot\n", engine::LogLevel::Error));
}

TEST_F(LuaHostTest, ScriptRoutinesRunFrameByFrameWithWaits) {
    WriteModule("Lua/Game/Game.lua", "");
    StartGame();
    // MoveNext counts its calls in steps, yields 1 as Current on the second call only, and returns
    // false on the fourth, which ends the routine.
    LuaManager::DoString(
        "steps = 0\n"
        "it = { i = 0 }\n"
        "function it:MoveNext() self.i = self.i + 1; steps = self.i; self.Current = (self.i == 2) and 1 or "
        "nil;"
        " return self.i < 4 end\n");
    lua::Ref it = LuaManager::luaEnv->GetGlobal("it").AsRef();
    auto* host = engine::GameObject::Create("Host")->AddComponent<LuaUpdater>();
    engine::Routine r = host->StartRoutine(AdditionalBridge::ToRoutine(it));
    // StartRoutine runs the first step at once, before any frame.
    EXPECT_EQ(Global("steps"), 1);
    Frame(0.25);
    EXPECT_EQ(Global("steps"), 2);
    // The wait begins at step 2. Three frames of 0.25 add up to 0.75 seconds, so nothing moves;
    // the fourth reaches 1.0 and runs step 3. That step yields nil, which waits just one frame.
    Frames(3, 0.25);
    EXPECT_EQ(Global("steps"), 2) << "Current = 1 waits one second";
    Frame(0.25);
    EXPECT_EQ(Global("steps"), 3);
    Frame(0.25);
    EXPECT_EQ(Global("steps"), 4);
    EXPECT_TRUE(r.isDone());

    LogCapture log;
    // No frame is run after this routine starts, so the error happens inside StartRoutine. It must
    // be logged and end the routine, not reach the caller.
    LuaManager::DoString("bad = { MoveNext = function() error('step failed') end }");
    engine::Routine failing =
        host->StartRoutine(AdditionalBridge::ToRoutine(LuaManager::luaEnv->GetGlobal("bad").AsRef()));
    EXPECT_TRUE(failing.isDone());
    EXPECT_TRUE(log.Contains("step failed", engine::LogLevel::Error));
}
