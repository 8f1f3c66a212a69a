/*
 * Drives the in-game error console and the frame rate display by running frames, then checks what
 * the immediate GUI recorded for the last one. Errors reach OutLog::lines_ through the log
 * subscription or a direct OutLog::Log call, the next frame draws them, and a queued button press
 * is answered when that button is next drawn. The lines, the LogManager list and the Gui state
 * outlive a test, so the fixture clears them before and after. A recording script host stands in
 * for the engine's, to show which snippets the console runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/GameObject.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "engine/core/ScriptHost.h"
#include "engine/widgets/Gui.h"
#include "platform/HUDFPS.h"
#include "platform/OutLog.h"
#include "support/EngineFixture.h"
#include "util/LogManager.h"

namespace moonport {
namespace {

using engine::GameObject;
using engine::Gui;
using engine::GuiKind;
using engine::GuiRecord;
using test::EngineTest;
using test::LogCapture;

// Records the snippets it is asked to run and ignores other calls. Clearing loaded makes it a host
// that is installed but whose scripts are not ready.
struct SnippetHost : engine::ScriptHost {
    bool IsLoaded() const override { return loaded; }
    void CallFunction(std::string_view, const engine::ScriptArgs&) override {}
    void DispatchNotify(const engine::ScriptArgs&) override {}
    void RunSnippet(std::string_view text, std::string_view chunk) override {
        snippets.emplace_back(std::string(text), std::string(chunk));
    }
    bool loaded = true;
    std::vector<std::pair<std::string, std::string>> snippets;
};

constexpr engine::Color kRed{1, 0, 0, 1};
constexpr engine::Color kWhite{1, 1, 1, 1};

class ConsoleTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Positions checked below depend on this size: the rate label at y 850 is 50 high and so
        // ends at the bottom edge, 900.
        app().SetScreenSize(1600, 900);
        Gui::Reset();
        OutLog::lines_.clear();
        OutLog::isNotPrintAndRecord = false;
        LogManager::getInstance().list.clear();
    }
    void TearDown() override {
        // A host installed by a test is a local of that test and is already gone here, so the
        // pointer is cleared before the engine is torn down.
        engine::ScriptHost::Install(nullptr);
        EngineTest::TearDown();  // destroys the console, which unsubscribes
        OutLog::lines_.clear();
        LogManager::getInstance().list.clear();
        Gui::Reset();
        app().SetScreenSize(1600, 900);
    }
    OutLog* AddConsole() {
        auto* console = GameObject::Create("GameInit")->AddComponent<OutLog>();
        Frame();  // Start subscribes to the log
        return console;
    }
    // Texts of the last frame's records of one kind, in drawing order.
    static std::vector<std::string> Drawn(GuiKind kind) {
        std::vector<std::string> out;
        for (const GuiRecord& r : Gui::LastFrame()) {
            if (r.kind == kind) {
                out.push_back(r.text);
            }
        }
        return out;
    }
    static void Press(std::string label) { Gui::PressButton(std::move(label)); }
};

TEST_F(ConsoleTest, WindowRectFollowsTheScreenWithIntegerDivision) {
    app().SetScreenSize(1285, 905);
    // No frame runs before the check, so the rectangle must be set when the component is added. x
    // is (1285 - 1216) / 2 = 34.5.
    auto* console = GameObject::Create("GameInit")->AddComponent<OutLog>();
    // 1285 / 10 = 128 -> 1216 wide, centred; 905 / 10 = 90 -> 720 high at y 90.
    EXPECT_EQ(console->windowRect, (engine::Rect{34.5f, 90, 1216, 720}));
}

TEST_F(ConsoleTest, RecordsErrorsAndExceptionsOnlyAndKeepsTheLast21) {
    AddConsole();
    LogCapture quiet;
    engine::Log::Info("info line");
    engine::Log::Warning("warning line");
    EXPECT_TRUE(OutLog::lines_.empty());

    // 24 errors and one exception make 25 entries; keeping 21 drops errors 1 to 4, so "error 5"
    // comes first.
    for (int i = 1; i <= 24; ++i) {
        engine::Log::Error("error " + std::to_string(i));
    }
    engine::Log::Exception("exception 25");
    ASSERT_EQ(OutLog::lines_.size(), 21u);
    // rfind(prefix, 0) == 0 tests for a prefix. An entry is the message, a line break and the
    // stack trace, joined by commas.
    EXPECT_EQ(OutLog::lines_.front().rfind("error 5, \n, ", 0), 0u) << OutLog::lines_.front();
    EXPECT_EQ(OutLog::lines_.back().rfind("exception 25, \n, ", 0), 0u) << OutLog::lines_.back();
    EXPECT_GT(OutLog::lines_.back().size(), std::string("exception 25, \n, ").size());  // the stack trace

    OutLog::isNotPrintAndRecord = true;
    engine::Log::Error("while switched off");
    EXPECT_EQ(OutLog::lines_.back().rfind("exception 25", 0), 0u);
}

TEST_F(ConsoleTest, StopsRecordingWhenDestroyed) {
    auto* console = AddConsole();
    engine::Destroy(console->gameObject());
    Frame();
    LogCapture quiet;
    engine::Log::Error("after the console is gone");
    EXPECT_TRUE(OutLog::lines_.empty());
}

TEST_F(ConsoleTest, LogJoinsPartsWithCommas) {
    OutLog::Log({"a", "b", "c"});
    OutLog::Log({"single"});
    ASSERT_EQ(OutLog::lines_.size(), 2u);
    EXPECT_EQ(OutLog::lines_[0], "a, b, c");
    EXPECT_EQ(OutLog::lines_[1], "single");
}

TEST_F(ConsoleTest, ButtonOpensTheWindowAndItsButtonsWork) {
    auto* console = AddConsole();
    Frame();
    EXPECT_TRUE(Gui::LastFrame().empty()) << "nothing to show without errors";

    OutLog::Log({"boom"});
    LogManager::getInstance().showLog("first");
    LogManager::getInstance().showLog("second");
    Frame();
    const GuiRecord* button = Gui::Find(GuiKind::Button, "有  错");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->rect, (engine::Rect{270, 1, 120, 40}));
    EXPECT_EQ(button->color, kRed);
    EXPECT_TRUE(Drawn(GuiKind::Window).empty());

    // The button is drawn before the window, so the frame that consumes the press already shows
    // the window.
    Press("有  错");
    Frame();
    const GuiRecord* window = Gui::Find(GuiKind::Window, "错误窗口");
    ASSERT_NE(window, nullptr);
    // The window's own record carries -1 because it lies outside any window; what is drawn inside
    // carries the window's id, 0.
    EXPECT_EQ(window->windowId, -1);
    EXPECT_EQ(window->rect, console->windowRect);
    EXPECT_EQ(Drawn(GuiKind::Label), (std::vector<std::string>{"Error", "boom"}));
    const GuiRecord* line = Gui::Find(GuiKind::Label, "boom");
    EXPECT_EQ(line->windowId, 0);
    EXPECT_EQ(line->scrollDepth, 1);
    EXPECT_EQ(line->fontSize, 26);
    EXPECT_EQ(line->color, kWhite);
    EXPECT_EQ(Drawn(GuiKind::Button), (std::vector<std::string>{"有  错", "Clean", "ShowLog", "Close"}));
    const GuiRecord* close = Gui::Find(GuiKind::Button, "Close");
    EXPECT_EQ(close->scrollDepth, 0);
    EXPECT_EQ(close->windowId, 0);
    EXPECT_EQ(close->rect.height, 40);

    Press("ShowLog");
    Frame();  // the page switches after this frame's list was drawn
    Frame();
    const auto labels = Drawn(GuiKind::Label);
    // A heading and two entries, the newest first.
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0], "Log");
    EXPECT_EQ(labels[1].rfind("second Time: ", 0), 0u);
    EXPECT_EQ(labels[2].rfind("first Time: ", 0), 0u);

    // The click is answered while drawing, after the error button was already recorded; the button
    // is therefore missing only from the second frame.
    Press("Clean");
    Frame();
    EXPECT_TRUE(OutLog::lines_.empty());
    Frame();
    EXPECT_EQ(Gui::Find(GuiKind::Button, "有  错"), nullptr);
    EXPECT_NE(Gui::Find(GuiKind::Window, "错误窗口"), nullptr) << "Clean keeps the window open";

    Press("Close");
    Frame();
    Frame();
    EXPECT_FALSE(console->WindowSwitch);
    EXPECT_TRUE(Gui::LastFrame().empty());
}

TEST_F(ConsoleTest, ConsoleButtonTogglesTheWindow) {
    auto* console = AddConsole();
    OutLog::Log({"boom"});
    // The window starts closed, so three presses give open, closed, open, each seen in the same
    // frame as the press.
    for (bool expected : {true, false, true}) {
        Press("有  错");
        Frame();
        EXPECT_EQ(console->WindowSwitch, expected);
        EXPECT_EQ(Gui::Find(GuiKind::Window, "错误窗口") != nullptr, expected);
    }
}

TEST_F(ConsoleTest, FourFingersOpenTheGmWindowEveryFrame) {
    SnippetHost host;
    AddConsole();
    std::vector<engine::Touch> four(4), three(3);
    for (int i = 0; i < 4; ++i) {
        four[static_cast<size_t>(i)].fingerId = i;
    }

    engine::Input::SetTouches(four);
    Frames(3);  // no host installed yet: nothing to call
    engine::ScriptHost::Install(&host);
    host.loaded = false;
    Frames(3);
    EXPECT_TRUE(host.snippets.empty());

    host.loaded = true;
    Frames(3);
    // One snippet per frame while four fingers are down: three frames give three calls, with no
    // once-only latch.
    ASSERT_EQ(host.snippets.size(), 3u);
    EXPECT_EQ(host.snippets[0], (std::pair<std::string, std::string>{"GOpenWindow('GMWindow')", "chunk"}));

    engine::Input::SetTouches(three);
    Frames(3);
    EXPECT_EQ(host.snippets.size(), 3u);
}

class HudFpsTest : public ConsoleTest {};

TEST_F(HudFpsTest, ShowsTheRateAndItsAverage) {
    auto* hud = GameObject::Create("FPS")->AddComponent<HUDFPS>();
    // Frames of 1/64 s are exact in binary. The first interval also counts the starting frame:
    // 34 frames over 33/64 s (65.94); the next ones are 33 frames over 33/64 s (64).
    constexpr double kDt = 1.0 / 64;
    // 33 frames are 33/64 s, just over half a second, yet the first reading comes at frame 34, so
    // the label still shows its starting zeros.
    Frames(33, kDt);
    EXPECT_NE(Gui::Find(GuiKind::Label, "FPS:0.0 , 0.0"), nullptr);
    Frames(34, kDt);  // a little over a second
    // The second reading falls on frame 34 + 33 = 67. The average of 65.94 and 64 is 64.97, shown
    // as 65.0.
    const GuiRecord* label = Gui::Find(GuiKind::Label, "FPS:64.0 , 65.0");
    ASSERT_NE(label, nullptr) << hud->Text();
    EXPECT_EQ(label->rect, (engine::Rect{0, 850, 200, 50}));
    EXPECT_EQ(label->fontSize, 36);
    EXPECT_TRUE(label->bold);
    EXPECT_EQ(label->color, kRed);

    // The average covers 20 readings (ten seconds): the 21st reading, at frame 694, drops the first.
    Frames(693 - 67, kDt);
    // At frame 693 twenty readings are held: (65.94 + 19 * 64) / 20 = 64.097, shown as 64.1. One
    // more frame replaces the 65.94 by 64.
    EXPECT_EQ(hud->Text(), "FPS:64.0 , 64.1");
    Frame(kDt);
    EXPECT_EQ(hud->Text(), "FPS:64.0 , 64.0");
    EXPECT_EQ(hud->arrLen, 20);
}

TEST_F(HudFpsTest, ShowsTheFramesThatMissedTheirBudget) {
    GameObject::Create("FPS")->AddComponent<HUDFPS>();
    // Without a target frame rate no frame has a budget, so the frames' own (wall-clock) work
    // never counts here, however slow the machine is.
    Frames(3);
    EXPECT_EQ(app().lateFrames(), 0);
    EXPECT_EQ(Gui::Find(GuiKind::Label, "late:0"), nullptr);
    app().SetTargetFrameRate(60);
    app().NoteFrameSeconds(1.0 / 50);  // over the budget of 1/60 s
    app().NoteFrameSeconds(1.0 / 70);  // within it
    EXPECT_EQ(app().lateFrames(), 1);
    // The target is taken away again before the frame runs, so its real duration cannot add to the
    // count.
    app().SetTargetFrameRate(0);
    Frame();
    const GuiRecord* late = Gui::Find(GuiKind::Label, "late:1");
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->rect, (engine::Rect{0, 800, 200, 50}));
}

}  // namespace
}  // namespace moonport
