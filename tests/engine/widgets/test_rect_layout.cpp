// Rectangle layout: anchors, pivots, stretching and the local position kept in step with the
// anchored position.
#include <gtest/gtest.h>

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "support/EngineFixture.h"

namespace {

using engine::GameObject;
using engine::Rect;
using engine::Vector2;
using engine::Vector3;

class RectLayoutTest : public moonport::test::EngineTest {
  protected:
    GameObject* MakeParent() {
        GameObject* parent = GameObject::Create("parent");
        parent->transform().SetSizeDelta({400, 200});  // pivot centre: rect -200..200, -100..100
        return parent;
    }
};

TEST_F(RectLayoutTest, RectFollowsAnchorsPivotAndSize) {
    struct Case {
        Vector2 anchorMin, anchorMax, pivot, anchored, size;
        Rect rect;         // local rectangle
        Vector3 localPos;  // derived local position
    };
    const Case cases[] = {
        // fixed size at the centre
        {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {100, 50}, {-50, -25, 100, 50}, {0, 0, 0}},
        // top-left anchor with top-left pivot
        {{0, 1}, {0, 1}, {0, 1}, {10, -20}, {100, 50}, {0, -50, 100, 50}, {-190, 80, 0}},
        // bottom-right anchor, pivot at the lower right
        {{1, 0}, {1, 0}, {1, 0}, {0, 0}, {30, 30}, {-30, 0, 30, 30}, {200, -100, 0}},
        // full stretch with a 10-unit inset on every side
        {{0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {-20, -20}, {-190, -90, 380, 180}, {0, 0, 0}},
        // horizontal stretch along the top edge, 40 high
        {{0, 1}, {1, 1}, {0.5f, 1}, {0, -5}, {0, 40}, {-200, -40, 400, 40}, {0, 95, 0}},
        // stretch with the pivot at a corner: the reference point moves with the pivot
        {{0, 0}, {1, 1}, {0, 0}, {5, 5}, {0, 0}, {0, 0, 400, 200}, {-195, -95, 0}},
    };
    GameObject* parent = MakeParent();
    for (const Case& c : cases) {
        GameObject* child = GameObject::Create("child", parent);
        auto& t = child->transform();
        t.SetAnchorMin(c.anchorMin);
        t.SetAnchorMax(c.anchorMax);
        t.SetPivot(c.pivot);
        t.SetSizeDelta(c.size);
        t.SetAnchoredPosition(c.anchored);
        EXPECT_EQ(t.rect(), c.rect);
        EXPECT_EQ(t.localPosition(), c.localPos);
        // Writing the local position moves the anchored position by the same amount.
        t.SetLocalPosition(c.localPos + Vector3{3, 4, 0});
        EXPECT_EQ(t.anchoredPosition(), (c.anchored + Vector2{3, 4}));
        engine::DestroyImmediate(child);
    }
}

TEST_F(RectLayoutTest, StretchedChildFollowsItsParentAndGivesWorldCorners) {
    GameObject* parent = MakeParent();
    parent->transform().SetLocalPosition({1000, 500, 0});
    parent->transform().SetLocalScale({2, 2, 1});
    GameObject* child = GameObject::Create("child", parent);
    auto& t = child->transform();
    t.SetAnchorMin({0, 0});
    t.SetAnchorMax({1, 0.5f});
    t.SetPivot({0, 0});
    t.SetSizeDelta({0, 0});
    EXPECT_EQ(t.rect(), (Rect{0, 0, 400, 100}));
    auto corners = t.GetWorldCorners();
    EXPECT_EQ(corners[0], (Vector3{600, 300, 0}));   // bottom-left
    EXPECT_EQ(corners[2], (Vector3{1400, 500, 0}));  // top-right
    parent->transform().SetSizeDelta({200, 100});
    EXPECT_EQ(t.rect(), (Rect{0, 0, 200, 50}));
    EXPECT_EQ(t.localPosition(), (Vector3{-100, -50, 0}));
    t.SetSizeWithCurrentAnchors(0, 150);
    EXPECT_EQ(t.sizeDelta(), (Vector2{-50, 0}));
    EXPECT_EQ(t.rect().width, 150);
}

TEST_F(RectLayoutTest, LayoutKeysSetTheRectangle) {
    nlohmann::json layout = {{"name", "root"},
                             {"sizeDelta", {300, 100}},
                             {"children",
                              {{{"name", "bar"},
                                {"anchorMin", {0, 0}},
                                {"anchorMax", {1, 0}},
                                {"pivot", {0.5, 0}},
                                {"sizeDelta", {-20, 10}},
                                {"anchoredPosition", {0, 5}}}}}};
    GameObject* root = engine::SceneFile::Instantiate(layout, nullptr, "layout");
    auto& bar = root->FindChild("bar")->transform();
    EXPECT_EQ(bar.rect(), (Rect{-140, 0, 280, 10}));
    EXPECT_EQ(bar.localPosition(), (Vector3{0, -45, 0}));
    // A stretched child without an anchored position fills its parent (here pivoted at a corner).
    nlohmann::json corner = {
        {"name", "corner"},
        {"pivot", {0, 1}},
        {"sizeDelta", {300, 100}},
        {"children",
         {{{"name", "fill"}, {"anchorMin", {0, 0}}, {"anchorMax", {1, 1}}, {"sizeDelta", {0, 0}}}}}};
    GameObject* cornerRoot = engine::SceneFile::Instantiate(corner, nullptr, "corner");
    EXPECT_EQ(cornerRoot->FindChild("fill")->transform().localPosition(), (Vector3{150, -50, 0}));
    EXPECT_EQ(cornerRoot->FindChild("fill")->transform().anchoredPosition(), (Vector2{0, 0}));
    // A plain object keeps its local position as it becomes a rectangle.
    GameObject* plain = GameObject::Create("plain", root);
    plain->transform().SetLocalPosition({7, 8, 9});
    plain->transform().SetPivot({0, 0});
    EXPECT_EQ(plain->transform().localPosition(), (Vector3{7, 8, 9}));
}

}  // namespace
