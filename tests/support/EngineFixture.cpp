/*
 * Steps the engine's loop one frame at a time on a hand-advanced clock and collects log lines for
 * later assertions. SetUp resets the loop and gives the application a fresh clock. Frame moves
 * that same clock before it runs a frame, and both Frames and RunUntil go through Frame. A log
 * capture listens from its construction to its destruction.
 */
#include "support/EngineFixture.h"

#include <thread>

#include "engine/content/AssetBundle.h"
#include "engine/content/AsyncOperation.h"
#include "engine/content/Resources.h"
#include "engine/content/SceneLoader.h"
#include "engine/io/Request.h"
#include "engine/loop/FrameLoop.h"

namespace moonport::test {

LogCapture::LogCapture(bool mute) : mute_(mute) {
    if (mute_) {
        engine::Log::MuteStderr();
    }
    id_ = engine::Log::AddListener(
        [this](const std::string& text, const std::string& stack, engine::LogLevel level) {
            lines_.push_back({text, stack, level});
        });
}

LogCapture::~LogCapture() {
    // The listener holds `this`, so it has to be removed before lines_ is destroyed.
    engine::Log::RemoveListener(id_);
    if (mute_) {
        engine::Log::UnmuteStderr();
    }
}

int LogCapture::Count(std::string_view needle, engine::LogLevel level) const {
    int n = 0;
    for (auto& l : lines_) {
        // An empty needle is found in any text, so then the level alone decides.
        if (l.level >= level && l.text.find(needle) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

int LogCapture::ErrorCount() const {
    int n = 0;
    for (auto& l : lines_) {
        if (l.level >= engine::LogLevel::Error) {
            ++n;
        }
    }
    return n;
}

void EngineTest::SetUp() {
    engine::FrameLoop::Reset();
    clock_ = std::make_shared<engine::ManualClock>();
    app().SetClock(clock_);
}

void EngineTest::TearDown() {
    engine::FrameLoop::Reset();
}

void EngineTest::Frame(double dt) {
    clock_->Advance(dt);
    engine::FrameLoop::RunFrame();
}

void EngineTest::Frames(int count, double dt) {
    for (int i = 0; i < count; ++i) {
        Frame(dt);
    }
}

bool EngineTest::RunUntil(const std::function<bool()>& cond, int maxFrames, double dt) {
    // The condition is tested before each frame and once more after the last, so a maxFrames of 0
    // still tests it once.
    for (int i = 0; i < maxFrames; ++i) {
        if (cond()) {
            return true;
        }
        if (engine::Request::ActiveCount() > 0) {
            engine::Request::WaitForActivity(20);  // lets loopback transfers progress; not a timer
        } else {
            std::this_thread::yield();  // lets worker threads (connects, servers) run
        }
        Frame(dt);
    }
    return cond();
}

}  // namespace moonport::test
