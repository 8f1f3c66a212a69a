// The composition root: it installs every hook (the start-up check names none beyond the
// subsystems this build does not have yet), and a game runs through it in-process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/shell/Shell.h"
#include "boot/GameManager.h"
#include "engine/content/SceneFile.h"
#include "engine/core/Hook.h"
#include "lua/LuaManager.h"
#include "support/EngineFixture.h"

namespace moonport::test {
namespace fs = std::filesystem;

// Checks the process-wide list of named hooks, then plays a small game on top of it. The first
// tests compare the hooks left empty by the shell's install with its declared exceptions and
// follow probe hooks as they are filled and cleared. The last one writes a Lua script into a
// temporary package, installs the hooks, loads the start scene and counts updates. The script and
// the hooks have to be in place before the scene loads.
TEST(ShellHooks, InstallLeavesOnlyTheNotYetProvidedHooks) {
    app::Shell::Install({});
    EXPECT_EQ(app::Shell::UninstalledHooks(), app::Shell::NotYetProvided());
    // Every name on the list is a hook that exists (the list does not outlive its hooks).
    const auto all = engine::HookBase::All();
    for (const auto& name : app::Shell::NotYetProvided()) {
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
    }
}

TEST(ShellHooks, TheCheckNamesAnUninstalledHook) {
    // Construction alone registers the name, so the check finds it with no further call.
    engine::Hook<void()> probe{"Test.probe"};
    LogCapture log;
    EXPECT_FALSE(app::Shell::CheckHooks());
    EXPECT_TRUE(log.Contains("Test.probe", engine::LogLevel::Warning));
    probe = [] {};
    const auto missing = app::Shell::UninstalledHooks();
    EXPECT_EQ(std::find(missing.begin(), missing.end(), "Test.probe"), missing.end());
}

TEST(ShellHooks, AHookCallsItsFallbackUntilInstalledAndNamesItselfWithout) {
    engine::Hook<int(int)> withFallback{"Test.withFallback", [](int x) { return -x; }};
    EXPECT_TRUE(static_cast<bool>(withFallback));
    EXPECT_FALSE(withFallback.installed());
    EXPECT_EQ(withFallback(3), -3);
    withFallback = [](int x) { return x * 2; };
    EXPECT_EQ(withFallback(3), 6);
    // Clearing removes the installed function but not the fallback: 3 gave 6 while installed and
    // gives -3 again here.
    withFallback = nullptr;
    EXPECT_EQ(withFallback(3), -3);

    engine::Hook<void()> bare{"Test.bare"};
    EXPECT_FALSE(static_cast<bool>(bare));
    try {
        bare();
        FAIL() << "an uninstalled hook without fallback must throw";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("Test.bare"), std::string::npos);
    }
}

class ShellGameTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        dir_ = fs::temp_directory_path() / ("moonport-shell-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "package" / "Lua" / "Game");
        fs::create_directories(dir_ / "data");
        fs::copy_file(fs::path(MOONPORT_SOURCE_DIR) / "sample/content/Raw/Start.scene",
                      dir_ / "package/Start.scene");
        app().SetPlatform(engine::Platform::WindowsPlayer);
        app().SetPackagePath(dir_ / "package");
        app().SetDataPath(dir_ / "data");
    }
    void TearDown() override {
        // Lua goes down while the engine fixture is still up; the directory that holds its scripts
        // is removed last.
        LuaManager::Shutdown();
        EngineTest::TearDown();
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(ShellGameTest, TheDesktopGameRunsThroughTheRoot) {
    // The stream is a temporary, so the script is flushed and closed when this statement ends.
    std::ofstream(dir_ / "package/Lua/Game/Game.lua")
        << "ticks = 0\nfunction Update() ticks = ticks + 1 end\n";
    LogCapture log;
    app::Shell::Install({});
    // The flag is static; a true left by an earlier game would end the wait below at once.
    GameManager::gameEntered = false;
    engine::SceneFile::Load(dir_ / "package/Start.scene");
    ASSERT_TRUE(RunUntil([] { return GameManager::gameEntered; }));
    Frames(3);
    auto ticks = LuaManager::DoString("return ticks");
    ASSERT_EQ(ticks.size(), 1u);
    // A lower bound, since updates may already have run before the flag was seen.
    EXPECT_GE(ticks[0].AsNumber(), 3);
}

}  // namespace moonport::test
