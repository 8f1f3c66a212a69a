// The small input behaviours through the event system: the listener's callbacks, the press
// animations and their notifications, the drop-down that opens at its item, the sorting orders
// (once, and again without adding the offset twice), the chat-line drag forwarder, the markers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ListFixture.h"
#include "engine/core/ScriptHost.h"
#include "engine/gfx/Renderers.h"
#include "engine/widgets/Canvas.h"
#include "support/NotificationRecorder.h"
#include "ui/components/Behaviours.h"

namespace {

using engine::GameObject;
using namespace moonport;

class BehaviourTest : public test::UiComponentTest {
  protected:
    // The panel sits in the middle of the 1600 x 900 canvas, so it covers x 700 to 900 and y 400
    // to 500, and a touch at (800, 450) hits it.
    GameObject* Panel(nlohmann::json components) {
        return Canvas({{{"name", "panel"}, {"sizeDelta", {200, 100}}, {"components", components}}})
            ->FindChild("panel");
    }
};

TEST_F(BehaviourTest, TheListenerCallsBackWithItsObjectForEachEvent) {
    GameObject* panel = Panel({{{"type", "Image"}}});
    auto* listener = EventTriggerListener::Get(panel);
    EXPECT_EQ(EventTriggerListener::Get(panel), listener);  // one per object
    std::vector<std::string> heard;
    // The handlers share `heard`, so the order of the events is tested as well as their number.
    auto record = [&](const char* what) {
        return [&heard, what, panel](GameObject* g, engine::PointerEventData&) {
            EXPECT_EQ(g, panel);
            heard.push_back(what);
        };
    };
    listener->onDown.Set(record("down"));
    listener->onUp.Set(record("up"));
    listener->onClick.Set(record("click"));
    listener->onBeginDrag.Set(record("begin"));
    listener->onDrag.Set(record("drag"));
    listener->onEndDrag.Set(record("end"));
    pointer_.Tap({800, 450});
    EXPECT_EQ(heard, (std::vector<std::string>{"down", "up", "click"}));
    heard.clear();
    // The moves go to x 820, 840 and 860. The first one gives both "begin" and "drag", hence three
    // drags. The release is still over the panel, so a click follows even after a drag, between
    // "up" and "end".
    pointer_.Drag({800, 450}, {860, 450}, 3);
    EXPECT_EQ(heard,
              (std::vector<std::string>{"down", "begin", "drag", "drag", "drag", "up", "click", "end"}));
}

TEST_F(BehaviourTest, PressAnimationsScaleAndNotify) {
    moonport::test::NotificationRecorder host;
    engine::ScriptHost* previous = engine::ScriptHost::Current();
    // Installed before the first press, so the count of two further down also shows that
    // ButtonDOScale sends no notification.
    engine::ScriptHost::Install(&host);
    GameObject* panel = Panel({{{"type", "Image"}},
                               {{"type", "ButtonDOScale"},
                                {"fields",
                                 {{"TargetGameObject", ""},
                                  {"ScaleMultiple", 0.8},
                                  {"ButtonDownDuration", 0.1},
                                  {"ButtonDownEase", "OutQuad"},
                                  {"ButtonUpDuration", 0},
                                  {"ButtonUpEase", "Linear"}}}}});
    pointer_.Down({800, 450});
    // Down has run just one frame; ten more let the 0.1 second tween finish, so the scale is the
    // full 0.8.
    Frames(10);
    EXPECT_NEAR(panel->transform().localScale().x, 0.8f, 1e-4f);
    pointer_.Up();
    EXPECT_NEAR(panel->transform().localScale().x, 1.0f, 1e-4f);  // a zero duration jumps

    // Centred at x 800 - 400 = 400, this object is clear of the first panel, which is still in the
    // scene.
    GameObject* other = Canvas({{{"name", "pressed"},
                                 {"sizeDelta", {100, 100}},
                                 {"anchoredPosition", {-400, 0}},
                                 {"components", {{{"type", "Image"}}, {{"type", "ClickAnimation"}}}}}})
                            ->FindChild("pressed");
    // No wait is needed here: the single frame run by Down already gives the scale of 1.1.
    pointer_.Down({400, 450});
    EXPECT_FLOAT_EQ(other->transform().localScale().x, 1.1f);
    pointer_.Up();
    EXPECT_FLOAT_EQ(other->transform().localScale().x, 1.0f);
    ASSERT_EQ(host.notifications.size(), 2u);
    EXPECT_EQ(host.notifications[0], (engine::ScriptArgs{std::string("GAME_ClickAnimation_Down"), other}));
    EXPECT_EQ(host.notifications[1], (engine::ScriptArgs{std::string("GAME_ClickAnimation_Up"), other}));
    engine::ScriptHost::Install(previous);
}

TEST_F(BehaviourTest, DropDownOpensScrolledToTheSelectedItem) {
    GameObject* panel =
        Panel({{{"type", "Image"}},
               {{"type", "DropDownEx"},
                {"fields", {{"options", {"a", "b", "c", "d", "e", "f", "g", "h"}}, {"itemHeight", 30}}}}});
    auto* dropdown = panel->GetComponent<DropDownEx>();
    // Values count from 0, so 3 selects "d". Three items of height 30 lie above it, so the content
    // opens moved by 3 x 30 = 90.
    dropdown->SetValue(3);
    pointer_.Tap({800, 450});
    ASSERT_TRUE(dropdown->isExpanded());
    ASSERT_NE(dropdown->content.get(), nullptr);
    EXPECT_FLOAT_EQ(dropdown->content->transform().anchoredPosition().y, 90);
}

TEST_F(BehaviourTest, SortingOrdersFollowTheCanvasAboveOnce) {
    nlohmann::json layout = {
        {"name", "top"},
        {"components", {{{"type", "Canvas"}, {"fields", {{"sortingOrder", 10}}}}}},
        {"children",
         {{{"name", "effect"},
           {"components", {{{"type", "AutoSorting"}}}},
           {"children", {{{"name", "sparks"}}}}},
          {{"name", "popup"},
           {"components", {{{"type", "Canvas"}}, {{"type", "CanvasAdapt"}, {"fields", {{"offset", 2}}}}}}}}}};
    // Canvas() would run a frame at once, but the renderer must be there with its order 2 before
    // AutoSorting first runs.
    GameObject* top = engine::SceneFile::Instantiate(layout, nullptr, "sorting");
    auto* renderer = top->FindChild("effect/sparks")->AddComponent<engine::MeshRenderer>();
    renderer->sortingOrder = 2;
    Frame();
    // The canvas order 10, the renderer's own 2 and 1 more.
    EXPECT_EQ(renderer->sortingOrder, 13);
    auto* sorting = top->FindChild("effect")->GetComponent<AutoSorting>();
    // AutoSorting turns itself off once it has run, so the test enables it to make it run again.
    EXPECT_FALSE(sorting->enabled());
    EXPECT_EQ(sorting->oldOrder, 10);
    sorting->SetEnabled(true);  // again under the same canvas: no second offset
    Frame();
    EXPECT_EQ(renderer->sortingOrder, 13);
    // The renderer goes from 13 to 23: the new canvas order replaces the 10 applied before. Adding
    // it on top would give at least 33.
    top->GetComponent<engine::Canvas>()->sortingOrder = 20;
    sorting->SetEnabled(true);
    Frame();
    EXPECT_EQ(renderer->sortingOrder, 23);
    auto* popup = top->FindChild("popup")->GetComponent<engine::Canvas>();
    EXPECT_TRUE(popup->overrideSorting);
    // The 10 of the canvas above plus the offset 2. That canvas is at 20 by now, so CanvasAdapt
    // has not followed the later change.
    EXPECT_EQ(popup->sortingOrder, 12);
}

TEST_F(BehaviourTest, ChatLinesForwardDragsToTheirListAndKeepTheirCell) {
    // The line's own ScrollRect has both directions off, so the chat can move only through the
    // forwarded drag.
    nlohmann::json line = {
        {"name", "line"},
        {"active", false},
        {"anchorMin", {0, 1}},
        {"anchorMax", {0, 1}},
        {"sizeDelta", {400, 50}},
        {"components",
         {{{"type", "Image"}},
          {{"type", "ScrollRect"}, {"fields", {{"horizontal", false}, {"vertical", false}}}},
          {{"type", "ChatLinkListener"}, {"fields", {{"cell", ""}}}}}}};
    GameObject* root = Canvas({test::ScrollView(
        "chat", {400, 200}, {{"type", "UICircularScrollView"}, {"fields", {{"m_Direction", "Vertical"}}}},
        {line})});
    auto* list = root->FindChild("chat")->GetComponent<CircularScrollView::UICircularScrollView>();
    list->Init([](GameObject*, int, int) {});
    list->ShowList(50);
    GameObject* first = list->cellInfos_[0].obj.get();
    auto* forwarder = first->GetComponent<ChatLinkListener>();
    // The test sets neither reference; the component has found them by itself.
    ASSERT_NE(forwarder->Scroll.get(), nullptr);
    EXPECT_EQ(forwarder->thisCirScrollRect.get(), list);
    // The view covers y 350 to 550, so 520 lies in the first line, which is 50 high. The finger
    // stays down at the end because draggingCell is cleared on release and must be read before
    // that.
    pointer_.Drag({800, 520}, {800, 600}, 4, false);
    EXPECT_EQ(list->draggingCell.get(), first);
    EXPECT_GT(list->content_->transform().anchoredPosition().y, 30);
    pointer_.Up();
    EXPECT_EQ(list->draggingCell.get(), nullptr);
}

TEST_F(BehaviourTest, MarkersForScripts) {
    GameObject* root =
        Canvas({{{"name", "screen"},
                 {"components",
                  {{{"type", "UIRef"}}, {{"type", "UIRefRoot"}, {"fields", {{"Objects", {"a", "b/c"}}}}}}},
                 {"children", {{{"name", "a"}}, {{"name", "b"}, {"children", {{{"name", "c"}}}}}}}}});
    GameObject* screen = root->FindChild("screen");
    // The layout lists a UIRef, yet the object ends up without such a component.
    EXPECT_EQ(screen->GetComponent<UIRef>(), nullptr);
    auto* refs = screen->GetComponent<UIRefRoot>();
    // Paths are looked up from the screen in the order given, so entry 1 is the object at "b/c".
    ASSERT_EQ(refs->Objects.size(), 2u);
    EXPECT_EQ(refs->Objects[1]->name(), "c");
}

}  // namespace
