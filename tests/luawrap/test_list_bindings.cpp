// The list components as scripts see them: Init with a Lua cell callback and its arguments,
// ShowList, MoveToIndex and their errors, the dynamic list's items and callbacks, callbacks read
// back, and a raising callback that is logged while the pass goes on.
#include <gtest/gtest.h>

#include <string>

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/core/Input.h"
#include "lua/LuaManager.h"
#include "luawrap/Wrappers.h"
#include "support/EngineFixture.h"
#include "support/PointerDriver.h"
#include "ui/InstallUi.h"
#include "ui/components/InstallUiComponents.h"

using namespace moonport;

namespace {

// Builds the layout of a 400 by 200 scroll view that carries the given list component. The content
// is anchored to both upper corners, so its width delta of 0 makes it as wide as the view, while
// its height is 200. The cell templates become children of the content, which is why the lists
// name them by paths such as content/a.
nlohmann::json View(const char* name, nlohmann::json list, nlohmann::json cells) {
    return {{"name", name},
            {"sizeDelta", {400, 200}},
            {"components",
             {{{"type", "Image"}},
              {{"type", "ScrollRect"}, {"fields", {{"horizontal", false}, {"content", "content"}}}},
              std::move(list)}},
            {"children",
             {{{"name", "content"},
               {"anchorMin", {0, 1}},
               {"anchorMax", {1, 1}},
               {"pivot", {0, 1}},
               {"sizeDelta", {0, 200}},
               {"children", std::move(cells)}}}}};
}

// A template 100 wide, anchored to the upper left corner. It is inactive, so the template itself
// is not shown as a cell.
nlohmann::json Cell(const char* name, float height) {
    return {{"name", name},
            {"active", false},
            {"anchorMin", {0, 1}},
            {"anchorMax", {0, 1}},
            {"sizeDelta", {100, height}},
            {"components", {{{"type", "Image"}}}}};
}

class ListBindingsTest : public test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        InstallUi();
        InstallUiComponents();
        test::ResetUi();
        app().SetScreenSize(800, 600);
        // Parks the pointer far outside the 800 by 600 screen, so no control starts out under it.
        engine::Input::SetMousePosition({-1000, -1000});
        // The hook has to be set before the environment is created, or the new environment would
        // come up without the bindings.
        LuaManager::onEnvironmentCreated = InstallScriptBindings;
        LuaManager::CreateEnvironment();
        LuaManager::isLoad = true;
        nlohmann::json layout = {{"name", "Canvas"},
                                 {"components", {{{"type", "Canvas"}}}},
                                 {"children",
                                  {View("grid",
                                        {{"type", "UICircularScrollView"},
                                         {"fields", {{"m_Direction", "Vertical"}, {"m_Row", 2}}}},
                                        {Cell("cell", 50)}),
                                   View("chat",
                                        {{"type", "DynamicCircularScrollView"},
                                         {"fields", {{"m_CellGameObjectList", {"content/a", "content/b"}}}}},
                                        {Cell("a", 30), Cell("b", 60)})}}};
        engine::SceneFile::Instantiate(layout, nullptr, "lists");
        Frame();
    }
    // The hook is static and would otherwise install these bindings in the environments of later
    // tests. It is cleared once the environment it served is gone.
    void TearDown() override {
        LuaManager::Shutdown();
        LuaManager::onEnvironmentCreated = nullptr;
        test::ResetUi();
        EngineTest::TearDown();
    }
    // Runs the code inside pcall and returns its first result as text, nil as "nil" and a raised
    // error as "error: " with its message. Globals stay for the next call, locals do not. The
    // closing end follows on the same line as the last line of the code, so the code must not
    // finish with a line comment.
    std::string Run(const std::string& code) {
        auto results =
            LuaManager::DoString("local ok, r = pcall(function() " + code +
                                 " end)\n"
                                 "if ok then return tostring(r) else return 'error: ' .. tostring(r) end");
        return results.at(0).AsString();
    }
};

TEST_F(ListBindingsTest, GridCallsBackWithCellInstanceAndPosition) {
    // The view is 200 high and the cells 50, so the rows start at 0, 50, 100, 150 and 200. Those
    // five rows of two give 10 calls. A cell is named by its instance and its position, as in
    // 10#10.
    EXPECT_EQ(Run("grid = GameObject.Find('Canvas/grid'):GetComponent('UICircularScrollView') "
                  "seen = {} "
                  "grid:Init(function(cell, instance, position) "
                  "  seen[#seen + 1] = cell.name .. '=' .. instance .. ':' .. position end) "
                  "grid:ShowList(100) "
                  "return #seen .. ' ' .. seen[1] .. ' ' .. seen[#seen]"),
              "10 1#1=1:1 10#10=10:10");  // rows of 2, the 5th row touches the bottom edge
    // The three values run together: 2 for the row count, 1 for the vertical direction, which
    // scripts see as a number, and 4.0 because the spacing is a float even when an integer is
    // assigned.
    EXPECT_EQ(Run("grid.m_SpacingV = 4 return grid.m_Row .. grid.m_Direction .. grid.m_SpacingV"), "214.0");
    // Positions count from 1, so 101 is the first one past a list of 100.
    EXPECT_EQ(Run("grid:MoveToIndex(101)"),
              "error: UICircularScrollView.MoveToIndex: position 101 is outside the list (1..100)");
    EXPECT_EQ(Run("grid:ShowList(-2)"), "error: UICircularScrollView.ShowList: the count -2 is negative");
    // Row 10 at the top; row 9's bottom touches the top edge and is filled first, by the object
    // given back last.
    EXPECT_EQ(Run("seen = {} grid:MoveToIndex(21) return #seen .. ' ' .. seen[1]"), "12 10#19=10:19");
    // The property hands back the very function that was assigned, not a new wrapper, so scripts
    // can compare callbacks.
    EXPECT_EQ(Run("local f = function() end grid.AnginDrag = f return grid.AnginDrag == f"), "true");
    EXPECT_EQ(Run("return grid.m_CellGameObject.name"), "cell");
    // A raising callback is logged; the other cells are still filled.
    test::LogCapture log;
    // A second Init replaces the callback and keeps the place in the list, so UpdateList fills the
    // same 12 cells. Position 22 is one of them, and its call is counted before it raises.
    EXPECT_EQ(Run("count = 0 grid:Init(function(cell, i, p) count = count + 1 "
                  "if p == 22 then error('bad cell') end end) grid:UpdateList() return count"),
              "12");
    EXPECT_EQ(log.Count("bad cell", engine::LogLevel::Error), 1);
}

TEST_F(ListBindingsTest, DynamicListAddsItemsAndReportsTheirSizes) {
    // The callback gets the template index and the cell's size after the position. Template 0 is
    // 30 high and template 1 is 60, so the three items take 120 of the 200 high view and each is
    // reported as it is added.
    EXPECT_EQ(
        Run("chat = GameObject.Find('Canvas/chat'):GetComponent('DynamicCircularScrollView') "
            "seen = {} "
            "chat:Init(function(cell, instance, position, t, w, h) "
            "  seen[#seen + 1] = string.format('%s %d %d %d %g', cell.name, position, t, w, h) end, nil) "
            "chat:AddTextItem('hi', 0) chat:AddTextItem('pic', 1) chat:AddTextItem('hi', 0) "
            "return table.concat(seen, ',')"),
        "1#1 1 0 100 30,1#2 2 1 100 60,2#3 3 0 100 30");
    EXPECT_EQ(Run("chat:AddTextItem('x', 2)"),
              "error: DynamicCircularScrollView.AddTextItem: template 2 is outside the template list (0..1)");
    // Template numbers count from 0 but the Lua table counts from 1, so entry 2 of the table is
    // template 1, the cell b.
    EXPECT_EQ(Run("return #chat.m_CellGameObjectList .. chat.m_CellGameObjectList[2].name"), "2b");
    // Assigning nil clears a callback, and it then reads back as nil.
    EXPECT_EQ(Run("local f = function(d) end chat.MovePos = f chat.startDrag = nil "
                  "return tostring(chat.MovePos == f) .. tostring(chat.startDrag)"),
              "truenil");
    // Clear restarts the numbering: the next item is again instance 1 at position 1.
    EXPECT_EQ(Run("chat:Clear() chat:AddTextItem('again', 1) return seen[#seen]"), "1#1 1 1 100 60");
}

// Covers the page control, whose public page numbers count from 1 while curNum counts from 0.
TEST_F(ListBindingsTest, ScriptsTurnPagesAndSetTheDragCallbacks) {
    nlohmann::json paged = {
        {"name", "pages"},
        {"sizeDelta", {400, 200}},
        {"components",
         {{{"type", "ScrollRect"}, {"fields", {{"vertical", false}, {"content", "content"}}}},
          {{"type", "ScrollPageControl"}}}},
        {"children",
         {{{"name", "content"},
           {"anchorMin", {0, 1}},
           {"anchorMax", {0, 1}},
           {"pivot", {0, 1}},
           {"sizeDelta", {1600, 200}}}}}};
    engine::SceneFile::Instantiate(paged, engine::GameObject::Find("Canvas"), "pages");
    Frame();
    // The content is 1600 wide in a view of 400, so four pages leave 1200 to scroll. Page 3 starts
    // at 800, and 800 / 1200 is 0.667. Its curNum is 2.
    EXPECT_EQ(Run("pc = GameObject.Find('Canvas/pages'):GetComponent('ScrollPageControl') "
                  "pc:SetBtnList(4) pc:OnButtonClick(3) "
                  "local s = GameObject.Find('Canvas/pages'):GetComponent('ScrollRect') "
                  "return pc.curNum .. ' ' .. string.format('%.3f', s.horizontalNormalizedPosition)"),
              "2 0.667");
    EXPECT_EQ(Run("pc:OnButtonClick(5)"),
              "error: ScrollPageControl.OnButtonClick: page 5 is outside the pages (1..4)");
    // The page is put back to the first one before the release, so the drag is measured from 0.
    // Four pages have three steps between them, and 0.4 times 3 gives the 1.2 that is rounded up.
    // Index 2 is reported to the callback as page 3.
    EXPECT_EQ(
        Run("turned = nil pc.ScrollUpCall = function(p) turned = p end "
            "pc:OnPointerDown() pc:OnButtonClick(1) pc.curNum = 0 "
            "GameObject.Find('Canvas/pages'):GetComponent('ScrollRect').horizontalNormalizedPosition = 0.4 "
            "pc:OnPointerUp() return turned"),
        "3");  // 0.4 from 0 is ceiling(1.2) = 2 pages on
    // BeginFunc belongs to the class and not to an object, so it is set back to nil here and does
    // not hold on to a Lua function after the test.
    EXPECT_EQ(Run("local f = function() end ChildScrollRect.BeginFunc = f "
                  "local same = ChildScrollRect.BeginFunc == f ChildScrollRect.BeginFunc = nil return same"),
              "true");
}

TEST_F(ListBindingsTest, ScriptsPlaceTheGuideAndHearItsClick) {
    // The markers are images that do not take pointer hits.
    auto marker = [](const char* name) {
        return nlohmann::json{{"name", name},
                              {"components", {{{"type", "Image"}, {"fields", {{"raycastTarget", false}}}}}}};
    };
    nlohmann::json guide = {
        {"name", "guide"},
        {"children",
         {{{"name", "mask"}, {"components", {{{"type", "Image"}}, {{"type", "GuideMask"}}}}},
          marker("guideImg"),
          marker("point1"),
          marker("point2")}}};
    engine::SceneFile::Instantiate(guide, engine::GameObject::Find("Canvas"), "guide");
    Frame();
    // The target is 400 by 200 and the guide image comes out at 340 by 170, which is 0.85 of it in
    // both directions. inputPos is static, so it is set on the class and not on the instance.
    EXPECT_EQ(Run("local m = GuideMask.Instance m.canClick = true "
                  "m:Guide(GameObject.Find('Canvas'), GameObject.Find('Canvas/grid'), Vector3.New(0, 0, 0)) "
                  "local f = GameObject.Find('Canvas/guide/guideImg').transform.sizeDelta "
                  "GuideMask.inputPos = Vector2.New(3, 4) "
                  "return f.x .. 'x' .. f.y .. ' ' .. GuideMask.inputPos.y"),
              "340.0x170.0 4.0");
    // The handler is defined just before the dispatch, so the mask finds the global at the time of
    // the call. The event name and the number 1 run together in the result.
    EXPECT_EQ(Run("heard = nil function GDispatchNotify(event, n) heard = event .. n end "
                  "GuideMask.Instance:DispatchNotify() return heard"),
              "Guide_Click1");
}

TEST_F(ListBindingsTest, ScriptsHearPointerEventsThroughTheListener) {
    // Get returns the listener already on the object when called again, so callbacks set through
    // one reference are seen through the other.
    EXPECT_EQ(Run("local l = EventTriggerListener.Get(GameObject.Find('Canvas/chat')) "
                  "heard = {} "
                  "l.onClick = function(go, e) heard[#heard + 1] = go.name .. ' ' .. e.clickCount end "
                  "l.onDown = function(go, e) heard[#heard + 1] = 'down ' .. math.floor(e.position.x) end "
                  "return EventTriggerListener.Get(GameObject.Find('Canvas/chat')) == l"),
              "true");
    test::PointerDriver pointer{[this] { Frame(); }};
    // The tap is at the middle of the 800 by 600 screen, where grid and chat overlap. Chat is the
    // later child and gets the events, first the press and then the click.
    pointer.Tap({400, 300});
    EXPECT_EQ(Run("return table.concat(heard, ',')"), "down 400,chat 1");
    EXPECT_EQ(Run("local s = GameObject.Find('Canvas/grid'):AddComponent('AutoSorting') s.offset = 3 return "
                  "s.offset"),
              "3");
}

}  // namespace
