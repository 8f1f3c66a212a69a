// Input scripts: each frame's taps, drags and keys are in place when that frame starts, and a
// malformed line is refused with its line number.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/core/Input.h"
#include "engine/core/Time.h"
#include "engine/widgets/InputScript.h"
#include "support/EngineFixture.h"

namespace {

// Records, per frame, the touch position (or none) and the keys pressed.
class InputLog : public engine::Component {
  public:
    std::vector<std::string> frames;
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

class InputScriptTest : public moonport::test::EngineTest {};

TEST_F(InputScriptTest, ActionsArriveOnTheirFrames) {
    auto* log = engine::GameObject::Create("log")->AddComponent<InputLog>();
    engine::InputScript::InstallText("# a comment\n2 tap 10 20\n4 drag 0 0 30 60 3\n9 key left\n", "script");
    Frames(10);
    EXPECT_EQ(log->frames, (std::vector<std::string>{"1:", "2:10,20", "3:", "4:0,0", "5:10,20", "6:20,40",
                                                     "7:30,60", "8:", "9:+left", "10:"}));
    EXPECT_EQ(engine::InputScript::pending(), 0);
}

TEST_F(InputScriptTest, MalformedLinesNameTheirLine) {
    struct Case {
        const char* text;
        const char* needle;
    };
    const Case cases[] = {
        {"1 tap 10\n", "line 1: tap needs x and y"},
        {"1 tap 1 1\nx tap 1 1\n", "line 2 does not start with a frame number"},
        {"0 key left\n", "line 1: frames count from 1"},
        {"3 swipe 1 2\n", "line 1: unknown action 'swipe'"},
        {"3 drag 1 2 3 4 0\n", "frame count of at least 1"},
    };
    for (const Case& c : cases) {
        try {
            engine::InputScript::InstallText(c.text, "bad.txt");
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("'bad.txt'"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
