// The virtualising lists on a known layout: cell positions, the shown positions and cell names
// after ShowList, MoveToIndex (immediate and tweened) and drags through the event system, the
// pools, the callbacks and their arguments, and the caller errors.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ListFixture.h"
#include "engine/widgets/ScrollRect.h"
#include "ui/components/CircularScrollView.h"

namespace {

using engine::GameObject;
using engine::Vector2;
using moonport::CircularScrollView::DynamicCircularScrollView;
using moonport::CircularScrollView::UICircularScrollView;
using moonport::test::Cell;
using moonport::test::ScrollView;

struct Call {
    std::string name;
    int instance, position;
};

class GridTest : public moonport::test::UiComponentTest {
  protected:
    // A vertical 3-column grid of 100 x 50 cells in a 400 x 200 view (spanning 600..1000 x
    // 350..550 on the screen), gaps 10 / 5, margins 4 / 6.
    UICircularScrollView* Build(int rows = 3, bool vertical = true) {
        nlohmann::json list = {{"type", "UICircularScrollView"},
                               {"fields",
                                {{"m_Direction", vertical ? "Vertical" : "Horizontal"},
                                 {"m_Row", rows},
                                 {"m_SpacingH", 10},
                                 {"m_SpacingV", 5},
                                 {"m_StartX", 4},
                                 {"m_StartY", 6}}}};
        GameObject* root =
            Canvas({ScrollView("list", {400, 200}, list, {Cell("cell", {100, 50})}, vertical)});
        view_ = root->FindChild("list")->GetComponent<UICircularScrollView>();
        content_ = root->FindChild("list/content");
        view_->Init([this](GameObject* cell, int instance, int position) {
            calls_.push_back({cell->name(), instance, position});
        });
        return view_;
    }
    float ContentY() const { return content_->transform().anchoredPosition().y; }
    // Positions (0-based) that carry an object, checking each object's name and place.
    std::vector<int> Shown() const {
        std::vector<int> shown;
        for (size_t i = 0; i < view_->cellInfos_.size(); ++i) {
            const auto& info = view_->cellInfos_[i];
            if (GameObject* cell = info.obj.get()) {
                shown.push_back(static_cast<int>(i));
                EXPECT_TRUE(cell->activeSelf());
                EXPECT_EQ(moonport::CircularScrollView::CellName::Parse(cell->name()).position,
                          static_cast<int>(i) + 1);
                EXPECT_EQ(cell->transform().anchoredPosition().y, info.pos.y);
                EXPECT_EQ(cell->transform().anchoredPosition().x, info.pos.x);
            }
        }
        return shown;
    }
    // Positions 0-based whose rows overlap the view at the content's current offset.
    std::vector<int> Expected(int count) const {
        std::vector<int> out;
        const float c = ContentY();
        for (int i = 0; i < count; ++i) {
            const float y = -(6 + 55.0f * static_cast<float>(i / 3));
            if (!(c + y > 50 || c + y < -200)) {
                out.push_back(i);
            }
        }
        return out;
    }
    static std::vector<int> Range(int from, int to) {
        std::vector<int> r;
        for (int i = from; i <= to; ++i) {
            r.push_back(i);
        }
        return r;
    }

    UICircularScrollView* view_ = nullptr;
    GameObject* content_ = nullptr;
    std::vector<Call> calls_;
};

TEST_F(GridTest, ShowListLaysOutTheGridAndFillsTheVisibleCells) {
    Build();
    view_->ShowList(10000);
    // Content height: margin + 3334 rows of 55 - the last gap.
    EXPECT_FLOAT_EQ(view_->contentHeight_, 6 + 55.0f * 3334 - 5);
    EXPECT_FLOAT_EQ(content_->transform().rect().height, view_->contentHeight_);
    // Rows 0..3 reach into the 200-unit view (row 3's top is at -171).
    EXPECT_EQ(Shown(), Range(0, 11));
    EXPECT_EQ(view_->minIndex_, 0);
    EXPECT_EQ(view_->maxIndex_, 11);
    ASSERT_EQ(calls_.size(), 12u);
    // Position 5 (0-based 4) sits in row 1, column 1.
    EXPECT_EQ(view_->cellInfos_[4].pos.x, 4 + 100 + 10.0f);
    EXPECT_EQ(view_->cellInfos_[4].pos.y, -(6 + 50 + 5.0f));
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(calls_[static_cast<size_t>(i)].name, std::to_string(i + 1) + "#" + std::to_string(i + 1));
        EXPECT_EQ(calls_[static_cast<size_t>(i)].instance, i + 1);
        EXPECT_EQ(calls_[static_cast<size_t>(i)].position, i + 1);
    }
    // The template stays at the origin, hidden as the layout left it.
    GameObject* cellTemplate = view_->m_CellGameObject.get();
    EXPECT_FALSE(cellTemplate->activeSelf());
    EXPECT_EQ(cellTemplate->transform().anchoredPosition().y, 0);
    // The same count again only calls back for the visible cells.
    calls_.clear();
    view_->ShowList(10000);
    EXPECT_EQ(calls_.size(), 12u);
    EXPECT_EQ(view_->cellNum, 12);
}

TEST_F(GridTest, MoveToIndexJumpsToTheRowAndShowsWhatOverlapsTheView) {
    Build();
    view_->ShowList(10000);
    const float d = view_->contentHeight_ - 200;
    struct Case {
        int position;
        float contentY;
        int first, last;
    } cases[] = {
        {7, 110, 3, 17},         // row 2 at -116, less the top margin
        {1, 0, 0, 11},           // back to the top
        {4, 55, 0, 14},          // row 1: row 0's bottom touches the top edge and stays
        {10000, d, 9990, 9999},  // the end: clamped to the content's overhang
    };
    for (const Case& c : cases) {
        view_->MoveToIndex(c.position);
        EXPECT_FLOAT_EQ(ContentY(), c.contentY) << c.position;
        EXPECT_EQ(Shown(), Expected(10000)) << c.position;
        EXPECT_EQ(Shown().front(), c.first) << c.position;
        EXPECT_EQ(Shown().back(), c.last) << c.position;
        EXPECT_LE(view_->cellNum, 6 * 3);  // visible rows + 1, times the row count
    }
    EXPECT_THROW(view_->MoveToIndex(0), std::out_of_range);
    EXPECT_THROW(view_->MoveToIndex(10001), std::out_of_range);
    EXPECT_THROW(view_->UpdateCell(10001), std::out_of_range);
}

TEST_F(GridTest, TweenedMoveReachesTheAnchoredTargetAndZeroDurationJumps) {
    Build();
    view_->ShowList(100);
    view_->MoveToIndex(7, 0.5f);
    EXPECT_FLOAT_EQ(ContentY(), 0);  // animated, not jumped
    Frames(40);
    EXPECT_NEAR(ContentY(), 110, 0.01f);
    EXPECT_EQ(Shown(), Expected(100));
    view_->MoveToIndex(1, 0);
    EXPECT_FLOAT_EQ(ContentY(), 0);
    view_->MoveToIndex(4, -1);
    EXPECT_FLOAT_EQ(ContentY(), 55);
}

TEST_F(GridTest, DragsAndInertiaRecycleCellsThroughThePool) {
    Build();
    view_->ShowList(10000);
    int scrolls = 0;
    view_->AnginDrag.Set([&] { ++scrolls; });
    int ends = 0;
    view_->endDrag.Set([&] { ++ends; });
    // Flick up over the view: the content moves down the list and keeps going.
    pointer_.Drag({800, 360}, {800, 540}, 6);
    EXPECT_EQ(ends, 1);
    Frames(120);
    EXPECT_GT(ContentY(), 300);
    EXPECT_GT(scrolls, 10);
    const std::vector<int> shown = Shown();
    EXPECT_EQ(shown, Expected(10000));
    EXPECT_EQ(view_->minIndex_, shown.front());
    EXPECT_LE(view_->cellNum, 6 * 3);
    // Idle cells wait hidden in the pool.
    EXPECT_EQ(static_cast<int>(view_->poolsObj.size() + shown.size()), view_->cellNum);
    for (auto& pooled : view_->poolsObj) {
        EXPECT_FALSE(pooled->activeSelf());
    }
}

TEST_F(GridTest, ShrinkingGivesBackGrowingKeepsAndRowsClampToOne) {
    Build();
    view_->ShowList(10);
    EXPECT_EQ(Shown(), Range(0, 9));
    view_->ShowList(4);
    EXPECT_EQ(Shown(), Range(0, 3));
    EXPECT_EQ(view_->poolsObj.size(), 6u);
    view_->ShowList(8);
    EXPECT_EQ(Shown(), Range(0, 7));
    EXPECT_EQ(view_->cellNum, 10);  // the pooled objects came back
    EXPECT_EQ(view_->poolsObj.size(), 2u);
    EXPECT_THROW(view_->ShowList(-1), std::invalid_argument);

    // A row count of 0 lays out one cell a row.
    view_->m_Row = 0;
    view_->m_IsClearList = true;
    view_->ShowList(6);
    EXPECT_EQ(view_->cellInfos_[5].pos.y, -(6 + 55.0f * 5));
    EXPECT_EQ(view_->cellInfos_[5].pos.x, 4);
}

TEST_F(GridTest, CallsBeforeInitAndAFailingCallbackAreReported) {
    GameObject* root = Canvas(
        {ScrollView("list", {400, 200}, {{"type", "UICircularScrollView"}, {"fields", {{"m_Direction", 1}}}},
                    {Cell("cell", {100, 50})})});
    auto* view = root->FindChild("list")->GetComponent<UICircularScrollView>();
    EXPECT_THROW(view->ShowList(3), std::logic_error);
    EXPECT_THROW(view->MoveToIndex(1), std::logic_error);
    moonport::test::LogCapture log;
    int calls = 0;
    view->Init([&](GameObject*, int, int position) {
        ++calls;
        if (position == 2) {
            throw std::runtime_error("boom");
        }
    });
    view->ShowList(6);
    EXPECT_EQ(calls, 5);  // every visible cell past the failing one; the fifth touches the bottom edge
    EXPECT_EQ(log.Count("boom", engine::LogLevel::Error), 1);
    // A list without a scroll view is logged and stays unbound.
    GameObject* bare = Canvas({{{"name", "bare"}, {"components", {{{"type", "UICircularScrollView"}}}}}});
    auto* unbound = bare->FindChild("bare")->GetComponent<UICircularScrollView>();
    unbound->Init([](GameObject*, int, int) {});
    EXPECT_EQ(log.Count("Failed to bind the list 'bare'", engine::LogLevel::Error), 1);
    EXPECT_THROW(unbound->ShowList(1), std::logic_error);
    // Dropped callback: the layout stays, nothing is called.
    view->DisposeAll();
    view->UpdateList();
    EXPECT_EQ(calls, 5);
}

TEST_F(GridTest, TheDraggedCellStaysWhenItScrollsOut) {
    Build();
    view_->ShowList(300);
    GameObject* first = view_->cellInfos_[0].obj.get();
    view_->draggingCell = engine::Handle<GameObject>(first);
    view_->MoveToIndex(40);
    view_->ScrollRectListener({});
    EXPECT_EQ(view_->cellInfos_[0].obj.get(), first);
    EXPECT_TRUE(first->activeSelf());
    EXPECT_EQ(view_->minIndex_, 0);
    view_->draggingCell.reset();
    view_->ScrollRectListener({});
    EXPECT_EQ(view_->cellInfos_[0].obj.get(), nullptr);
}

TEST_F(GridTest, HorizontalGridRunsColumnsToTheRight) {
    Build(2, false);
    view_->ShowList(20);
    // Columns of 2: position 3 (0-based 2) starts column 1.
    EXPECT_EQ(view_->cellInfos_[2].pos.x, 4 + 110.0f);
    EXPECT_EQ(view_->cellInfos_[3].pos.y, -(6 + 55.0f));
    EXPECT_FLOAT_EQ(view_->contentWidth_, 4 + 110.0f * 10 - 10);
    // Columns 0..3 reach into the 400-unit view (column 3 starts at 334).
    EXPECT_EQ(view_->maxIndex_, 7);
    view_->MoveToIndex(9);  // column 4 at 444
    EXPECT_FLOAT_EQ(content_->transform().anchoredPosition().x, -440);
    EXPECT_EQ(view_->cellInfos_[5].obj.get(), nullptr);  // column 2 ends at 324 - 440 < 0
    EXPECT_NE(view_->cellInfos_[8].obj.get(), nullptr);
}

// ---------------------------------------------------------------------------------------------

struct DynCall {
    int instance, position, templateIndex;
    float width, height;
};

class DynamicTest : public moonport::test::UiComponentTest {
  protected:
    // A vertical list in a 400 x 200 view with a text template (at least 40 high, text height
    // plus 10) and a fixed 300 x 80 picture template.
    DynamicCircularScrollView* Build() {
        nlohmann::json list = {{"type", "DynamicCircularScrollView"},
                               {"fields",
                                {{"m_SpacingV", 4},
                                 {"m_StartX", 2},
                                 {"m_StartY", 3},
                                 {"m_CellGameObjectList", {"content/text", "content/picture"}}}}};
        nlohmann::json label = {{"name", "label"},
                                {"anchorMin", {0, 0}},
                                {"anchorMax", {1, 1}},
                                {"sizeDelta", {0, 0}},
                                {"components", {{{"type", "Text"}, {"fields", {{"fontSize", 20}}}}}}};
        nlohmann::json textCell = Cell(
            "text", {300, 40},
            {{{"type", "DynamicTextItem"},
              {"fields", {{"minWidth", 300}, {"minHeight", 40}, {"addHeight", 10}, {"textEx", "label"}}}}},
            {label});
        GameObject* root =
            Canvas({ScrollView("chat", {400, 200}, list, {textCell, Cell("picture", {300, 80})})});
        view_ = root->FindChild("chat")->GetComponent<DynamicCircularScrollView>();
        content_ = root->FindChild("chat/content");
        view_->Init(
            [this](GameObject*, int instance, int position, int t, float w, float h) {
                calls_.push_back({instance, position, t, w, h});
            },
            {});
        return view_;
    }
    std::vector<int> Shown() const {
        std::vector<int> shown;
        for (size_t i = 0; i < view_->cellInfos_.size(); ++i) {
            if (GameObject* cell = view_->cellInfos_[i].obj.get()) {
                shown.push_back(static_cast<int>(i));
                EXPECT_EQ(cell->transform().rect().height, view_->cellInfos_[i].height);
                EXPECT_EQ(cell->transform().anchoredPosition().y, view_->cellInfos_[i].pos.y);
            }
        }
        return shown;
    }
    DynamicCircularScrollView* view_ = nullptr;
    GameObject* content_ = nullptr;
    std::vector<DynCall> calls_;
};

TEST_F(DynamicTest, ItemsStackBySizeAndOnlyVisibleOnesGetObjects) {
    Build();
    view_->AddTextItem("", 0);
    view_->AddTextItem("hello", 0);
    const std::string longText =
        "a much longer line of chat that wraps over several lines in a cell three hundred units wide";
    view_->AddTextItem(longText, 0);
    view_->AddTextItem("", 1);
    const auto& e = view_->cellInfos_;
    EXPECT_EQ(e[0].height, 40);  // never below the minimum
    EXPECT_EQ(e[0].width, 300);
    EXPECT_GT(e[2].height, e[1].height + 20);  // wrapped text is taller
    EXPECT_EQ(e[3].height, 80);                // the picture's own size
    EXPECT_EQ(e[0].pos.x, 2);
    EXPECT_EQ(e[0].pos.y, -3);
    for (size_t i = 1; i < e.size(); ++i) {
        EXPECT_FLOAT_EQ(e[i].pos.y, e[i - 1].pos.y - e[i - 1].height - 4);
    }
    EXPECT_FLOAT_EQ(view_->contentHeight_, e[3].height - e[3].pos.y);
    ASSERT_GE(calls_.size(), 3u);
    EXPECT_EQ(calls_[1].instance, 2);
    EXPECT_EQ(calls_[1].position, 2);
    EXPECT_EQ(calls_[1].templateIndex, 0);
    EXPECT_EQ(calls_[1].height, e[1].height);
    // Add enough lines to run past the view; later ones get no object.
    for (int i = 0; i < 20; ++i) {
        view_->AddTextItem("line " + std::to_string(i), i % 2);
    }
    const auto shown = Shown();
    EXPECT_EQ(shown.front(), 0);
    EXPECT_LT(shown.back(), 8);
    EXPECT_THROW(view_->AddTextItem("x", 2), std::out_of_range);
    EXPECT_THROW(view_->AddTextItem("x", -1), std::out_of_range);
}

TEST_F(DynamicTest, MovingAndShrinkingTheRangeGivesBackEverythingOutsideIt) {
    Build();
    for (int i = 0; i < 40; ++i) {
        view_->AddTextItem("line " + std::to_string(i), i % 3 == 2 ? 1 : 0);
    }
    view_->MoveToIndex(20);
    EXPECT_FLOAT_EQ(content_->transform().anchoredPosition().y, std::abs(view_->cellInfos_[19].pos.y));
    auto shown = Shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 19);
    EXPECT_EQ(view_->minIndex_, 19);
    EXPECT_EQ(view_->maxIndex_, shown.back());
    // A smaller view and a small scroll: the new range lies strictly inside the old one.
    const int oldLast = shown.back();
    GameObject* chat = content_->parent();
    chat->transform().SetSizeDelta({400, 60});
    content_->transform().SetAnchoredPosition({0, std::abs(view_->cellInfos_[20].pos.y)});
    view_->UpdateItem();
    shown = Shown();
    EXPECT_GT(shown.front(), 19);
    EXPECT_LT(shown.back(), oldLast);
    int pooled = 0;
    for (auto& pool : view_->poolsObj) {
        pooled += static_cast<int>(pool.size());
    }
    EXPECT_EQ(pooled + static_cast<int>(shown.size()), view_->liveCellCount());
    // Clear: everything pooled; the next item starts at the margins again.
    view_->Clear();
    EXPECT_TRUE(Shown().empty());
    content_->transform().SetAnchoredPosition({0, 0});
    view_->AddTextItem("again", 0);
    EXPECT_EQ(view_->cellInfos_[0].pos.y, -3);
    EXPECT_THROW(view_->MoveToIndex(2), std::out_of_range);
}

TEST_F(DynamicTest, DraggingScrollsAndCallsTheScrollAndDragCallbacks) {
    Build();
    for (int i = 0; i < 60; ++i) {
        view_->AddTextItem("message " + std::to_string(i), 0);
    }
    int starts = 0, ends = 0, scrolls = 0;
    view_->startDrag.Set([&] { ++starts; });
    view_->endDrag.Set([&] { ++ends; });
    view_->scrollValue_.Set([&](float) { ++scrolls; });
    pointer_.Drag({800, 360}, {800, 540}, 6);
    Frames(60);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_GT(scrolls, 5);
    const auto shown = Shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_GT(shown.front(), 0);
    EXPECT_EQ(view_->minIndex_, shown.front());
    // Contiguous range, every entry in it has its object.
    EXPECT_EQ(shown.back() - shown.front() + 1, static_cast<int>(shown.size()));
}

}  // namespace
