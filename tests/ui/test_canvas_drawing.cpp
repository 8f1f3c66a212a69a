// Canvases drawn through the render core: real pixels in the screen image for images, text and
// masks, nested canvases by order, and the screen point to rectangle point conversions.
#include <gtest/gtest.h>

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/core/Input.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/RenderTexture.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/EventSystem.h"
#include "engine/widgets/Graphics.h"
#include "engine/widgets/Gui.h"
#include "engine/widgets/Selectables.h"
#include "engine/widgets/UiComponents.h"
#include "engine/widgets/UiRenderer.h"
#include "support/EngineFixture.h"
#include "support/PointerDriver.h"

namespace {

using engine::GameObject;
using engine::Vector2;

// Fixes the screen at 400 x 300, which the pixel coordinates in the tests are worked out from.
// GetPixel counts y from the bottom, as the layouts' anchors do, so an anchored rectangle and the
// pixels it covers share the same numbers. The screen centre is (200, 150).
class CanvasDrawingTest : public moonport::test::EngineTest {
  protected:
    // The base set-up comes first because app() is inherited from it. The components are
    // registered before a test instantiates a layout that names them by their type string.
    void SetUp() override {
        EngineTest::SetUp();
        engine::RegisterUiComponents();
        moonport::test::ResetUi();
        app().SetScreenSize(400, 300);
    }
    // Undoes the set-up in reverse: the UI is reset while the base fixture is still up, and the
    // base is torn down last.
    void TearDown() override {
        moonport::test::ResetUi();
        EngineTest::TearDown();
    }
    // Counts the pixels whose red is strictly above minRed. The upper bounds are exclusive, so
    // 350..400 x 0..50 can give at most 50 * 50 = 2500. Pure green, pure blue and black count as
    // nothing, while yellow or white would count as ink.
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
    // The three children sit in separate corners so that their pixels cannot mix: blue at the
    // bottom left, red text at the top left, and the mask at the bottom right. The label hangs
    // from (0, 300) by (20, -20), which gives x 20..220 and y 220..280. The text mixes Latin and
    // Chinese characters, so both have to be laid out in one string.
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
    // Five pixels left of the image, where nothing is drawn, the screen is opaque black. The next
    // check does the same five pixels past the right edge at 110.
    EXPECT_EQ(screen.GetPixel(5, 30), (engine::Color{0, 0, 0, 1}));
    EXPECT_EQ(screen.GetPixel(115, 30).b, 0.0f);
    // The red text's ink lies inside its box (20..220 x 220..280) and nowhere else.
    EXPECT_GT(Ink(screen, 20, 220, 220, 280), 200);
    // Counts red over the full width below y = 215, then takes away the mask's own square, which
    // is red on purpose. A remainder of 0 means that neither the text nor the big image left ink
    // elsewhere in those rows.
    EXPECT_EQ(Ink(screen, 0, 0, 400, 215) - Ink(screen, 350, 0, 400, 50), 0);
    // The big red square is cut to its mask: 350..400 x 0..50.
    EXPECT_EQ(Ink(screen, 350, 0, 400, 50), 2500);
    // Without the mask the 300 x 300 child, centred on (375, 25), would cover x 225..400 and y
    // 0..175 of the screen. This block and the pixel at (340, 20) both lie in that area, so they
    // would be red if the cut failed.
    EXPECT_EQ(Ink(screen, 300, 50, 350, 100), 0);
    EXPECT_EQ(screen.GetPixel(340, 20), (engine::Color{0, 0, 0, 1}));
}

TEST_F(CanvasDrawingTest, SortingOrderDecidesWhatIsOnTop) {
    // Builds a root canvas whose one image stretches over the whole screen: anchors at opposite
    // corners with a zero sizeDelta give the parent's size. Two such canvases overlap at every
    // pixel, so a single sample tells which one is in front.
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
    // The canvas with the higher order is created first on purpose. If creation order decided, the
    // red one made second would cover it and the sample would not be green.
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
    // With no camera, screen points and world points are the same, so the result is the plain
    // offset from the panel's position: (210 - 200, 140 - 150) = (10, -10). The answer comes back
    // through the last argument, hence the assert on the return value before it is read.
    ASSERT_TRUE(engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(go->transform(), {210, 140},
                                                                                 nullptr, local));
    EXPECT_EQ(local, (Vector2{10, -10}));
    // An orthographic camera looking down +z from (0, 0, -10) with half-height 150 maps the
    // screen centre to the world origin, one pixel per unit.
    GameObject* camObj = GameObject::Create("cam");
    camObj->transform().SetPosition({0, 0, -10});
    auto* cam = camObj->AddComponent<engine::Camera>();
    cam->orthographic = true;
    // The half-height of 150 makes the view 300 units high on a 300-pixel screen, which is where
    // one unit per pixel comes from.
    cam->orthographicSize = 150;
    go->transform().SetPosition({0, 0, 0});
    // The panel now sits at the world origin, seen at (200, 150), so (230, 170) is 30 right of it
    // and 20 above. These go through the camera's projection, so they are compared with a
    // tolerance.
    ASSERT_TRUE(engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(go->transform(), {230, 170},
                                                                                 cam, local));
    EXPECT_NEAR(local.x, 30, 1e-3);
    EXPECT_NEAR(local.y, 20, 1e-3);
    // The way back: the local point found above, taken to the world and through the same camera,
    // must land on the screen point it started from.
    Vector2 back =
        engine::RectTransformUtility::WorldToScreenPoint(cam, go->transform().TransformPoint({30, 20, 0}));
    EXPECT_NEAR(back.x, 230, 1e-3);
    EXPECT_NEAR(back.y, 170, 1e-3);
}

// Layouts for the overlap tests: an image filling its parent, one centred, a canvas root.
nlohmann::json Fill(const char* name, engine::Color c) {
    // Zero sizeDelta between opposite corner anchors means exactly the parent's rectangle. The
    // alpha of c is ignored and 1 is used, so the pixel on screen can equal the image's colour
    // without blending.
    return {{"name", name},
            {"anchorMin", {0, 0}},
            {"anchorMax", {1, 1}},
            {"sizeDelta", {0, 0}},
            {"components", {{{"type", "Image"}, {"fields", {{"color", {c.r, c.g, c.b, 1}}}}}}}};
}

// Makes a 100 x 100 image, which on a centred parent covers the screen centre. When canvasFields
// is given, the same object also carries a Canvas, so it becomes a nested canvas with its own
// sorting fields.
nlohmann::json Centred(const char* name, engine::Color c, nlohmann::json canvasFields = nullptr) {
    nlohmann::json components = {{{"type", "Image"}, {"fields", {{"color", {c.r, c.g, c.b, 1}}}}}};
    // Null means no canvas at all; an empty object would still add one with default fields.
    if (!canvasFields.is_null()) {
        components.push_back({{"type", "Canvas"}, {"fields", canvasFields}});
    }
    return {{"name", name},
            {"anchorMin", {0.5, 0.5}},
            {"anchorMax", {0.5, 0.5}},
            {"sizeDelta", {100, 100}},
            {"components", components}};
}

nlohmann::json Root(const char* name, nlohmann::json canvasFields, nlohmann::json children) {
    return {{"name", name},
            {"components", {{{"type", "Canvas"}, {"fields", std::move(canvasFields)}}}},
            {"children", std::move(children)}};
}

// What is seen at a screen point is what a tap there reaches: the topmost hit's colour is the
// pixel's, for canvases of different orders, nested canvases that sort by their own order,
// camera canvases under overlay ones, and a drop-down's list over later canvases.
TEST_F(CanvasDrawingTest, PicturesAndTapsAgreeOnEveryOverlap) {
    const engine::Color red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1};
    // The name matters: the camera canvases below refer to this object as "UIRoot" in worldCamera.
    // It is made before them and outlives every case, and its half-height of 150 again gives one
    // unit per pixel.
    GameObject* camObj = GameObject::Create("UIRoot");
    camObj->transform().SetPosition({0, 0, -100});
    auto* cam = camObj->AddComponent<engine::Camera>();
    cam->orthographic = true;
    cam->orthographicSize = 150;
    cam->clearFlags = engine::CameraClearFlags::Depth;
    // The layouts are instantiated in the order listed, and top is the colour expected at the
    // screen centre. Each case sets the obvious rule against the right one: 11 beats a later root
    // at 10; a nested 3 falls behind a neighbour at 5 although its own root has 10; an overlay at
    // -5 still covers a camera canvas at 50; and order 2 beats order 1 although it was created
    // first.
    struct Case {
        const char* what;
        nlohmann::json layouts;
        engine::Color top;
    } cases[] = {
        {"a nested canvas raised above a later root of the same order",
         {Root("first", {{"sortingOrder", 10}},
               {Centred("raised", red, {{"overrideSorting", true}, {"sortingOrder", 11}})}),
          Root("second", {{"sortingOrder", 10}}, {Fill("cover", green)})},
         red},
        {"a nested canvas that sorts below its root's neighbour",
         {Root("first", {{"sortingOrder", 10}},
               {Centred("lowered", red, {{"overrideSorting", true}, {"sortingOrder", 3}})}),
          Root("second", {{"sortingOrder", 5}}, {Fill("cover", green)})},
         green},
        {"an overlay canvas over a camera canvas of a higher order",
         {Root("overlay", {{"sortingOrder", -5}}, {Centred("small", blue)}),
          Root("screen",
               {{"sortingOrder", 50}, {"renderMode", "ScreenSpaceCamera"}, {"worldCamera", "UIRoot"}},
               {Fill("cover", green)})},
         blue},
        {"camera canvases by their order",
         {Root("upper", {{"sortingOrder", 2}, {"renderMode", "ScreenSpaceCamera"}, {"worldCamera", "UIRoot"}},
               {Centred("small", red)}),
          Root("lower", {{"sortingOrder", 1}, {"renderMode", "ScreenSpaceCamera"}, {"worldCamera", "UIRoot"}},
               {Fill("cover", green)})},
         red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Keeps the roots of this case so that they can be destroyed at its end; any left over
        // would still be drawn and hit in the next case.
        std::vector<GameObject*> made;
        for (const auto& layout : c.layouts) {
            made.push_back(engine::SceneFile::Instantiate(layout, nullptr, "overlap"));
        }
        Frame();
        Frame();
        const Vector2 centre{200, 150};
        const auto hits = engine::EventSystem::RaycastAll(centre);
        ASSERT_FALSE(hits.empty());
        const engine::Color seen = engine::ScreenImage().GetPixel(200, 150);
        EXPECT_EQ(seen, c.top);
        // The first check ties the picture to the expected colour, this one ties the tap to the
        // picture. Comparing colours works because each image in a case has its own opaque colour.
        EXPECT_EQ(hits.front().graphic->color(), seen) << hits.front().gameObject->name();
        for (GameObject* g : made) {
            engine::DestroyImmediate(g);
        }
    }
}

TEST_F(CanvasDrawingTest, ADropDownsListIsSeenAndTappedOverLaterCanvases) {
    engine::SceneFile::Instantiate(
        Root("menu", {{"sortingOrder", 0}},
             {{{"name", "choice"},
               {"anchorMin", {0.5, 1}},
               {"anchorMax", {0.5, 1}},
               {"pivot", {0.5, 1}},
               {"sizeDelta", {200, 40}},
               {"components",
                {{{"type", "Image"}},
                 {{"type", "Dropdown"},
                  {"fields", {{"options", {"one", "two", "three"}}, {"itemHeight", 40}}}}}}}}),
        nullptr, "menu");
    // A later canvas over the screen below the button (y 0..240).
    nlohmann::json cover = Fill("cover", {0, 1, 0, 1});
    // Stops the cover at 0.8 * 300 = 240, below the button at y 260..300. The first tap therefore
    // reaches the button although this canvas has the higher order.
    cover["anchorMax"] = {1, 0.8};
    engine::SceneFile::Instantiate(Root("later", {{"sortingOrder", 5}}, {cover}), nullptr, "later");
    // The driver is handed Frame so that it can advance the app as it plays the pointer's steps.
    moonport::test::PointerDriver pointer([this] { Frame(); });
    Frame();
    pointer.Tap({200, 280});  // the drop-down's button
    auto* dropdown = GameObject::Find("menu/choice")->GetComponent<engine::Dropdown>();
    ASSERT_TRUE(dropdown->isExpanded());
    // Draws the opened list into the screen image before its pixels are read.
    Frame();
    // The list hangs below the button: items 40 high from y = 260 down, the second over the cover.
    const engine::Color item = engine::ScreenImage().GetPixel(120, 200);
    EXPECT_NE(item, (engine::Color{0, 1, 0, 1})) << "the list is drawn over the later canvas";
    const auto hits = engine::EventSystem::RaycastAll({120, 200});
    ASSERT_FALSE(hits.empty());
    // Item names count from 0, so the second entry is "Item 1", and tapping it below gives the
    // value 1.
    EXPECT_NE(hits.front().gameObject->name().find("Item 1"), std::string::npos)
        << hits.front().gameObject->name();
    pointer.Tap({120, 200});
    EXPECT_EQ(dropdown->value(), 1);
}

// A copy of a live panel (a picture, a text, a mask cutting a child) draws as the original does,
// where it is placed: the pixels match, shifted by the copy's offset.
TEST_F(CanvasDrawingTest, ACopyOfALivePanelDrawsLikeTheOriginal) {
    nlohmann::json label = {
        {"name", "label"},
        {"anchorMin", {0, 1}},
        {"anchorMax", {0, 1}},
        {"pivot", {0, 1}},
        {"sizeDelta", {140, 40}},
        {"components",
         {{{"type", "Text"},
           {"fields", {{"text", "Copy 复制"}, {"fontSize", 24}, {"color", {1, 1, 0, 1}}}}}}}};
    // Centred on the panel and moved by (60, -40), this covers x 85..185 and y -10..50 of a panel
    // 150 wide and 120 high. It sticks out on the right and at the bottom, so the mask has
    // something to cut.
    nlohmann::json spill = {{"name", "spill"},
                            {"anchoredPosition", {60, -40}},
                            {"sizeDelta", {100, 60}},
                            {"components", {{{"type", "Image"}, {"fields", {{"color", {1, 0, 0, 1}}}}}}}};
    nlohmann::json panelLayout = {
        {"name", "panel"},
        {"anchorMin", {0, 0}},
        {"anchorMax", {0, 0}},
        {"pivot", {0, 0}},
        {"anchoredPosition", {10, 10}},
        {"sizeDelta", {150, 120}},
        {"components",
         {{{"type", "Image"}, {"fields", {{"color", {0.2, 0.3, 0.9, 1}}}}}, {{"type", "RectMask2D"}}}},
        {"children", {label, spill}}};
    GameObject* canvas = engine::SceneFile::Instantiate(
        Root("screen", nlohmann::json::object(), {panelLayout}), nullptr, "panel");
    GameObject* panel = canvas->FindChild("panel");
    // Done before cloning and different from the layout's red. A copy rebuilt from the layout
    // instead of the live object would show red here and fail the comparison.
    panel->FindChild("spill")->GetComponent<engine::Image>()->SetColor({0, 1, 0, 1});  // a live change
    GameObject* copy = engine::Clone(*panel, canvas);
    // The original is at (10, 10) with the same anchors, so the copy lies exactly 200 pixels to
    // its right. That is the shift used when the pixels are compared.
    copy->transform().SetAnchoredPosition({210, 10});
    Frame();
    Frame();
    const engine::RenderTexture& screen = engine::ScreenImage();
    int differing = 0, inked = 0;
    // The window of 180 x 140 holds the whole panel (10..160 x 10..130) with a border around it,
    // so spill past the mask would be noticed too. Shifted by 200 it ends at x = 380, still on the
    // screen.
    for (int y = 0; y < 140; ++y) {
        for (int x = 0; x < 180; ++x) {
            const engine::Color a = screen.GetPixel(x, y), b = screen.GetPixel(x + 200, y);
            differing += !(a == b);
            // Red above one half can only be the yellow text: the panel's red is 0.2 and the spill
            // is green by now. Counting it guards against two equally empty pictures passing as a
            // match.
            inked += a.r > 0.5f;
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(inked, 50) << "the text's ink is there";
    EXPECT_EQ(screen.GetPixel(320, 30), (engine::Color{0, 1, 0, 1})) << "the live colour, cut to the mask";
    // The copy's spill would reach x = 395 uncut, while its mask ends at 210 + 150 = 360. So x =
    // 365 is inside the image but outside the mask.
    EXPECT_EQ(screen.GetPixel(365, 30).g, 0.0f) << "nothing outside the copy's mask";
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
            // Accepts the label's green, including edge pixels at more than half strength, and
            // leaves out anything with noticeable red, such as white.
            if (c.g > 0.5f && c.r < 0.3f) {
                ++green;
                // Rectangles of the layer count from the top-left: 10..210 x 10..50 from the top.
                EXPECT_TRUE(x >= 10 && x < 210 && y >= screen.height() - 50 && y < screen.height() - 10)
                    << x << "," << y;
            }
        }
    }
    // The position check in the loop runs only for green pixels, so without this count a label
    // that was never drawn would pass.
    EXPECT_GT(green, 100);
    engine::Gui::Reset();
}

// A label wider than its rectangle wraps onto the next line, unless its style says not to (the
// frame readout): then its one line runs on to the right and nothing falls below the rectangle.
TEST_F(CanvasDrawingTest, ALabelThatDoesNotWrapKeepsItsOneLine) {
    for (const bool wrap : {true, false}) {
        class Readout : public engine::Component {
          public:
            // A class inside a function cannot use that function's local variables, so the loop's
            // value is copied into this field after the component is added and before any frame
            // runs.
            bool wrap = true;
            void OnGUI() override {
                engine::GuiStyle style{36, true, {0, 1, 0, 1}, wrap};
                engine::Gui::Label({10, 10, 200, 50}, "FPS:61.7 , 61.7", style);
            }
        };
        engine::Gui::Reset();
        GameObject* hud = GameObject::Create("hud");
        hud->AddComponent<Readout>()->wrap = wrap;
        Frames(3);
        const engine::RenderTexture& screen = engine::ScreenImage();
        // The rectangle covers x 10..210 and, counted from the top, y 10..60. Ink at x 210 or more
        // has run out to the right; ink at y below 300 - 60 = 240 has gone under it. Wrapping must
        // give the second and not the first, and no wrapping the reverse.
        int right = 0, below = 0;
        for (int y = 0; y < screen.height(); ++y) {
            for (int x = 0; x < screen.width(); ++x) {
                auto c = screen.GetPixel(x, y);
                if (c.g > 0.5f && c.r < 0.3f) {
                    right += x >= 210;
                    below += y < screen.height() - 60;
                }
            }
        }
        EXPECT_EQ(right > 0, !wrap) << "wrap " << wrap;
        EXPECT_EQ(below > 0, wrap) << "wrap " << wrap;
        // The wrapped label has to go before the second pass, or its lower line would still be
        // counted as ink below the rectangle.
        engine::DestroyImmediate(hud);
    }
    engine::Gui::Reset();
}

}  // namespace
