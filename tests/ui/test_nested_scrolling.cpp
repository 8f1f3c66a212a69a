// Paging and nested scroll views through the event system: the page after a drag with the exact
// snap, jumps to a page, one page or none, the drag hand-off between nested views by angle, the
// paged outer view fed by an inner view, and the parallax layers.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "ListFixture.h"
#include "engine/widgets/ScrollRect.h"
#include "ui/components/NestedScroll.h"

namespace {

using engine::GameObject;
using engine::ScrollRect;
using engine::Vector2;
using moonport::ChildScrollRect;
using moonport::ScrollNesting;
using moonport::ScrollPageControl;

// A content anchored at the top left of its view, of `size`, holding `children`.
nlohmann::json Content(Vector2 size, nlohmann::json children = nlohmann::json::array()) {
    return {{"name", "content"}, {"anchorMin", {0, 1}},           {"anchorMax", {0, 1}},
            {"pivot", {0, 1}},   {"sizeDelta", {size.x, size.y}}, {"children", std::move(children)}};
}

// A scroll view of `size` centred in its parent: an image, a scroll rect with `fields` over
// `content`, then the `extra` components.
nlohmann::json View(const char* name, Vector2 size, nlohmann::json fields, nlohmann::json content,
                    nlohmann::json extra = nlohmann::json::array()) {
    fields["content"] = "content";
    nlohmann::json components = {{{"type", "Image"}},
                                 {{"type", "ScrollRect"}, {"fields", std::move(fields)}}};
    for (auto& component : extra) {
        components.push_back(std::move(component));
    }
    return {{"name", name},
            {"sizeDelta", {size.x, size.y}},
            {"components", std::move(components)},
            {"children", {std::move(content)}}};
}

// The same view placed at the top left of its parent, `down` units below the top.
nlohmann::json TopLeft(nlohmann::json view, float down) {
    view.update({{"anchorMin", {0, 1}}, {"anchorMax", {0, 1}}, {"pivot", {0, 1}}});
    if (down != 0) {
        view["anchoredPosition"] = {0, -down};
    }
    return view;
}

// A horizontal paged view of `pages` 400-unit pages in a 400 x 200 view centred on the screen.
nlohmann::json PagedView(int pages, nlohmann::json pageChildren = nlohmann::json::array()) {
    return View("pages", {400, 200}, {{"vertical", false}, {"inertia", false}, {"movementType", "Clamped"}},
                Content({400.0f * static_cast<float>(pages), 200}, std::move(pageChildren)),
                {{{"type", "ScrollPageControl"}, {"fields", {{"pages", pages}}}}});
}

class PagingTest : public moonport::test::UiComponentTest {
  protected:
    void Build(int pages) {
        GameObject* root = Canvas({PagedView(pages)});
        view_ = root->FindChild("pages")->GetComponent<ScrollRect>();
        control_ = root->FindChild("pages")->GetComponent<ScrollPageControl>();
        control_->ScrollUpCall.Set([this](int page) { reported_.push_back(page); });
    }
    // A finger drag on the view moving the content by `units` after the drag threshold
    // (positive: towards later pages).
    void DragPages(float units) {
        const float step = units >= 0 ? -10.0f : 10.0f;
        pointer_.Down({800, 450});
        pointer_.Move({800 + step, 450});  // passes the threshold: the drag counts from here
        pointer_.Move({800 + step - units, 450});
        pointer_.Up();
    }
    ScrollRect* view_ = nullptr;
    ScrollPageControl* control_ = nullptr;
    std::vector<int> reported_;
};

TEST_F(PagingTest, DragsTurnByWholePagesAndSnapExactly) {
    Build(5);
    EXPECT_FLOAT_EQ(control_->loogNum, 0.25f);
    struct Case {
        int startPage;
        float units;  // 1600 units is the whole range
        int page;     // reported, 1-based
    } cases[] = {
        {2, 560, 4},    // 0.25 to 0.6: ceiling(0.35 / 0.25) = 2 pages on
        {2, 8, 2},      // 0.005 is below the sensitivity: back to the page it started on
        {4, 1000, 5},   // past the last page: the last
        {2, -1000, 1},  // before the first: the first
        {3, -200, 2},   // half a page back still turns one
    };
    for (const Case& c : cases) {
        control_->OnButtonClick(c.startPage);
        EXPECT_FLOAT_EQ(view_->horizontalNormalizedPosition(), 0.25f * static_cast<float>(c.startPage - 1));
        reported_.clear();
        DragPages(c.units);
        ASSERT_EQ(reported_.size(), 1u) << c.startPage << " " << c.units;
        EXPECT_EQ(reported_[0], c.page) << c.startPage << " " << c.units;
        EXPECT_EQ(control_->curNum, c.page - 1);
        Frames(60);
        EXPECT_FALSE(control_->needMove_);
        EXPECT_EQ(view_->horizontalNormalizedPosition(), control_->btnList[static_cast<size_t>(c.page - 1)]);
    }
    EXPECT_THROW(control_->OnButtonClick(0), std::out_of_range);
    EXPECT_THROW(control_->OnButtonClick(6), std::out_of_range);
}

TEST_F(PagingTest, OnePageOrNoneNeedsNoPaging) {
    Build(2);
    control_->SetBtnList(1);
    EXPECT_EQ(control_->btnList, std::vector<float>{0});
    DragPages(200);
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(reported_[0], 1);
    Frames(60);
    EXPECT_EQ(view_->horizontalNormalizedPosition(), 0);
    control_->SetBtnList(0);
    reported_.clear();
    DragPages(200);
    EXPECT_TRUE(reported_.empty());
    EXPECT_THROW(control_->OnButtonClick(1), std::out_of_range);
}

class NestingTest : public moonport::test::UiComponentTest {};

TEST_F(NestingTest, TheDragGoesToTheViewAlongItsDirection) {
    // A vertical outer view holding a horizontal inner strip (centred on the screen).
    nlohmann::json inner =
        TopLeft(View("strip", {400, 100}, {{"vertical", false}, {"inertia", false}}, Content({2000, 100}),
                     {{{"type", "ScrollNesting"}, {"fields", {{"thisIsUpAndDown", false}}}}}),
                150);
    nlohmann::json outer =
        View("outer", {400, 400}, {{"horizontal", false}, {"inertia", false}}, Content({400, 3000}, {inner}));
    GameObject* root = Canvas({outer});
    GameObject* outerContent = root->FindChild("outer/content");
    GameObject* innerContent = root->FindChild("outer/content/strip/content");
    auto* nesting = root->FindChild("outer/content/strip")->GetComponent<ScrollNesting>();
    ASSERT_NE(nesting->anotherScrollRect.get(), nullptr);
    EXPECT_EQ(nesting->anotherScrollRect->gameObject()->name(), "outer");
    struct Case {
        Vector2 step;
        bool inner;  // the inner strip scrolls (else the outer view)
    } cases[] = {
        {{0, 30}, false},   {{60, 0}, true},   {{30, 30}, false},   {{31, 30}, true},
        {{30, -30}, false}, {{-31, 30}, true}, {{-29, -30}, false},
    };
    for (const Case& c : cases) {
        outerContent->transform().SetAnchoredPosition({0, 0});
        innerContent->transform().SetAnchoredPosition({-800, 0});
        const Vector2 at{800, 450};
        pointer_.Down(at);
        pointer_.Move(at + c.step);  // the drag begins with this delta
        pointer_.Move(at + c.step * 2);
        pointer_.Up();
        const bool innerMoved = innerContent->transform().anchoredPosition().x != -800;
        const bool outerMoved = outerContent->transform().anchoredPosition().y != 0;
        EXPECT_EQ(innerMoved, c.inner) << c.step.x << "," << c.step.y;
        EXPECT_EQ(outerMoved, !c.inner) << c.step.x << "," << c.step.y;
        // Both views take drags again afterwards.
        EXPECT_TRUE(nesting->anotherScrollRect->enabled());
        EXPECT_TRUE(nesting->thisScrollRect->enabled());
        EXPECT_FALSE(nesting->thisScrollRect->dragging());
    }
}

TEST_F(NestingTest, AnEmptyCellPathKeepsTheInnerViewsOwnCellWhileItIsDragged) {
    // An inner strip that is itself the cell of an outer circular list.
    nlohmann::json strip = TopLeft(
        View("strip", {400, 100}, {{"vertical", false}}, {{"name", "content"}, {"sizeDelta", {2000, 100}}},
             {{{"type", "ScrollNesting"}, {"fields", {{"cell", ""}}}}}),
        150);
    nlohmann::json outer = View("outer", {400, 400}, {{"horizontal", false}}, Content({400, 3000}, {strip}),
                                {{{"type", "UICircularScrollView"}}});
    GameObject* root = Canvas({outer});
    GameObject* cell = root->FindChild("outer/content/strip");
    auto* nesting = cell->GetComponent<ScrollNesting>();
    auto* list = root->FindChild("outer")->GetComponent<moonport::CircularScrollView::UICircularScrollView>();
    EXPECT_EQ(nesting->cell.get(), cell);
    pointer_.Down({800, 450});
    pointer_.Move({800, 480});  // mostly vertical: the outer list scrolls
    EXPECT_EQ(list->draggingCell.get(), cell);
    pointer_.Up();
    EXPECT_EQ(list->draggingCell.get(), nullptr);
}

TEST_F(NestingTest, AnInnerViewHandsSidewaysDragsToThePagedView) {
    nlohmann::json list = TopLeft(View("list", {400, 200}, {{"horizontal", false}, {"inertia", false}},
                                       Content({400, 1000}), {{{"type", "ChildScrollRect"}}}),
                                  0);
    GameObject* root = Canvas({PagedView(3, {list})});
    auto* paged = root->FindChild("pages")->GetComponent<ScrollRect>();
    auto* control = root->FindChild("pages")->GetComponent<ScrollPageControl>();
    GameObject* listContent = root->FindChild("pages/content/list/content");
    int begins = 0;
    ChildScrollRect::BeginFunc.Set([&] { ++begins; });
    std::vector<int> pages;
    control->ScrollUpCall.Set([&](int p) { pages.push_back(p); });
    // Up and down: the list scrolls, the pages stay.
    pointer_.Down({800, 400});
    pointer_.Move({802, 420});
    pointer_.Move({802, 500});
    pointer_.Up();
    EXPECT_EQ(begins, 2);  // the touch and the drag
    EXPECT_GT(listContent->transform().anchoredPosition().y, 50);
    EXPECT_EQ(paged->horizontalNormalizedPosition(), 0);
    EXPECT_TRUE(pages.empty());
    const float listY = listContent->transform().anchoredPosition().y;
    // Sideways: the paged view follows and snaps to the next page; the list stays.
    pointer_.Down({800, 450});
    pointer_.Move({780, 452});
    pointer_.Move({600, 452});
    pointer_.Up();
    EXPECT_EQ(begins, 4);
    ASSERT_EQ(pages, std::vector<int>{2});
    Frames(60);
    EXPECT_EQ(paged->horizontalNormalizedPosition(), 0.5f);
    EXPECT_EQ(listContent->transform().anchoredPosition().y, listY);
    ChildScrollRect::BeginFunc.Reset();
}

TEST_F(NestingTest, LayersMoveByProgressAtTheirSpeed) {
    nlohmann::json layer = [](const char* name, float speed, float x) {
        return nlohmann::json{
            {"name", name},
            {"position", {x, 5, 1}},
            {"components", {{{"type", "SceneScrollChild"}, {"fields", {{"speed", speed}}}}}}};
    }("near", 1, 10);
    nlohmann::json far = {{"name", "far"},
                          {"position", {20, 5, 2}},
                          {"components", {{{"type", "SceneScrollChild"}, {"fields", {{"speed", 0.5}}}}}}};
    nlohmann::json ui = {{"name", "UIRoot"},
                         {"children", {{{"name", "RootCanvas"}, {"sizeDelta", {1000, 500}}}}}};
    nlohmann::json scene = {{"name", "backdrop"},
                            {"sizeDelta", {1600, 500}},
                            {"components", {{{"type", "SceneScroll"}}}},
                            {"children", {layer, far}}};
    engine::SceneFile::Instantiate(nlohmann::json::array({ui, scene}), nullptr, "layers");
    Frame();
    GameObject* backdrop = GameObject::Find("backdrop");
    auto* scroll = backdrop->GetComponent<moonport::SceneScroll>();
    EXPECT_FLOAT_EQ(scroll->range, 600);
    scroll->UpdateProgress(100);
    EXPECT_FLOAT_EQ(backdrop->FindChild("near")->transform().localPosition().x, -90);
    EXPECT_FLOAT_EQ(backdrop->FindChild("far")->transform().localPosition().x, -30);
    EXPECT_FLOAT_EQ(backdrop->FindChild("far")->transform().localPosition().z, 2);
    scroll->progress = 0.5f;
    Frame();
    EXPECT_FLOAT_EQ(backdrop->FindChild("near")->transform().localPosition().x, 10 - 300);
    EXPECT_FLOAT_EQ(backdrop->FindChild("far")->transform().localPosition().x, 20 - 150);
}

}  // namespace
