// Input scripts: each frame's taps, drags and keys are in place when that frame starts, and a
// malformed line is refused with its line number.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/Application.h"
#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/core/Input.h"
#include "engine/core/Time.h"
#include "engine/loop/FrameLoop.h"
#include "engine/widgets/InputRecorder.h"
#include "engine/widgets/InputScript.h"
#include "support/EngineFixture.h"

namespace {

// Records, per frame, the touch position (or none) and the keys pressed.
class InputLog : public engine::Component {
  public:
    std::vector<std::string> frames;
    // Writes one entry a frame, such as "2:10,20" or "9:+left". Only the first touch is shown,
    // with its position cut to whole numbers, and a frame without input leaves just "3:".
    void Update() override {
        std::string s = std::to_string(engine::Time::frameCount()) + ":";
        if (engine::Input::touchCount() > 0) {
            auto p = engine::Input::GetTouch(0).position;
            s += std::to_string(static_cast<int>(p.x)) + "," + std::to_string(static_cast<int>(p.y));
        }
        if (engine::Input::GetKeyDown("left")) {
            s += "+left";
        }
        frames.push_back(s);
    }
};

// Everything the input holds, per frame, at full precision.
class InputState : public engine::Component {
  public:
    std::vector<std::string> frames;
    void Update() override {
        using engine::Input;
        using engine::InputScript;
        auto& app = engine::Application::Instance();
        std::string s = std::to_string(engine::Time::frameCount()) + " screen " +
                        std::to_string(app.screenWidth()) + "x" + std::to_string(app.screenHeight());
        for (int i = 0; i < Input::touchCount(); ++i) {
            const auto t = Input::GetTouch(i);
            // Uses the finger's own id, not its index, so a finger keeps its name when another one
            // lifts.
            s += " touch" + std::to_string(t.fingerId) + "=" + InputScript::FormatNumber(t.position.x) + "," +
                 InputScript::FormatNumber(t.position.y);
        }
        const auto m = Input::mousePosition();
        s += " mouse=" + InputScript::FormatNumber(m.x) + "," + InputScript::FormatNumber(m.y);
        for (int b = 0; b < 3; ++b) {
            s += Input::GetMouseButton(b) ? " button" + std::to_string(b) : "";
        }
        const auto w = Input::mouseScrollDelta();
        // The wheel appears only in frames where it moved, while the mouse position is written
        // every frame.
        if (w.x != 0 || w.y != 0) {
            s += " scroll=" + InputScript::FormatNumber(w.x) + "," + InputScript::FormatNumber(w.y);
        }
        for (const auto& key : Input::keysDown()) {
            s += " key=" + key;
        }
        s += Input::backKeyDown() ? " back" : "";
        frames.push_back(s);
    }
};

class InputScriptTest : public moonport::test::EngineTest {
  protected:
    void TearDown() override {
        // The recorder and the script are stopped before the engine is taken down, so neither
        // carries over to the next test, even when an assertion ends this one early.
        engine::InputRecorder::Stop();
        engine::InputScript::Reset();
        EngineTest::TearDown();
    }
};

TEST_F(InputScriptTest, ActionsArriveOnTheirFrames) {
    auto* log = engine::GameObject::Create("log")->AddComponent<InputLog>();
    engine::InputScript::InstallText(
        "# a comment\norigin bottom-left\n2 tap 10 20\n4 drag 0 0 30 60 3\n9 key left\n", "script");
    Frames(10);
    // The tap is down for one frame. The drag over 3 frames shows four positions, since frame 4
    // holds the start and frames 5 to 7 move by 10,20 each to the end; the touch is gone in frame
    // 8.
    EXPECT_EQ(log->frames, (std::vector<std::string>{"1:", "2:10,20", "3:", "4:0,0", "5:10,20", "6:20,40",
                                                     "7:30,60", "8:", "9:+left", "10:"}));
    // Every step has been used up, so nothing is left waiting for a later frame.
    EXPECT_EQ(engine::InputScript::pending(), 0);
}

TEST_F(InputScriptTest, PositionsCountFromTheTopLeftCornerOfTheScreen) {
    app().SetScreenSize(400, 300);
    auto* log = engine::GameObject::Create("log")->AddComponent<InputLog>();
    engine::InputScript::InstallText(
        "2 tap 10 20\n3 screen 400 200\n4 tap 10 20\n"
        "origin bottom-left\n6 tap 10 20\norigin top-left\n8 tap 10 20\n",
        "script");
    Frames(8);
    // The input counts y from the bottom, so 20 from the top is 280 on a screen 300 high. After
    // the resize to 200 the same line gives 180, so the height in force on the tap's frame counts,
    // not the one at install. An origin line affects the lines after it until the next one.
    EXPECT_EQ(log->frames, (std::vector<std::string>{"1:", "2:10,280", "3:", "4:10,180", "5:", "6:10,20",
                                                     "7:", "8:10,180"}));
}

TEST_F(InputScriptTest, MouseTouchesWheelAndKeysReachTheInput) {
    app().SetScreenSize(400, 300);
    auto* log = engine::GameObject::Create("log")->AddComponent<InputState>();
    engine::InputScript::InstallText(
        "1 mouse move 5 10\n2 mouse down 6 10\n3 mouse up 7 10\n"
        "3 mouse down 7 10 right\n4 touch down 1 1 1\n4 touch down 2 3.25 3\n"
        "5 touch move 2 4 4\n6 touch up 1\n7 touch up 2\n7 scroll 0 -2\n"
        "8 key return\n8 key escape\n",
        "script");
    Frames(8);
    // Buttons and fingers stay down until released: the left button goes up as the right goes down
    // in frame 3, and the right is never released. Scroll and keys last one frame. Escape also
    // sets the back key, and the keys come out as escape, return although the script names return
    // first.
    EXPECT_EQ(log->frames, (std::vector<std::string>{
                               "1 screen 400x300 mouse=5,290",
                               "2 screen 400x300 mouse=6,290 button0",
                               "3 screen 400x300 mouse=7,290 button1",
                               "4 screen 400x300 touch1=1,299 touch2=3.25,297 mouse=7,290 button1",
                               "5 screen 400x300 touch1=1,299 touch2=4,296 mouse=7,290 button1",
                               "6 screen 400x300 touch2=4,296 mouse=7,290 button1",
                               "7 screen 400x300 mouse=7,290 button1 scroll=0,-2",
                               "8 screen 400x300 mouse=7,290 button1 key=escape key=return back",
                           }));
}

// What a recorder writes plays back as the same input, frame for frame, whatever fed it: here a
// script with fractional finger positions, a resize, the mouse and keys.
TEST_F(InputScriptTest, ARecordingPlaysBackAsTheSameInput) {
    const auto file =
        std::filesystem::temp_directory_path() /
        ("mp_recorded_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".txt");
    app().SetScreenSize(640, 480);
    auto* live = engine::GameObject::Create("live")->AddComponent<InputState>();
    // Starts before the first frame, so the recording also holds the screen size of frame 1.
    engine::InputRecorder::Start(file);
    engine::InputScript::InstallText(
        "2 drag 10.3 20.7 200.1 100.9 3\n3 touch down 4 50.05 60.6\n"
        "5 touch up 4\n6 screen 320 240\n7 mouse down 1 2\n7 key a\n"
        "8 scroll 1 0.5\n9 mouse up 3 4\n9 key back\n",
        "script");
    // The last action is on frame 9, so two more frames show that nothing follows it.
    Frames(11);
    // Stopped before the replay, so the file is finished when Install reads it and the replayed
    // input is not recorded again.
    engine::InputRecorder::Stop();
    // A copy, so the comparison does not depend on the live object after the loop is reset.
    const std::vector<std::string> recorded = live->frames;

    // Each entry begins with its frame number, so the replay must count from the first frame again
    // to match.
    engine::FrameLoop::Reset();
    engine::InputScript::Reset();
    app().SetScreenSize(800, 600);  // the recording sets the screen it was made on
    auto* replay = engine::GameObject::Create("replay")->AddComponent<InputState>();
    engine::InputScript::Install(file);
    Frames(11);
    std::ifstream in(file);
    std::stringstream text;
    // Read before the file is removed, so a failed check can print the whole recording.
    text << in.rdbuf();
    std::filesystem::remove(file);
    EXPECT_EQ(replay->frames, recorded) << text.str();
    EXPECT_NE(text.str().find("1 screen 640 480\n"), std::string::npos) << text.str();
    // The input holds this y as 238 on the 240-high screen, so finding 2 here shows that the
    // recorder turns it back to a distance from the top.
    EXPECT_NE(text.str().find("\n7 mouse down 1 2\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\n9 key back\n"), std::string::npos) << text.str();
}

TEST_F(InputScriptTest, MalformedLinesNameTheirLine) {
    struct Case {
        const char* text;
        // A part of the expected message, so a case can check the line number, the reason or both
        // without fixing the full wording.
        const char* needle;
    };
    const Case cases[] = {
        {"1 tap 10\n", "line 1: tap needs x and y"},
        {"1 tap 1 1\nx tap 1 1\n", "line 2 does not start with a frame number"},
        {"0 key left\n", "line 1: frames count from 1"},
        {"3 swipe 1 2\n", "line 1: unknown action 'swipe'"},
        {"3 drag 1 2 3 4 0\n", "frame count of at least 1"},
        {"origin middle\n", "line 1: origin is top-left or bottom-left"},
        {"2 mouse press 1 2\n", "line 1: mouse needs move, down or up"},
        {"2 mouse down 1 2 side\n", "the mouse button is left, right or middle, not 'side'"},
        {"2 touch down 1 5\n", "touch down needs a finger, x and y"},
        {"2 screen 0 10\n", "screen needs a width and a height of at least 1"},
        // A drag over 80 million frames once made the parser build a step for each of them.
        {"790 drag 300 200 300 600 80802080\n", "more than 1000000 input steps (ui.input_script_max_steps)"},
        {"1 drag 0 0 1 1 600000\n2 drag 0 0 1 1 600000\n", "line 2: the script holds more than 1000000"},
        {"9223372036854775807 tap 1 1\n", "is past the last frame"},
    };
    for (const Case& c : cases) {
        try {
            // No frame is run: a bad script must be refused at install, not when its line comes
            // due.
            engine::InputScript::InstallText(c.text, "bad.txt");
            // Reached only if nothing was thrown. It marks the test failed but lets the remaining
            // cases run.
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            // An exception of a type not derived from std::runtime_error is not caught here and
            // fails the test.
            EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("'bad.txt'"), std::string::npos) << e.what();
        }
        EXPECT_EQ(engine::InputScript::pending(), 0) << "a refused script adds no input";
    }
}

}  // namespace
