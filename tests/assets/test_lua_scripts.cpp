/*
 * Checks that a script module is found by its whole entry name in a bundle, ignoring case, and
 * that the first or last part of that name alone finds nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "assets/Assets.h"
#include "assets/LuaScripts.h"
#include "engine/content/BundleFile.h"
#include "support/EngineFixture.h"

using namespace moonport;
namespace fs = std::filesystem;

class LuaScriptsTest : public moonport::test::EngineTest {};

TEST_F(LuaScriptsTest, ModulesAreTheirOwnEntriesOnly) {
    const fs::path dir = fs::temp_directory_path() / ("moonport-luascripts-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "lua");
    engine::BundleWriter writer;
    writer.Add("UI.Window", "TextAsset", engine::ToBytes("return 'window'"));
    writer.WriteFile(dir / "lua/core.bndlpak");
    // Both paths end in "/" because bundle names are appended to them directly. The update
    // directory is never created, so the bundle is read from the base path.
    Assets::basePath = dir.string() + "/";
    Assets::updatePath = (dir / "update").string() + "/";
    Assets::Initialize();

    auto window = LuaScripts::Load("lua/core.bndlpak", "ui.window");
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(engine::ToText(*window), "return 'window'");
    EXPECT_FALSE(LuaScripts::Load("lua/core.bndlpak", "UI").has_value())
        << "a prefix of a module is no module";
    EXPECT_FALSE(LuaScripts::Load("lua/core.bndlpak", "Window").has_value());

    LuaScripts::Clear();
    Assets::Reset();
    Assets::basePath.clear();
    Assets::updatePath.clear();
    fs::remove_all(dir);
}
