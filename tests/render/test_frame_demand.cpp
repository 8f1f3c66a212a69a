// Frames drawn on demand, as the program runs them: a frame whose picture nothing takes (no
// capture of it, no window, no request) rasterises nothing at all, while the
// scene, its layout and its meshes go on; a frame that something takes is drawn whole.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/core/Time.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/FrameOutputs.h"
#include "engine/gfx/Rasterizer.h"
#include "engine/gfx/RenderPipeline.h"
#include "engine/widgets/CanvasUpdate.h"
#include "engine/widgets/Graphics.h"
#include "engine/widgets/Gui.h"
#include "engine/widgets/UiComponents.h"
#include "render/DualBlur.h"
#include "render/InstallRender.h"
#include "support/EngineFixture.h"
#include "support/PointerDriver.h"

namespace {

namespace fs = std::filesystem;
using engine::GameObject;

class FrameDemandTest : public moonport::test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::RegisterUiComponents();
        moonport::test::ResetUi();
        engine::Gui::Reset();
        app().SetScreenSize(320, 240);
        moonport::InstallRender();
        // A camera on the screen, an interface canvas with a picture, and an on-screen label.
        auto* camera = GameObject::Create("Main Camera")->AddComponent<engine::Camera>();
        camera->clearFlags = engine::CameraClearFlags::SolidColor;
        engine::SceneFile::Instantiate(
            {{"name", "Canvas"},
             {"components", {{{"type", "Canvas"}}}},
             {"children",
              {{{"name", "picture"},
                {"sizeDelta", {100, 50}},
                {"components", {{{"type", "Image"}, {"fields", {{"color", {0, 0, 1, 1}}}}}}}}}}},
            nullptr, "demand");
        GameObject::Create("hud")->AddComponent<Readout>();
        picture_ = GameObject::Find("picture");
        moonport::InstallPictures({});
    }
    void TearDown() override {
        moonport::BlurImg::canShot = false;
        moonport::test::ResetUi();
        engine::Gui::Reset();
        EngineTest::TearDown();
        if (!dir_.empty()) {
            fs::remove_all(dir_);
        }
    }
    class Readout : public engine::Component {
      public:
        void OnGUI() override { engine::Gui::Label({10, 10, 200, 40}, "FPS 60"); }
    };
    // Pixels rasterised (triangles and blits) by one frame.
    long long FramePixels() {
        engine::render::ResetStats();
        Frame();
        const auto stats = engine::render::Stats();
        return stats.pixels + stats.drawCalls + stats.blits;
    }
    GameObject* picture_ = nullptr;
    fs::path dir_;
};

TEST_F(FrameDemandTest, AFrameNobodyTakesRasterisesNothingWhileTheSceneGoesOn) {
    auto* image = picture_->GetComponent<engine::Image>();
    ASSERT_NE(image, nullptr);
    const int rebuilds = image->rebuildCount();
    // Not even the screen is cleared: a mark left in it stays.
    engine::ScreenImage().SetPixel(3, 4, {1, 0, 1, 1});
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(FramePixels(), 0) << "frame " << i;
        EXPECT_FALSE(engine::RenderPipeline::drawingThisFrame());
    }
    EXPECT_EQ(engine::ScreenImage().GetPixel(3, 4), (engine::Color{1, 0, 1, 1}));
    // Layout and meshes still follow the scene: a resized picture rebuilds its mesh.
    picture_->transform().SetSizeDelta({120, 60});
    EXPECT_EQ(FramePixels(), 0);
    EXPECT_GT(image->rebuildCount(), rebuilds);
    // The immediate-mode layer still records its frame, though nothing is drawn.
    EXPECT_FALSE(engine::Gui::LastFrame().empty());
}

TEST_F(FrameDemandTest, EachTakerGetsItsFramesDrawnAndOnlyThose) {
    // A request: the next frame only.
    engine::RenderPipeline::RequestFrame();
    EXPECT_GT(FramePixels(), 0);
    EXPECT_EQ(FramePixels(), 0);

    // A capture draws the frames it writes, and nothing between them.
    dir_ = fs::temp_directory_path() / ("moonport-demand-" + std::to_string(::getpid()));
    engine::render::CaptureOptions capture;
    capture.directory = dir_;
    capture.frames = {engine::Time::frameCount() + 2};
    const int id = engine::render::InstallCapture(capture);
    EXPECT_EQ(FramePixels(), 0);
    EXPECT_GT(FramePixels(), 0);
    EXPECT_EQ(FramePixels(), 0);
    EXPECT_TRUE(fs::exists(dir_ / ("frame-" + std::string(5 - std::to_string(capture.frames[0]).size(), '0') +
                                   std::to_string(capture.frames[0]) + "-screen.png")));
    engine::RenderPipeline::RemoveCallback(id);

    // The blur ends in the interface's picture: shown, it is drawn only in a frame that is taken.
    moonport::test::LogCapture log;  // the blur's settings asset is not in this test's content
    moonport::BlurImg::canShot = true;
    EXPECT_EQ(FramePixels(), 0);
    engine::RenderPipeline::RequestFrame();
    EXPECT_GT(FramePixels(), 0);
    moonport::BlurImg::canShot = false;

    // A frame output without a say of its own (a window) takes every frame.
    const int output = engine::RenderPipeline::AddFrameOutput([] {});
    EXPECT_GT(FramePixels(), 0);
    EXPECT_GT(FramePixels(), 0);
    engine::RenderPipeline::RemoveCallback(output);
    EXPECT_EQ(FramePixels(), 0);
}

// Without the program's pictures (tools, tests reading images) every frame is drawn.
TEST_F(FrameDemandTest, DrawingEveryFrameIsTheDefault) {
    engine::RenderPipeline::SetDrawOnDemand(false);
    EXPECT_GT(FramePixels(), 0);
    EXPECT_GT(FramePixels(), 0);
}

}  // namespace
