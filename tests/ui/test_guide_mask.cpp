// The guide mask over a real canvas: the frame's size and place over its target (85 %, scale,
// a moving target), a target without a rectangle, the raycast filter's truth table through
// taps, and the "Guide_Click" notification.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ListFixture.h"
#include "engine/content/SceneFile.h"
#include "engine/core/ScriptHost.h"
#include "engine/gfx/Camera.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/Selectables.h"
#include "support/NotificationRecorder.h"
#include "ui/InstallUi.h"
#include "ui/components/GuideMask.h"

namespace {

using engine::GameObject;
using engine::Vector2;
using moonport::GuideMask;

class GuideTest : public moonport::test::UiComponentTest {
  protected:
    void SetUp() override {
        UiComponentTest::SetUp();
        auto marker = [](const char* name) {
            return nlohmann::json{
                {"name", name},
                {"sizeDelta", {10, 10}},
                {"components", {{{"type", "Image"}, {"fields", {{"raycastTarget", false}}}}}}};
        };
        nlohmann::json guide = {
            {"name", "guide"},
            {"anchorMin", {0, 0}},
            {"anchorMax", {1, 1}},
            {"sizeDelta", {0, 0}},
            {"children",
             {{{"name", "mask"},
               {"anchorMin", {0, 0}},
               {"anchorMax", {1, 1}},
               {"sizeDelta", {0, 0}},
               {"components",
                {{{"type", "Image"}, {"fields", {{"color", {0, 0, 0, 0.6}}}}}, {{"type", "GuideMask"}}}}},
              marker("guideImg"),
              marker("point1"),
              marker("point2")}}};
        nlohmann::json button = {{"name", "target"},
                                 {"sizeDelta", {100, 40}},
                                 {"anchoredPosition", {200, -100}},
                                 {"components", {{{"type", "Image"}}, {{"type", "Button"}}}}};
        root_ = Canvas({button, guide});
        mask_ = root_->FindChild("guide/mask")->GetComponent<GuideMask>();
        canvas_ = root_->GetComponent<engine::Canvas>();
        target_ = root_->FindChild("target");
        target_->GetComponent<engine::Button>()->onClick.AddListener([this] { ++clicks_; });
        previous_ = engine::ScriptHost::Current();
        engine::ScriptHost::Install(&host_);
    }
    void TearDown() override {
        engine::ScriptHost::Install(previous_);
        UiComponentTest::TearDown();
    }
    engine::Transform& Frame_() { return root_->FindChild("guide/guideImg")->transform(); }

    GameObject* root_ = nullptr;
    GuideMask* mask_ = nullptr;
    engine::Canvas* canvas_ = nullptr;
    GameObject* target_ = nullptr;
    int clicks_ = 0;
    moonport::test::NotificationRecorder host_;
    engine::ScriptHost* previous_ = nullptr;
};

TEST_F(GuideTest, TheFrameCoversEightyFivePercentOfTheTargetAndFollowsIt) {
    EXPECT_EQ(GuideMask::Instance.get(), mask_);
    mask_->Guide(canvas_, target_, {0, 0, 0});
    EXPECT_FLOAT_EQ(Frame_().rect().width, 85);
    EXPECT_FLOAT_EQ(Frame_().rect().height, 34);
    EXPECT_FLOAT_EQ(Frame_().localPosition().x, 200);
    EXPECT_FLOAT_EQ(Frame_().localPosition().y, -100);
    EXPECT_EQ(mask_->targetRect, &Frame_());
    auto& p1 = root_->FindChild("guide/point1")->transform();
    EXPECT_FLOAT_EQ(p1.rect().width, 85);
    EXPECT_FLOAT_EQ(p1.localPosition().x, 200);
    // Scaled by 2 and moved: the next frame follows (with the offset).
    mask_->Guide(canvas_, target_, {5, -5, 0});
    target_->transform().SetLocalScale({2, 2, 1});
    target_->transform().SetAnchoredPosition({-300, 150});
    Frame();
    EXPECT_FLOAT_EQ(Frame_().rect().width, 170);
    EXPECT_FLOAT_EQ(Frame_().rect().height, 68);
    EXPECT_FLOAT_EQ(Frame_().localPosition().x, -295);
    EXPECT_FLOAT_EQ(Frame_().localPosition().y, 145);
    // A target without a rectangle only makes the frame the pass-through area.
    GameObject* plain = GameObject::Create("plain");
    mask_->targetRect = nullptr;
    mask_->Guide(canvas_, plain, {0, 0, 0});
    EXPECT_EQ(mask_->targetRect, &Frame_());
    Frame();
    EXPECT_FLOAT_EQ(Frame_().rect().width, 170);
    EXPECT_FLOAT_EQ(Frame_().localPosition().x, -295);
}

// The dim layer leaves the target out: the framed button shows in its own colour, and the dim
// comes back over the place it left.
TEST_F(GuideTest, TheMaskDimsEverythingButTheTarget) {
    auto* light = GameObject::Create("light")->AddComponent<engine::Canvas>();
    light->sortingOrder = -1;  // a white screen under everything, so the dim shows
    auto* back = engine::GameObject::Create("back", light->gameObject())->AddComponent<engine::Image>();
    back->transform().SetSizeDelta({1600, 900});
    mask_->Guide(canvas_, target_, {0, 0, 0});
    Frames(2);
    const engine::RenderTexture& screen = engine::ScreenImage();
    // The target spans 950..1050 x 330..370; its frame covers the middle 85 %.
    EXPECT_GT(screen.GetPixel(953, 350).r, 0.99f) << "the target's edge, outside its frame, is dimmed";
    EXPECT_NEAR(screen.GetPixel(940, 350).r, 0.4f, 0.01f);
    EXPECT_NEAR(screen.GetPixel(300, 700).r, 0.4f, 0.01f);
    target_->transform().SetAnchoredPosition({-300, 150});
    Frames(2);
    EXPECT_NEAR(screen.GetPixel(953, 350).r, 0.4f, 0.01f) << "the hole follows the target";
    EXPECT_GT(screen.GetPixel(453, 600).r, 0.99f);
}

// The sample's guide step: its hint lies clear of the lists (their messages) and of the button it
// points at, on the screen of the sample's captures.
TEST_F(GuideTest, TheSampleGuideHintLeavesTheListsAndTheButtonClear) {
    moonport::InstallUi();  // the layout's text extensions
    std::ifstream in(std::string(MOONPORT_SOURCE_DIR) +
                     "/sample/content/Assets/UI/Prefab/Lists/ListsScreen.prefab");
    ASSERT_TRUE(in) << "the sample's list screen layout";
    GameObject* screen = engine::SceneFile::Instantiate(nlohmann::json::parse(in), nullptr, "lists");
    screen->FindChild("guide")->SetActive(true);
    Frame();
    auto bounds = [screen](const char* path) {
        const auto c = screen->FindChild(path)->transform().GetWorldCorners();
        return engine::Rect{c[0].x, c[0].y, c[2].x - c[0].x, c[2].y - c[0].y};
    };
    const engine::Rect hint = bounds("guide/hint");
    EXPECT_GE(hint.x, 0);
    EXPECT_LE(hint.x + hint.width, 1600);
    for (const char* other : {"grid", "chat", "outer", "next", "title_0"}) {
        const engine::Rect r = bounds(other);
        const bool overlap = hint.x < r.x + r.width && r.x < hint.x + hint.width && hint.y < r.y + r.height &&
                             r.y < hint.y + hint.height;
        EXPECT_FALSE(overlap) << "the hint lies over '" << other << "'";
    }
}

TEST_F(GuideTest, TouchesPassOnlyInsideTheFrameWhileClickingIsOn) {
    mask_->Guide(canvas_, target_, {0, 0, 0});
    const Vector2 inside{1000, 350}, outsideFrame{1045, 350}, elsewhere{300, 700};
    struct Case {
        bool canClick;
        Vector2 at;
        bool valid;  // the mask takes the touch
        int clicks;  // the button below heard it
    } cases[] = {
        {true, inside, false, 1}, {true, outsideFrame, true, 0},  {true, elsewhere, true, 0},
        {false, inside, true, 0}, {false, outsideFrame, true, 0}, {false, elsewhere, true, 0},
    };
    for (const Case& c : cases) {
        mask_->canClick = c.canClick;
        EXPECT_EQ(mask_->IsRaycastLocationValid(c.at, nullptr), c.valid);
        clicks_ = 0;
        pointer_.Tap(c.at);
        EXPECT_EQ(clicks_, c.clicks) << c.canClick << " " << c.at.x;
    }
}

TEST_F(GuideTest, DispatchNotifyTellsTheScriptsGuideClick) {
    mask_->DispatchNotify();
    ASSERT_EQ(host_.notifications.size(), 1u);
    EXPECT_EQ(host_.notifications[0], (engine::ScriptArgs{std::string("Guide_Click"), std::int64_t{1}}));
    mask_->GuideNotify();
    EXPECT_EQ(host_.notifications.size(), 1u);
    const engine::Vector3 p = mask_->GetGuideObjPos(canvas_, target_, nullptr);
    EXPECT_FLOAT_EQ(p.x, 200);
    EXPECT_FLOAT_EQ(p.y, -100);
    EXPECT_EQ(p.z, 0);
}

}  // namespace
