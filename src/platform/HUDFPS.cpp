/*
 * Measures the frame rate over real-time intervals and draws it. Start sizes the ring of recent
 * rates and sets the first deadline; Update counts frames and, once the deadline has passed,
 * computes a rate, stores it in the next slot and renews the average. OnGUI only draws what Update
 * left behind.
 */
#include "platform/HUDFPS.h"

#include <cstdio>

#include "engine/core/Application.h"
#include "engine/core/Time.h"

namespace moonport {
namespace {

constexpr float kAverageSeconds = 10;
constexpr float kUnfilled = -1;
constexpr engine::Rect kLabelSize{0, 0, 200, 50};

}  // namespace

void HUDFPS::Start() {
    timePassed = engine::Time::realtimeSinceStartup() + f_UpdateInterval;
    // An interval of 0.5 gives 10 / 0.5 = 20 slots. Zero or a negative interval gives none, which
    // turns the average off in Update.
    arrLen = f_UpdateInterval > 0 ? static_cast<int>(kAverageSeconds / f_UpdateInterval) : 0;
    fpsArr.assign(static_cast<size_t>(arrLen > 0 ? arrLen : 0), kUnfilled);
    // The rate and its average on one line, however wide they are (the label is 200 wide).
    guiSty = engine::GuiStyle{36, true, engine::Color{1, 0, 0, 1}, false};
}

void HUDFPS::Update() {
    ++frameCount_;
    const double now = engine::Time::realtimeSinceStartup();
    if (now <= timePassed) {
        return;
    }
    // The deadline lies one interval after the window's start, so this divisor is the time really
    // elapsed: due at 10.5, reached at 10.52, interval 0.5 gives 0.52 seconds.
    fps_ = static_cast<float>(frameCount_ / (now - timePassed + f_UpdateInterval));
    frameCount_ = 0;
    timePassed = now + f_UpdateInterval;
    if (!isCalcAve || arrLen <= 0) {
        return;
    }
    // `ind` starts at -1, so the first rate lands in slot 0; with 20 slots, 19 is followed by 0
    // and the oldest rate is overwritten.
    ind = ind + 1 >= arrLen ? 0 : ind + 1;
    fpsArr[static_cast<size_t>(ind)] = fps_;
    float sum = 0;
    int count = 0;
    for (float v : fpsArr) {
        // Unfilled slots are left out, so the average is right before the ring is full.
        if (v != kUnfilled) {
            sum += v;
            ++count;
        }
    }
    aveFPS = count > 0 ? sum / static_cast<float>(count) : 0;
}

void HUDFPS::OnGUI() {
    const float h = static_cast<float>(engine::Application::Instance().screenHeight());
    engine::Gui::Label(engine::Rect{0, h - kLabelSize.height, kLabelSize.width, kLabelSize.height}, Text(),
                       guiSty);
    // Frames that missed the frame budget, on a line of their own above the rate.
    if (engine::Application::Instance().lateFrames() > 0) {
        engine::Gui::Label(engine::Rect{0, h - 2 * kLabelSize.height, kLabelSize.width, kLabelSize.height},
                           LateText(), guiSty);
    }
}

std::string HUDFPS::LateText() const {
    return "late:" + std::to_string(engine::Application::Instance().lateFrames());
}

std::string HUDFPS::Text() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "FPS:%.1f , %.1f", static_cast<double>(fps_), static_cast<double>(aveFPS));
    return buf;
}

}  // namespace moonport
