/*
 * Exercises the static helpers of Utility: letterboxing, file reading, shader lookup, the log
 * switch, memory clearing, hashing and the sampling of walkable points. Most of them find their
 * objects in the scene or through static pointers instead of parameters. The tests therefore build
 * a small scene or configuration first and take it down again, and the fixture clears the static
 * requests and turns the log back on so that no test sees the state of another.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <variant>

#include "UiLayouts.h"
#include "bootconfig/EnvConfig.h"
#include "engine/content/Asset.h"
#include "engine/content/Resources.h"
#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/gfx/RenderComponents.h"
#include "engine/widgets/UiComponents.h"
#include "lua/LuaManager.h"
#include "support/EngineFixture.h"
#include "ui/Utility.h"

using moonport::Utility;

namespace {

namespace fs = std::filesystem;

class UtilityTest : public moonport::test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::RegisterUiComponents();
    }
    void TearDown() override {
        Utility::reportObj.reset();
        Utility::shaderReq.reset();
        // A test may leave the log switched off, which would silence the tests that follow.
        engine::Log::SetEnabled(true);
        EngineTest::TearDown();
    }
};

// The picture is limited to 1600 x 810, and each bar gets half of what is left over. For 2000 x
// 1000 that is (1000 - 810) / 2 = 95 above and below and (2000 - 1600) / 2 = 200 at the sides. In
// these cases the scale is the height over 720, held at 1.125: 720 gives 1, while 900 would give
// 1.25 and is held. Without flooring, 810.9 would show a thin bar.
TEST_F(UtilityTest, ResizeWindowLetterBoxesTheRootCanvas) {
    struct Case {
        float width, height;
        float scale;
        bool vertical, horizontal;
        float barHeight, barWidth;
    };
    const Case cases[] = {
        {1600, 810, 1.125f, false, false, 0, 0},
        {1600, 900, 1.125f, true, false, 45, 0},
        {1600, 720, 1.0f, false, false, 0, 0},
        {1800.7f, 810.9f, 1.125f, false, true, 0, 100},  // sizes are floored first
        {2000, 1000, 1.125f, true, true, 95, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        engine::GameObject* root = engine::SceneFile::Instantiate(
            moonport::test::UiRootLayout(c.width, c.height), nullptr, "ui root");
        EXPECT_FLOAT_EQ(Utility::ResizeWindow(), c.scale);
        auto bar = [&](const char* name) {
            return root->FindChild(std::string("RootCanvas/OutArea/") + name);
        };
        for (const char* name : {"up", "down"}) {
            EXPECT_EQ(bar(name)->activeSelf(), c.vertical) << name;
            if (c.vertical) {
                // Only the thickness is set; the 0 is the other axis of the size. The size of a
                // hidden bar is not checked, since it has no effect.
                EXPECT_EQ(bar(name)->transform().sizeDelta(), (engine::Vector2{0, c.barHeight})) << name;
            }
        }
        for (const char* name : {"left", "right"}) {
            EXPECT_EQ(bar(name)->activeSelf(), c.horizontal) << name;
            if (c.horizontal) {
                EXPECT_EQ(bar(name)->transform().sizeDelta(), (engine::Vector2{c.barWidth, 0})) << name;
            }
        }
        // ResizeWindow() takes no arguments and finds the canvas itself, so the canvas of this
        // round must be gone before the next is built.
        engine::DestroyImmediate(root);
    }
}

TEST_F(UtilityTest, ResizeWindowNamesAMissingObject) {
    // The scene is still empty, so even the root is missing. The second part removes a single bar
    // and expects its path in the message.
    EXPECT_THROW(Utility::ResizeWindow(), std::runtime_error);
    auto layout = moonport::test::UiRootLayout(1600, 900);
    layout["children"][0]["children"][0]["children"].erase(3);  // "right"
    engine::SceneFile::Instantiate(layout, nullptr, "ui root");
    try {
        Utility::ResizeWindow();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("OutArea/right"), std::string::npos) << e.what();
    }
}

TEST_F(UtilityTest, GetFileBinaryHonoursTheSizeLimit) {
    const fs::path file = fs::temp_directory_path() / ("moonport-ui-binary-" + std::to_string(::getpid()));
    // The stream is a temporary, closed and flushed at the end of the statement, so the ten bytes
    // are on disk before they are read.
    std::ofstream(file, std::ios::binary) << std::string("0123456789", 10);
    EXPECT_FALSE(Utility::GetFileBinary(file, 9).has_value());
    // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with 9. A file
    // over the limit gives an empty result, while a missing file below throws, so callers can tell
    // the two apart.
    for (std::int64_t limit : {10, 11, 1 << 20}) {
        auto bytes = Utility::GetFileBinary(file, limit);
        ASSERT_TRUE(bytes.has_value()) << limit;
        EXPECT_EQ(engine::ToText(*bytes), "0123456789");
    }
    fs::remove(file);
    EXPECT_THROW(Utility::GetFileBinary(file, 100), std::runtime_error);
}

TEST_F(UtilityTest, FindShaderWithoutTheBundleAsksForTheBuiltIn) {
    ASSERT_FALSE(Utility::shaderReq);
    auto gray = Utility::FindShader("UIGray");
    ASSERT_TRUE(gray);
    EXPECT_EQ(gray->name(), "Custom/UIGray");
    // The very same shader object is expected, not an equal copy. The short name is looked up with
    // "Custom/" in front.
    EXPECT_EQ(gray, engine::Shader::Find("Custom/UIGray"));
    EXPECT_FALSE(Utility::FindShader("NoSuchShader"));
    // Resources not taken from bundles: preloading leaves the built-ins in charge.
    moonport::EnvConfig config;
    config.loadResFromAssetBundle = false;
    moonport::EnvConfig::Instance = &config;
    Utility::PreloadShader();
    EXPECT_FALSE(Utility::shaderReq);
    EXPECT_EQ(Utility::FindShader("OutlineEx")->name(), "Custom/OutlineEx");
    // The configuration is a local variable, so the pointer to it must be cleared before the test
    // returns.
    moonport::EnvConfig::Instance = nullptr;
}

TEST_F(UtilityTest, OpenLogSwitchesTheLogAndTheConsole) {
    struct Probe : engine::Component {};
    moonport::EnvConfig config;
    moonport::EnvConfig::Instance = &config;
    engine::GameObject* reporter = engine::GameObject::Create("Reporter");
    auto* probe = reporter->AddComponent<Probe>();
    // Starts disabled so that the later check proves that opening the log turned it on.
    probe->SetEnabled(false);

    Utility::OpenLog(false);
    EXPECT_FALSE(engine::Log::IsEnabled());
    EXPECT_FALSE(reporter->activeSelf());
    EXPECT_FALSE(config.isDebug);

    // The console is hidden now, so it is found again only because it was kept.
    Utility::OpenLog();
    EXPECT_TRUE(engine::Log::IsEnabled());
    EXPECT_TRUE(reporter->activeSelf());
    EXPECT_TRUE(probe->enabled());
    EXPECT_TRUE(config.isDebug);
    moonport::EnvConfig::Instance = nullptr;
}

TEST_F(UtilityTest, OpenLogWithoutAConsoleOnlySwitchesTheLog) {
    moonport::EnvConfig config;
    moonport::EnvConfig::Instance = &config;
    Utility::OpenLog(false);
    EXPECT_FALSE(engine::Log::IsEnabled());
    // Nothing set this flag, so true is its default. It follows the console, not the log: without
    // a "Reporter" object it stays as it was, even though the log is off.
    EXPECT_TRUE(config.isDebug);
    moonport::EnvConfig::Instance = nullptr;
}

TEST_F(UtilityTest, ClearMemoryCollectsLuaGarbageThenUnusedAssets) {
    moonport::LuaManager::CreateEnvironment();
    // The table is unreachable as soon as the statement ends. Its finaliser sets the global when
    // the collector runs, which makes a collection visible from outside.
    moonport::LuaManager::DoString(
        "collected = false\n"
        "setmetatable({}, { __gc = function() collected = true end })\n");
    auto kept = std::make_shared<engine::TextAsset>("kept", "k");
    engine::Resources::Track(kept);
    std::weak_ptr<engine::TextAsset> unused;
    {
        auto asset = std::make_shared<engine::TextAsset>("unused", "u");
        engine::Resources::Track(asset);
        // Only a weak pointer leaves the block, so the test itself no longer keeps this asset. The
        // other one is still held by "kept" and must survive.
        unused = asset;
    }

    Utility::ClearMemory();

    auto result = moonport::LuaManager::DoString("return collected");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_TRUE(result[0].AsBool());
    EXPECT_TRUE(unused.expired());
    EXPECT_FALSE(kept->destroyed());
    moonport::LuaManager::Shutdown();
    // Takes the surviving asset off the list again, so that it does not show up in later tests.
    engine::Resources::Forget(kept.get());
}

// Needs no engine, hence the plain TEST. The digest is 32 lower-case hexadecimal digits, and empty
// text is hashed like any other.
TEST(UtilityHashTest, Md5OfText) {
    EXPECT_EQ(Utility::GetMD5Hash("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Utility::GetMD5Hash(""), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace

TEST_F(UtilityTest, MethodSetFindsPointsOnTheWalkableSurfaces) {
    // The fixture registers the UI components only; the mesh filters in this scene need these as
    // well.
    engine::RegisterRenderComponents();
    // A 10 x 10 floor at y = 0 (the quad laid flat) and a small raised platform of another area.
    const nlohmann::json floor = {
        {"name", "Floor"},
        {"rotation", {90, 0, 0}},
        {"scale", {10, 10, 1}},
        {"components",
         {{{"type", "MeshFilter"}, {"fields", {{"mesh", "Quad"}}}}, {{"type", "NavMeshSurface"}}}}};
    const nlohmann::json platform = {{"name", "Platform"},
                                     {"position", {20, 3, 0}},
                                     {"rotation", {90, 0, 0}},
                                     {"components",
                                      {{{"type", "MeshFilter"}, {"fields", {{"mesh", "Quad"}}}},
                                       {{"type", "NavMeshSurface"}, {"fields", {{"area", 3}}}}}}};
    // Turned by 90 degrees about x, the unit quad lies flat. Scaled by 10, the floor reaches from
    // -5 to 5 on x and z, while the platform covers 19.5 to 20.5 on x at height 3.
    engine::SceneFile::Instantiate(nlohmann::json::array({floor, platform}), nullptr, "walkable");
    Frames(1);
    auto text = [](const char* t) {
        Utility::MethodParam p;
        p.text = t;
        return p;
    };
    auto sample = [&text](engine::Vector3 centre, const char* radius, const char* distance) {
        Utility::MethodParam p1;
        p1.vector = centre;
        // Operation 5 takes the centre as a vector, but the radius and the distance as text that
        // it parses itself.
        return Utility::MethodSet(5, p1, text(radius), text(distance), {});
    };
    // The point is picked at random within the radius, so it is drawn several times and checked
    // against bounds instead of a fixed position.
    for (int i = 0; i < 5; ++i) {
        const auto found = sample({1, 2, -1}, "1", "4");
        ASSERT_TRUE(std::holds_alternative<engine::Vector3>(found));
        const auto p = std::get<engine::Vector3>(found);
        EXPECT_NEAR(p.y, 0, 1e-4);
        EXPECT_LE(std::abs(p.x - 1), 1.0001f);
        EXPECT_LE(std::abs(p.z + 1), 1.0001f);
    }
    const auto onPlatform = std::get<engine::Vector3>(sample({20, 4, 0}, "0.2", "2"));
    EXPECT_NEAR(onPlatform.y, 3, 1e-4) << "every area counts";
    // From height 6 with a radius of 1, a try is still at least 5 above the floor and cannot reach
    // it within 2. Failure is an empty variant, not an exception.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(sample({0, 6, 0}, "1", "2")))
        << "30 tries, none within reach";
    EXPECT_THROW(sample({0, 0, 0}, "wide", "2"), std::invalid_argument);
    // The centre must be in the vector member; text that looks like a vector is refused.
    EXPECT_THROW(Utility::MethodSet(5, text("(0, 0, 0)"), text("1"), text("2"), {}), std::invalid_argument);
}
