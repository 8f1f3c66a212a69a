/*
 * Samples the input once per frame and writes the differences from the previous sample as script
 * lines. Start opens the file, clears the remembered input and adds the frame hook once; from then
 * on Sample does the work, and Stop merely closes the file. The hook stays after Stop and does
 * nothing while no file is open. All of it shares one static state, so there is one recording at a
 * time.
 */
#include "engine/widgets/InputRecorder.h"

#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "engine/core/Application.h"
#include "engine/core/Input.h"
#include "engine/core/Time.h"
#include "engine/widgets/InputScript.h"

namespace engine {
namespace {

// The input as of the previous sample, against which Sample compares. A hook of 0 means that none
// has been added yet.
struct State {
    std::FILE* file = nullptr;
    int hook = 0;
    bool first = true;
    int width = 0, height = 0;
    std::map<int, Vector2> touches;
    Vector2 mouse{};
    bool buttons[3] = {false, false, false};
};

State& S() {
    static State s;
    return s;
}

std::string At(Vector2 p, int height) {
    // From the top-left corner; the difference is exact in double precision, so a replay that
    // turns it back gets the same float.
    return InputScript::FormatNumber(p.x) + " " +
           InputScript::FormatNumber(static_cast<double>(height) - static_cast<double>(p.y));
}

void Sample() {
    State& s = S();
    if (s.file == nullptr) {
        return;
    }
    const long long frame = Time::frameCount();
    std::string lines;
    auto line = [&](const std::string& text) { lines += std::to_string(frame) + " " + text + "\n"; };
    auto& app = Application::Instance();
    // Written before any position, because At measures from this height and a replay must have the
    // same height in place when it turns the positions back. At height 1080, a y of 1000 is
    // written as 80.
    if (s.first || app.screenWidth() != s.width || app.screenHeight() != s.height) {
        s.width = app.screenWidth();
        s.height = app.screenHeight();
        line("screen " + std::to_string(s.width) + " " + std::to_string(s.height));
    }
    // Collects the fingers down now; those found only in the previous map have been lifted and get
    // an up line below.
    std::map<int, Vector2> touches;
    for (int i = 0; i < Input::touchCount(); ++i) {
        const Touch t = Input::GetTouch(i);
        touches[t.fingerId] = t.position;
        auto was = s.touches.find(t.fingerId);
        if (was == s.touches.end()) {
            line("touch down " + std::to_string(t.fingerId) + " " + At(t.position, s.height));
        } else if (was->second != t.position) {
            line("touch move " + std::to_string(t.fingerId) + " " + At(t.position, s.height));
        }
    }
    for (const auto& [finger, position] : s.touches) {
        if (touches.count(finger) == 0) {
            line("touch up " + std::to_string(finger));
        }
    }
    s.touches = std::move(touches);
    const Vector2 mouse = Input::mousePosition();
    bool buttonChanged = false;
    // The left button has no suffix, since a script line without a button name means left.
    static const char* const kButtons[3] = {"", " right", " middle"};
    for (int b = 0; b < 3; ++b) {
        const bool down = Input::GetMouseButton(b);
        if (down != s.buttons[b]) {
            s.buttons[b] = down;
            buttonChanged = true;
            line(std::string("mouse ") + (down ? "down " : "up ") + At(mouse, s.height) + kButtons[b]);
        }
    }
    // A button line already carries the position, so a move line is needed only when no button
    // changed. On the first sample a mouse at 0, 0 writes nothing.
    if (!buttonChanged && (mouse != s.mouse || (s.first && (mouse.x != 0 || mouse.y != 0)))) {
        line("mouse move " + At(mouse, s.height));
    }
    s.mouse = mouse;
    const Vector2 scroll = Input::mouseScrollDelta();
    if (scroll.x != 0 || scroll.y != 0) {
        line("scroll " + InputScript::FormatNumber(scroll.x) + " " + InputScript::FormatNumber(scroll.y));
    }
    const auto& keys = Input::keysDown();
    for (const std::string& key : keys) {
        line("key " + key);
    }
    // Skipped when escape or back already has its own line, so that one press is not written
    // twice.
    if (Input::backKeyDown() && keys.count("escape") == 0 && keys.count("back") == 0) {
        line("key back");
    }
    s.first = false;
    if (!lines.empty()) {
        std::fputs(lines.c_str(), s.file);
        std::fflush(s.file);
    }
}

}  // namespace

void InputRecorder::Start(const std::filesystem::path& path) {
    // Closes a recording still running, so its file is not leaked when the handle is replaced.
    Stop();
    State& s = S();
    s.file = std::fopen(path.c_str(), "w");
    // The handle is null here, so after the throw recording() is false and Sample stays idle.
    if (s.file == nullptr) {
        throw std::runtime_error("Failed to record the input into '" + path.string() +
                                 "': the file cannot be created.");
    }
    // Lines starting with # are comments to the script reader, so this heading does not disturb a
    // replay.
    std::fputs(
        "# Player input recorded by moonport run --record-input: the frames of the run, positions in\n"
        "# screen pixels from the top-left corner. Play it back with --input (and the same --fixed-step).\n",
        s.file);
    std::fflush(s.file);
    // Starting from blank input makes the first sample write the screen size and everything
    // already held: a finger that is down then gets a touch down line.
    s.first = true;
    s.touches.clear();
    s.mouse = {};
    s.buttons[0] = s.buttons[1] = s.buttons[2] = false;
    // A later Start reuses the hook; a second one would sample each frame twice.
    if (s.hook == 0) {
        // After the input is sampled for the frame, before anything reads it.
        s.hook = Application::Instance().AddFrameHook(FramePhase::BeforeUpdate, Sample);
    }
}

void InputRecorder::Stop() {
    State& s = S();
    if (s.file != nullptr) {
        std::fclose(s.file);
        s.file = nullptr;
    }
}

bool InputRecorder::recording() {
    return S().file != nullptr;
}

}  // namespace engine
