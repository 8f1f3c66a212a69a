/*
 * Drives moonport::MessageBox through a live UI hierarchy: boxes are shown, then answered by a
 * click, a direct call or the responder hook, and their state is read back. The template, the
 * responder and the showed_ and hidden_ lists are static and outlast a single box, so the fixture
 * resets them after each test. A closed box moves from showed_ to the back of hidden_, and a later
 * Show takes it from the front. Show therefore often returns an object the test already holds, and
 * many checks depend on that identity.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "UiLayouts.h"
#include "engine/content/SceneFile.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/GameObject.h"
#include "engine/widgets/Selectables.h"
#include "engine/widgets/UiComponents.h"
#include "support/EngineFixture.h"
#include "ui/MessageBox.h"

using moonport::MessageBox;
using moonport::test::LogCapture;
using EventId = moonport::MessageBox::EventId;

namespace {

// Adds no behaviour; it gives a test a component on which to call StartRoutine.
struct Host : engine::Component {};

// The coroutine frame keeps its own shared_ptr, so the box stays alive while the routine is
// suspended. The two raw pointers must outlive the routine, because they are written only after it
// resumes.
engine::Routine WaitForBox(std::shared_ptr<MessageBox> box, bool* finished, bool* ok) {
    co_await box;
    *finished = true;
    *ok = box->isOk;
}

// The engine's own setup runs before the UI is built, and its teardown runs last, after the boxes
// have been disposed of.
class MessageBoxTest : public moonport::test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::RegisterUiComponents();
        engine::SceneFile::Instantiate(moonport::test::UiRootLayout(1600, 900), nullptr, "ui root");
        showArea_ = engine::GameObject::Find("UIRoot/RootCanvas/ShowArea");
        // A fatal failure here makes gtest skip the test body, so the tests can use showArea_
        // without checking it.
        ASSERT_NE(showArea_, nullptr);
        MessageBox::SetTemplate(moonport::test::MessageBoxLayout());
    }
    void TearDown() override {
        MessageBox::Dispose();
        MessageBox::ClearTemplate();
        // Responders set by the tests capture locals by reference, so one left in place would
        // dangle when the next test calls Show.
        MessageBox::responder = nullptr;
        // Repeated here so that a test that stops early cannot leave its setting to the next one.
        engine::BuildSettings::Remove("ui.messageBoxPrefab");
        EngineTest::TearDown();
    }

    // Nothing is checked on the way, so the box needs a live instance and the name must be a child
    // of bg/panelList.
    static engine::Button* ButtonOf(const std::shared_ptr<MessageBox>& box, const char* name) {
        return box->gameObject->FindChild(std::string("bg/panelList/") + name)
            ->GetComponent<engine::Button>();
    }

    // Valid only while the UIRoot made in SetUp exists; a test that rebuilds the root has to look
    // the area up again.
    engine::GameObject* showArea_ = nullptr;
};

TEST_F(MessageBoxTest, ShowFillsTheLayoutUnderTheShowArea) {
    auto box = MessageBox::Show("提示", "发现新版本", "确定", "取消");
    ASSERT_TRUE(box->gameObject);
    EXPECT_EQ(box->gameObject->parent(), showArea_);
    EXPECT_TRUE(box->gameObject->activeInHierarchy());
    EXPECT_EQ(box->title_->text(), "提示");
    EXPECT_EQ(box->content_->text(), "发现新版本");
    EXPECT_EQ(box->textOk_->text(), "确定");
    EXPECT_EQ(box->textNo_->text(), "取消");
    EXPECT_TRUE(box->visible_);
    EXPECT_FALSE(box->isDone());
    // Comparing shared_ptrs compares addresses, so this demands the very box that Show returned,
    // listed once.
    EXPECT_EQ(MessageBox::showed_, std::vector<std::shared_ptr<MessageBox>>{box});
}

TEST_F(MessageBoxTest, ClosedBoxesAreReusedFirstClosedFirst) {
    auto a = MessageBox::Show("a", "a", "ok", "no");
    auto b = MessageBox::Show("b", "b", "ok", "no");
    ASSERT_NE(a, b);
    EXPECT_EQ(showArea_->childCount(), 2);
    // Closing in the opposite order to showing tells reuse by closing order apart from reuse by
    // creation order.
    b->Close();
    a->Close();
    EXPECT_TRUE(MessageBox::showed_.empty());
    EXPECT_FALSE(b->gameObject->activeSelf());

    // hidden_ now holds b, then a. Show takes from the front, so c is b and d is a, which empties
    // the list.
    auto c = MessageBox::Show("c", "c text", "ok", "no");
    auto d = MessageBox::Show("d", "d text", "ok", "no");
    EXPECT_EQ(c, b);
    EXPECT_EQ(d, a);
    EXPECT_TRUE(MessageBox::hidden_.empty());
    // Still 2 after four calls to Show: reuse reactivates the existing instances instead of adding
    // children.
    EXPECT_EQ(showArea_->childCount(), 2);
    EXPECT_TRUE(c->gameObject->activeSelf());
    EXPECT_EQ(c->content_->text(), "c text");
    EXPECT_FALSE(c->isOk);
}

TEST_F(MessageBoxTest, ButtonsAnswerAndCompleteOnce) {
    struct Case {
        const char* button;
        EventId id;
        bool ok;
    };
    // The second pass gets the box hidden by the first, so it also covers a change of answer from
    // Ok to No on one object.
    for (const Case& c : {Case{"okBtn", EventId::Ok, true}, Case{"cancelBtn", EventId::No, false}}) {
        SCOPED_TRACE(c.button);
        auto box = MessageBox::Show("t", "c", "ok", "no");
        std::vector<EventId> calls;
        box->onComplete = [&](EventId id) { calls.push_back(id); };
        EXPECT_TRUE(ButtonOf(box, c.button)->Click());
        EXPECT_EQ(calls, std::vector<EventId>{c.id});
        EXPECT_EQ(box->isOk, c.ok);
        EXPECT_FALSE(box->visible_);
        EXPECT_FALSE(box->gameObject->activeSelf());
        EXPECT_EQ(MessageBox::hidden_.back(), box);
        // A hidden box's buttons cannot be pressed, and a second answer completes nothing.
        EXPECT_FALSE(ButtonOf(box, c.button)->Click());
        box->HandleEvent(c.id);
        EXPECT_EQ(calls.size(), 1u);
        // One entry in both passes: the pass began by taking the box out of hidden_, and the
        // repeated answer did not add it a second time.
        EXPECT_EQ(MessageBox::hidden_.size(), 1u);
    }
}

TEST_F(MessageBoxTest, HandleEventRejectsUnknownIdsAndStaysShown) {
    auto box = MessageBox::Show("t", "c", "ok", "no");
    bool completed = false;
    box->onComplete = [&](EventId) { completed = true; };
    // One value above the valid ids and one below. The throw has to come before any state changes,
    // as the checks below find the box still shown and its callback not run.
    for (int id : {2, -1}) {
        EXPECT_THROW(box->HandleEvent(id), std::out_of_range);
    }
    EXPECT_TRUE(box->visible_);
    EXPECT_TRUE(box->gameObject->activeSelf());
    EXPECT_EQ(MessageBox::showed_.size(), 1u);
    EXPECT_FALSE(completed);
}

// CloseAll ends the wait, since isDone turns true, but leaves the callbacks uncalled and isOk
// false.
TEST_F(MessageBoxTest, CloseAllHidesWithoutCompleting) {
    int completed = 0;
    auto a = MessageBox::Show("a", "a", "ok", "no", [&](EventId) { ++completed; });
    auto b = MessageBox::Show("b", "b", "ok", "no", [&](EventId) { ++completed; });
    MessageBox::CloseAll();
    EXPECT_TRUE(MessageBox::showed_.empty());
    EXPECT_EQ(MessageBox::hidden_.size(), 2u);
    EXPECT_TRUE(a->isDone());
    EXPECT_TRUE(b->isDone());
    EXPECT_FALSE(a->isOk);
    EXPECT_EQ(completed, 0);

    // The reused box answers to its new showing only.
    bool fresh = false;
    auto again = MessageBox::Show("again", "x", "ok", "no");
    // CloseAll hid a before b, so a is at the front of hidden_ and is the one reused.
    ASSERT_EQ(again, a);
    again->onComplete = [&](EventId) { fresh = true; };
    again->OnClickOk();
    EXPECT_TRUE(fresh);
    EXPECT_EQ(completed, 0);
}

// The awaiting routine is resumed by the frame loop, not inside the click, so a frame has to run
// before the result can be read.
TEST_F(MessageBoxTest, RoutineWaitsUntilTheBoxCloses) {
    auto* host = engine::GameObject::Create("host")->AddComponent<Host>();
    auto box = MessageBox::Show("t", "c", "ok", "no");
    bool finished = false;
    // Starts as true so that the false expected after cancelling must have been written by the
    // routine.
    bool ok = true;
    host->StartRoutine(WaitForBox(box, &finished, &ok));
    Frames(3);
    EXPECT_FALSE(finished);
    ButtonOf(box, "cancelBtn")->Click();
    Frame();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(ok);

    // A box that loses its instance can never be answered: its waiter goes on.
    auto other = MessageBox::Show("t", "c", "ok", "no");
    finished = false;
    host->StartRoutine(WaitForBox(other, &finished, &ok));
    Frame();
    EXPECT_FALSE(finished);
    // No button is pressed here. Dispose takes the instance away, which makes isDone true, and the
    // next frame resumes the waiter with isOk still false.
    MessageBox::Dispose();
    Frame();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(ok);
}

// The responder runs inside Show, after the texts are filled in, so it can read content_. A
// returned id answers the box at once; nullopt leaves it open.
TEST_F(MessageBoxTest, ResponderAnswersWhenTheBoxIsShown) {
    std::vector<std::string> prompts;
    std::optional<EventId> answer = EventId::Ok;
    MessageBox::responder = [&](MessageBox& box) {
        prompts.push_back(box.content_->text() + "|" + box.okText + "|" + box.noText);
        return answer;
    };
    std::vector<EventId> calls;
    // The callback is passed to Show because the responder answers before Show returns; assigning
    // onComplete afterwards would be too late.
    auto box = MessageBox::Show("t", "下载?", "是", "否", [&](EventId id) { calls.push_back(id); });
    EXPECT_EQ(prompts, std::vector<std::string>{"下载?|是|否"});
    EXPECT_TRUE(box->isDone());
    EXPECT_TRUE(box->isOk);
    EXPECT_EQ(calls, std::vector<EventId>{EventId::Ok});

    answer = std::nullopt;  // left open for the buttons
    auto open = MessageBox::Show("t", "again", "是", "否");
    EXPECT_EQ(open, box);
    EXPECT_FALSE(open->isDone());
    open->OnClickNo();
    EXPECT_FALSE(open->isOk);

    answer = EventId::No;
    auto no = MessageBox::Show("t", "third", "是", "否");
    EXPECT_TRUE(no->isDone());
    EXPECT_FALSE(no->isOk);
    // Each of the three calls to Show asked once, including the one that was left open.
    EXPECT_EQ(prompts.size(), 3u);
}

// Show reports the missing layout in the log and still returns a box, so callers get a non-null
// pointer whose gameObject and title_ are empty.
TEST_F(MessageBoxTest, MissingLayoutLogsAndGivesABoxWithoutInstance) {
    MessageBox::ClearTemplate();
    engine::BuildSettings::Set("ui.messageBoxPrefab", "");
    bool asked = false;
    MessageBox::responder = [&](MessageBox&) {
        asked = true;
        return std::optional<EventId>(EventId::Ok);
    };
    LogCapture capture;
    auto box = MessageBox::Show("t", "c", "ok", "no");
    EXPECT_TRUE(capture.Contains("没有找到MessageBox预设", engine::LogLevel::Error));
    EXPECT_FALSE(box->gameObject);
    EXPECT_FALSE(box->title_);
    // visible_ and isDone are both true here, so isDone is not just the opposite of visible_:
    // having no instance also counts as done.
    EXPECT_TRUE(box->visible_);
    EXPECT_TRUE(box->isDone());  // a waiter is not kept forever
    EXPECT_FALSE(asked);
    EXPECT_TRUE(MessageBox::showed_.empty());
    // A box without an instance must not enter hidden_, or a later Show could hand it out again.
    box->Close();
    EXPECT_TRUE(MessageBox::hidden_.empty());

    // Once a layout is there, boxes are made from it.
    MessageBox::SetTemplate(moonport::test::MessageBoxLayout());
    auto real = MessageBox::Show("t", "c", "ok", "no");
    EXPECT_TRUE(real->gameObject);
    EXPECT_TRUE(asked);
}

// A layout asset that cannot be loaded (it lives in resources not installed yet, or damaged):
// the built-in layout makes the box, so the player is asked and sees the texts.
TEST_F(MessageBoxTest, AnUnloadableLayoutAssetFallsBackToTheBuiltInLayout) {
    MessageBox::ClearTemplate();
    engine::BuildSettings::Set("ui.messageBoxPrefab", "Assets/UI/Prefab/Update/MessageBox.prefab");
    std::string asked;
    MessageBox::responder = [&](MessageBox& box) {
        asked = box.title + "|" + box.content + "|" + box.okText + "|" + box.noText;
        return std::optional<EventId>(EventId::No);
    };
    LogCapture capture;
    bool closed = false;
    auto box = MessageBox::Show("Update", "Not enough storage", "Retry", "Cancel",
                                [&](EventId id) { closed = id == EventId::No; });
    EXPECT_TRUE(capture.Contains("the built-in layout is used", engine::LogLevel::Error));
    ASSERT_TRUE(box->gameObject);
    EXPECT_EQ(asked, "Update|Not enough storage|Retry|Cancel");
    EXPECT_TRUE(closed);
    // The responder's No has already closed the box, so the text is read from an inactive instance
    // kept for reuse.
    auto* content = box->gameObject->FindChild("bg/panelList/content")->GetComponent<engine::Text>();
    EXPECT_EQ(content->text(), "Not enough storage");
    engine::BuildSettings::Remove("ui.messageBoxPrefab");
}

TEST_F(MessageBoxTest, LayoutWithoutAButtonFailsAndLeavesNothing) {
    auto layout = moonport::test::MessageBoxLayout();
    // A reference into layout, so the erase below changes the JSON that is passed to SetTemplate.
    auto& panel = layout["children"][0]["children"][1]["children"];
    panel.erase(1);  // okBtn
    MessageBox::SetTemplate(layout);
    try {
        MessageBox::Show("t", "c", "ok", "no");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The error has to name the full path of the missing child, which tells a layout's author
        // what to add.
        EXPECT_NE(std::string(e.what()).find("bg/panelList/okBtn"), std::string::npos) << e.what();
    }
    // The throw comes from inside Show, so a partly built instance must be gone from the show area
    // by the time the caller catches it.
    EXPECT_EQ(showArea_->childCount(), 0);
    EXPECT_TRUE(MessageBox::showed_.empty());
}

// One box is hidden and the other shown, so both lists have something to destroy. The shared_ptrs
// held here survive, but their engine references become empty.
TEST_F(MessageBoxTest, DisposeDestroysShownAndKeptBoxes) {
    auto a = MessageBox::Show("a", "a", "ok", "no");
    auto b = MessageBox::Show("b", "b", "ok", "no");
    a->Close();
    MessageBox::Dispose();
    EXPECT_TRUE(MessageBox::showed_.empty());
    EXPECT_TRUE(MessageBox::hidden_.empty());
    EXPECT_EQ(showArea_->childCount(), 0);
    EXPECT_FALSE(a->gameObject);
    EXPECT_FALSE(b->content_);
    // The next box is a new one.
    auto c = MessageBox::Show("c", "c", "ok", "no");
    // a and b are still held, so their addresses cannot be reused and the inequality proves a new
    // object.
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
}

TEST_F(MessageBoxTest, KeptBoxesLeaveWithTheirScene) {
    auto a = MessageBox::Show("a", "a", "ok", "no");
    a->Close();
    // Destroys the instance of a along with the root while a itself is still kept for reuse;
    // showArea_ is stale from here on.
    engine::DestroyImmediate(engine::GameObject::Find("UIRoot"));
    engine::SceneFile::Instantiate(moonport::test::UiRootLayout(1600, 900), nullptr, "ui root");
    // Show has to pass over the kept box whose instance is gone and build a new one under the new
    // root.
    auto b = MessageBox::Show("b", "b", "ok", "no");
    EXPECT_NE(b, a);
    EXPECT_TRUE(b->gameObject);
    EXPECT_EQ(b->gameObject->parent(), engine::GameObject::Find("UIRoot/RootCanvas/ShowArea"));
}

TEST_F(MessageBoxTest, TemplateFromTextOrFile) {
    EXPECT_THROW(MessageBox::SetTemplateText("{ not json", "broken"), std::runtime_error);
    // The process id in the name keeps test processes running at the same time from sharing a
    // file.
    const auto file = std::filesystem::temp_directory_path() /
                      ("moonport-ui-messagebox-" + std::to_string(::getpid()) + ".json");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(file) << moonport::test::MessageBoxLayout().dump();
    MessageBox::SetTemplateFile(file);
    auto box = MessageBox::Show("file", "c", "ok", "no");
    EXPECT_EQ(box->title_->text(), "file");
    std::filesystem::remove(file);
    // The file is gone by now, and the error comes from SetTemplateFile itself rather than from a
    // later Show.
    EXPECT_THROW(MessageBox::SetTemplateFile(file), std::runtime_error);
}

}  // namespace
