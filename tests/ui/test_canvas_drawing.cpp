// Canvases drawn through the render core: real pixels in the screen image for images, text and
// masks, nested canvases by order, and the screen point to rectangle point conversions.
#include <gtest/gtest.h>

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/core/Input.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/RenderTexture.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/Graphics.h"
#include "engine/widgets/Gui.h"
#include "engine/widgets/UiComponents.h"
#include "engine/widgets/UiRenderer.h"
#include "support/EngineFixture.h"
#include "support/PointerDriver.h"

namespace {

using engine::GameObject;
using engine::Vector2;

class CanvasDrawingTest : public moonport::test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::RegisterUiComponents();
        moonport::test::ResetUi();
        app().SetScreenSize(400, 300);
    }
    void TearDown() override {
        moonport::test::ResetUi();
        EngineTest::TearDown();
    }
    static int Ink(const engine::RenderTexture& t, int x0, int y0, int x1, int y1, float minRed = 0.5f) {
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                n += t.GetPixel(x, y).r > minRed;
            }
        }
        return n;
    }
};

TEST_F(CanvasDrawingTest, ImagesTextAndMasksReachTheScreen) {
    nlohmann::json layout = {
        {"name", "Canvas"},
        {"components", {{{"type", "Canvas"}}}},
        {"children",
         {{{"name", "blue"},
           {"anchorMin", {0, 0}},
           {"anchorMax", {0, 0}},
           {"pivot", {0, 0}},
           {"anchoredPosition", {10, 10}},
           {"sizeDelta", {100, 50}},
           {"components", {{{"type", "Image"}, {"fields", {{"color", {0, 0, 1, 1}}}}}}}},
          {{"name", "label"},
           {"anchorMin", {0, 1}},
           {"anchorMax", {0, 1}},
           {"pivot", {0, 1}},
           {"anchoredPosition", {20, -20}},
           {"sizeDelta", {200, 60}},
           {"components",
            {{{"type", "Text"},
              {"fields", {{"text", "Hi 你好"}, {"fontSize", 32}, {"color", {1, 0, 0, 1}}}}}}}},
          {{"name", "mask"},
           {"anchorMin", {1, 0}},
           {"anchorMax", {1, 0}},
           {"pivot", {1, 0}},
           {"sizeDelta", {50, 50}},
           {"components", {{{"type", "RectMask2D"}}}},
           {"children",
            {{{"name", "big"},
              {"sizeDelta", {300, 300}},
              {"components", {{{"type", "Image"}, {"fields", {{"color", {1, 0, 0, 1}}}}}}}}}}}}}};
    engine::SceneFile::Instantiate(layout, nullptr, "drawing");
    Frame();
    Frame();
    const engine::RenderTexture& screen = engine::ScreenImage();
    ASSERT_EQ(screen.width(), 400);
    // The blue image fills 10..110 x 10..60 (from the bottom-left).
    EXPECT_EQ(screen.GetPixel(50, 30), (engine::Color{0, 0, 1, 1}));
    EXPECT_EQ(screen.GetPixel(5, 30), (engine::Color{0, 0, 0, 1}));
    EXPECT_EQ(screen.GetPixel(115, 30).b, 0.0f);
    // The red text's ink lies inside its box (20..220 x 220..280) and nowhere else.
    EXPECT_GT(Ink(screen, 20, 220, 220, 280), 200);
    EXPECT_EQ(Ink(screen, 0, 0, 400, 215) - Ink(screen, 350, 0, 400, 50), 0);
    // The big red square is cut to its mask: 350..400 x 0..50.
    EXPECT_EQ(Ink(screen, 350, 0, 400, 50), 2500);
    EXPECT_EQ(Ink(screen, 300, 50, 350, 100), 0);
    EXPECT_EQ(screen.GetPixel(340, 20), (engine::Color{0, 0, 0, 1}));
}

TEST_F(CanvasDrawingTest, SortingOrderDecidesWhatIsOnTop) {
    auto canvas = [](const char* name, int order, engine::Color c) {
        return nlohmann::json{
            {"name", name},
            {"components", {{{"type", "Canvas"}, {"fields", {{"sortingOrder", order}}}}}},
            {"children",
             {{{"name", "fill"},
               {"anchorMin", {0, 0}},
               {"anchorMax", {1, 1}},
               {"sizeDelta", {0, 0}},
               {"components", {{{"type", "Image"}, {"fields", {{"color", {c.r, c.g, c.b, 1}}}}}}}}}}};
    };
    engine::SceneFile::Instantiate(canvas("top", 5, {0, 1, 0, 1}), nullptr, "a");
    engine::SceneFile::Instantiate(canvas("bottom", 1, {1, 0, 0, 1}), nullptr, "b");
    Frame();
    Frame();
    EXPECT_EQ(engine::ScreenImage().GetPixel(200, 150), (engine::Color{0, 1, 0, 1}));
}

TEST_F(CanvasDrawingTest, ScreenPointsBecomeRectanglePointsWithAndWithoutACamera) {
    GameObject* go = GameObject::Create("panel");
    go->transform().SetSizeDelta({100, 100});
    go->transform().SetPosition({200, 150, 0});
    Vector2 local;
    ASSERT_TRUE(engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(go->transform(), {210, 140},
                                                                                 nullptr, local));
    EXPECT_EQ(local, (Vector2{10, -10}));
    // An orthographic camera looking down +z from (0, 0, -10) with half-height 150 maps the
    // screen centre to the world origin, one pixel per unit.
    GameObject* camObj = GameObject::Create("cam");
    camObj->transform().SetPosition({0, 0, -10});
    auto* cam = camObj->AddComponent<engine::Camera>();
    cam->orthographic = true;
    cam->orthographicSize = 150;
    go->transform().SetPosition({0, 0, 0});
    ASSERT_TRUE(engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(go->transform(), {230, 170},
                                                                                 cam, local));
    EXPECT_NEAR(local.x, 30, 1e-3);
    EXPECT_NEAR(local.y, 20, 1e-3);
    Vector2 back =
        engine::RectTransformUtility::WorldToScreenPoint(cam, go->transform().TransformPoint({30, 20, 0}));
    EXPECT_NEAR(back.x, 230, 1e-3);
    EXPECT_NEAR(back.y, 170, 1e-3);
}

// The immediate-mode layer (console, frame readout) lands in the screen image on top.
TEST_F(CanvasDrawingTest, ImmediateModeLabelsAreDrawn) {
    class Readout : public engine::Component {
      public:
        void OnGUI() override {
            engine::GuiStyle style;
            style.fontSize = 24;
            style.color = {0, 1, 0, 1};
            engine::Gui::Label({10, 10, 200, 40}, "FPS 60 帧", style);
        }
    };
    engine::Gui::Reset();
    GameObject::Create("hud")->AddComponent<Readout>();
    Frames(3);
    const engine::RenderTexture& screen = engine::ScreenImage();
    int green = 0;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            auto c = screen.GetPixel(x, y);
            if (c.g > 0.5f && c.r < 0.3f) {
                ++green;
                // Rectangles of the layer count from the top-left: 10..210 x 10..50 from the top.
                EXPECT_TRUE(x >= 10 && x < 210 && y >= screen.height() - 50 && y < screen.height() - 10)
                    << x << "," << y;
            }
        }
    }
    EXPECT_GT(green, 100);
    engine::Gui::Reset();
}

}  // namespace
