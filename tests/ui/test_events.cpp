// Pointer events over real layouts: hit testing in draw order through masks and raycast
// filters, delivery to the first handler upward, the drag threshold, and a scroll view's drag
// with inertia on the manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/core/Input.h"
#include "engine/core/Time.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/EventSystem.h"
#include "engine/widgets/Graphics.h"
#include "engine/widgets/Mask.h"
#include "engine/widgets/ScrollRect.h"
#include "engine/widgets/Selectables.h"
#include "engine/widgets/Tween.h"
#include "engine/widgets/UiComponents.h"
#include "support/EngineFixture.h"
#include "support/PointerDriver.h"

namespace {

using engine::GameObject;
using engine::Vector2;

// Records the events an object hears.
class Recorder : public engine::Component,
                 public engine::IPointerDownHandler,
                 public engine::IPointerUpHandler,
                 public engine::IPointerClickHandler,
                 public engine::IBeginDragHandler,
                 public engine::IDragHandler,
                 public engine::IEndDragHandler,
                 public engine::IPointerEnterHandler,
                 public engine::IPointerExitHandler {
  public:
    std::vector<std::string> heard;
    void OnPointerDown(engine::PointerEventData&) override { heard.push_back("down"); }
    void OnPointerUp(engine::PointerEventData&) override { heard.push_back("up"); }
    void OnPointerClick(engine::PointerEventData& e) override {
        heard.push_back("click" + std::to_string(e.clickCount));
    }
    void OnBeginDrag(engine::PointerEventData&) override { heard.push_back("begin"); }
    void OnDrag(engine::PointerEventData&) override { heard.push_back("drag"); }
    void OnEndDrag(engine::PointerEventData&) override { heard.push_back("end"); }
    void OnPointerEnter(engine::PointerEventData&) override { heard.push_back("enter"); }
    void OnPointerExit(engine::PointerEventData&) override { heard.push_back("exit"); }
};

// Refuses hits in the left half of the screen.
class LeftHalfFilter : public engine::Component, public engine::RaycastFilter {
  public:
    bool IsRaycastLocationValid(Vector2 p, const engine::Camera*) override { return p.x >= 800; }
};

class EventTest : public moonport::test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::RegisterUiComponents();
        moonport::test::ResetUi();
        app().SetScreenSize(1600, 900);
        engine::Input::SetMousePosition({-10000, -10000});  // the mouse stays out of the way
    }
    void TearDown() override {
        moonport::test::ResetUi();
        EngineTest::TearDown();
    }
    moonport::test::PointerDriver pointer_{[this] { Frame(); }};

    // A screen canvas with two overlapping panels; "front" is drawn later.
    GameObject* Build() {
        auto make = [](const char* name, float x) {
            return nlohmann::json{{"name", name},
                                  {"sizeDelta", {400, 300}},
                                  {"anchoredPosition", {x, 0}},
                                  {"components", {{{"type", "Image"}}}},
                                  {"children",
                                   {{{"name", "label"},
                                     {"sizeDelta", {100, 40}},
                                     {"components", {{{"type", "Text"}, {"fields", {{"text", "x"}}}}}}}}}};
        };
        nlohmann::json layout = {{"name", "Canvas"},
                                 {"components", {{{"type", "Canvas"}}}},
                                 {"children", {make("back", 0), make("front", 100)}}};
        GameObject* root = engine::SceneFile::Instantiate(layout, nullptr, "events");
        Frame();  // the canvas takes the screen's size
        return root;
    }
};

TEST_F(EventTest, HitsFollowDrawOrderFiltersAndMasks) {
    GameObject* root = Build();
    GameObject* back = root->FindChild("back");
    GameObject* front = root->FindChild("front");
    // Screen centre (800, 450) is the canvas centre; back spans 600..1000, front 700..1100.
    auto top = [](Vector2 p) {
        auto hits = engine::EventSystem::RaycastAll(p);
        return hits.empty() ? std::string("-") : hits.front().gameObject->name();
    };
    EXPECT_EQ(top({650, 450}), "back");
    EXPECT_EQ(top({850, 450}), "label");  // front's label is drawn last
    EXPECT_EQ(top({1050, 450}), "front");
    EXPECT_EQ(top({1200, 450}), "-");
    // A graphic that is no raycast target lets the hit through.
    front->FindChild("label")->GetComponent<engine::Text>()->raycastTarget = false;
    EXPECT_EQ(top({850, 450}), "front");
    // A filter on the front panel refuses the left half of the screen for it and its children.
    front->AddComponent<LeftHalfFilter>();
    EXPECT_EQ(top({750, 450}), "label");  // back's label at 750..850
    EXPECT_EQ(top({790, 550}), "back");
    EXPECT_EQ(top({850, 450}), "front");
    // A rectangle mask on the back panel, shrunk to 600..700, clips its label's hits.
    back->AddComponent<engine::RectMask2D>();
    back->transform().SetSizeDelta({100, 300});
    back->transform().SetAnchoredPosition({-150, 0});
    EXPECT_EQ(top({775, 450}), "-");  // the label is outside its mask here
    EXPECT_EQ(top({700, 450}), "label");
}

TEST_F(EventTest, TapClicksAndDragsPassTheThreshold) {
    GameObject* root = Build();
    GameObject* front = root->FindChild("front");
    auto* rec = front->AddComponent<Recorder>();
    // The label has no handler: events go up to the panel.
    pointer_.Tap({900, 450});
    EXPECT_EQ(rec->heard, (std::vector<std::string>{"enter", "down", "up", "click1", "exit"}));
    rec->heard.clear();
    pointer_.Tap({900, 450});
    EXPECT_EQ(rec->heard[3], "click2");  // within the double-click time
    rec->heard.clear();
    Frames(30);
    // 9 pixels is below the 10-pixel threshold: a click, no drag.
    pointer_.Drag({900, 450}, {909, 450}, 3);
    EXPECT_EQ(rec->heard, (std::vector<std::string>{"enter", "down", "up", "click1", "exit"}));
    rec->heard.clear();
    Frames(30);
    // 40 pixels: the drag begins once 10 pixels are passed and the click is cancelled.
    pointer_.Drag({900, 450}, {940, 450}, 4);
    // The panel handles both press and drag, so the press stays eligible for a click.
    EXPECT_EQ(rec->heard, (std::vector<std::string>{"enter", "down", "begin", "drag", "drag", "drag", "drag",
                                                    "up", "click1", "end", "exit"}));
}

TEST_F(EventTest, ButtonsReactToTapsAndLayoutListenersCallComponentMethods) {
    static int calls = 0;
    calls = 0;
    class Counter : public engine::Component {
      public:
        const char* TypeName() const override { return "Counter"; }
    };
    engine::ComponentMethods::Register("Counter", "Count", [](engine::Component&) { ++calls; });
    nlohmann::json layout = {
        {"name", "Canvas"},
        {"components", {{{"type", "Canvas"}}}},
        {"children",
         {{{"name", "logic"}},
          {{"name", "ok"},
           {"sizeDelta", {200, 80}},
           {"components",
            {{{"type", "Image"}},
             {{"type", "Button"},
              {"fields",
               {{"onClick", {{{"target", "logic"}, {"component", "Counter"}, {"method", "Count"}}}}}}}}}}}}};
    GameObject* root = engine::SceneFile::Instantiate(layout, nullptr, "button");
    root->FindChild("logic")->AddComponent<Counter>();
    int heard = 0;
    root->FindChild("ok")->GetComponent<engine::Button>()->onClick.AddListener([&] { ++heard; });
    Frame();
    pointer_.Tap({800, 450});
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(calls, 1);
    pointer_.Tap({1000, 450});  // outside
    EXPECT_EQ(heard, 1);
}

TEST_F(EventTest, ScrollViewDragsWithInertiaAndSpringsBack) {
    nlohmann::json layout = {
        {"name", "Canvas"},
        {"components", {{{"type", "Canvas"}}}},
        {"children",
         {{{"name", "view"},
           {"sizeDelta", {400, 400}},
           {"components",
            {{{"type", "Image"}},
             {{"type", "RectMask2D"}},
             {{"type", "ScrollRect"}, {"fields", {{"horizontal", false}, {"content", "content"}}}}}},
           {"children",
            {{{"name", "content"},
              {"anchorMin", {0, 1}},
              {"anchorMax", {1, 1}},
              {"pivot", {0.5, 1}},
              {"sizeDelta", {0, 2000}}}}}}}}};
    GameObject* root = engine::SceneFile::Instantiate(layout, nullptr, "scroll");
    auto* scroll = root->FindChild("view")->GetComponent<engine::ScrollRect>();
    GameObject* content = root->FindChild("view/content");
    std::vector<float> values;
    scroll->onValueChanged.AddListener([&](Vector2 v) { values.push_back(v.y); });
    Frame();
    EXPECT_FLOAT_EQ(scroll->verticalNormalizedPosition(), 1.0f);  // at the top
    // Drag up by 200 pixels over 10 frames (20 per frame at 60 fps: 1200 px/s), keep holding.
    pointer_.Drag({800, 300}, {800, 500}, 10, false);
    // The first frame's 20 pixels pass the threshold; the drag counts from there.
    EXPECT_NEAR(content->transform().anchoredPosition().y, 180.0f, 0.5f);
    const size_t duringDrag = values.size();
    EXPECT_GE(duringDrag, 9u);  // once per frame that moved
    pointer_.Up();
    const float released = content->transform().anchoredPosition().y;
    EXPECT_GT(scroll->velocity().y, 500.0f);
    Frames(30);
    const float after = content->transform().anchoredPosition().y;
    EXPECT_GT(after, released + 100.0f);              // inertia carried it on
    EXPECT_LT(scroll->velocity().y, 1200.0f * 0.6f);  // and it slows down
    Frames(600);
    EXPECT_EQ(scroll->velocity().y, 0.0f);
    const size_t settled = values.size();
    Frames(5);
    EXPECT_EQ(values.size(), settled);  // no change, no event
    // Dragged past the top, an elastic view springs back to 0.
    pointer_.Drag({800, 500}, {800, 100}, 4);
    Frames(120);
    EXPECT_NEAR(content->transform().anchoredPosition().y, 0.0f, 0.5f);
    // A disabled view ignores drags.
    scroll->SetEnabled(false);
    pointer_.Drag({800, 300}, {800, 500}, 4);
    EXPECT_NEAR(content->transform().anchoredPosition().y, 0.0f, 0.5f);
}

TEST_F(EventTest, NormalisedPositionIsDefinedForSmallContent) {
    nlohmann::json layout = {
        {"name", "Canvas"},
        {"components", {{{"type", "Canvas"}}}},
        {"children",
         {{{"name", "view"},
           {"sizeDelta", {400, 400}},
           {"components", {{{"type", "ScrollRect"}, {"fields", {{"content", "content"}}}}}},
           {"children", {{{"name", "content"}, {"pivot", {0.5, 1}}, {"sizeDelta", {100, 100}}}}}}}}};
    GameObject* root = engine::SceneFile::Instantiate(layout, nullptr, "small");
    auto* scroll = root->FindChild("view")->GetComponent<engine::ScrollRect>();
    Frame();
    Vector2 n = scroll->normalizedPosition();
    EXPECT_TRUE(n.x == 0.0f || n.x == 1.0f);
    EXPECT_TRUE(n.y == 0.0f || n.y == 1.0f);
    scroll->SetVerticalNormalizedPosition(0.5f);  // nothing to scroll: no movement, no NaN
    EXPECT_FALSE(std::isnan(root->FindChild("view/content")->transform().anchoredPosition().y));
}

TEST_F(EventTest, TweensEaseOnScaledTimeAndStop) {
    GameObject* go = GameObject::Create("t");
    engine::Tweens::ScaleTo(go, {2, 2, 2}, 1.0f, engine::Tweens::Options(engine::Ease::Linear));
    Frames(30);  // half a second
    EXPECT_NEAR(go->transform().localScale().x, 1.5f, 0.02f);
    engine::Time::SetTimeScale(0);
    Frames(30);
    EXPECT_NEAR(go->transform().localScale().x, 1.5f, 0.02f);
    engine::Time::SetTimeScale(1);
    EXPECT_EQ(engine::Tweens::Kill(go), 1);
    Frames(60);
    EXPECT_NEAR(go->transform().localScale().x, 1.5f, 0.02f);
    engine::Tweens::MoveTo(go, {5, 0, 0}, 0.0f);  // zero duration jumps
    EXPECT_EQ(go->transform().position().x, 5.0f);
    struct Case {
        engine::Ease ease;
        float at, want;
    };
    for (Case c : {Case{engine::Ease::InQuad, 0.5f, 0.25f}, Case{engine::Ease::OutQuad, 0.5f, 0.75f},
                   Case{engine::Ease::InOutCubic, 0.25f, 0.0625f}, Case{engine::Ease::OutBounce, 1.0f, 1.0f},
                   Case{engine::Ease::InBack, 0.0f, 0.0f}, Case{engine::Ease::InOutSine, 0.5f, 0.5f}}) {
        EXPECT_NEAR(engine::EaseValue(c.ease, c.at), c.want, 1e-3f) << static_cast<int>(c.ease);
    }
    EXPECT_LT(engine::EaseValue(engine::Ease::InBack, 0.2f), 0.0f);  // overshoots backwards
}

}  // namespace
