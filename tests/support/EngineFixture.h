// Test fixture that drives the engine's frame loop on a manual clock, and a log capture that
// mutes expected error lines while recording them for assertions.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Application.h"
#include "engine/core/Clock.h"
#include "engine/core/Log.h"

namespace moonport::test {

struct CapturedLine {
    std::string text;
    std::string stack;
    engine::LogLevel level;
};

// Records every log line while alive; with `mute` the stderr sink stays quiet.
class LogCapture {
  public:
    explicit LogCapture(bool mute = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<CapturedLine>& lines() const { return lines_; }
    // Lines at `level` or above whose text contains `needle`.
    int Count(std::string_view needle, engine::LogLevel level = engine::LogLevel::Info) const;
    bool Contains(std::string_view needle, engine::LogLevel level = engine::LogLevel::Info) const {
        return Count(needle, level) > 0;
    }
    int ErrorCount() const;
    void Clear() { lines_.clear(); }

  private:
    std::vector<CapturedLine> lines_;
    int id_;
    bool mute_;
};

class EngineTest : public ::testing::Test {
  protected:
    static constexpr double kFrame = 1.0 / 60.0;
    // A frame bound for waits on loopback I/O done by other threads: large, since frames on the
    // manual clock take no time.
    static constexpr int kIoFrames = 200000;

    void SetUp() override;
    void TearDown() override;

    engine::Application& app() { return engine::Application::Instance(); }
    // Advances the manual clock by dt and runs one frame.
    void Frame(double dt = kFrame);
    void Frames(int count, double dt = kFrame);
    // Runs frames until cond holds, at most maxFrames; returns whether it held. Between frames
    // it may wait for network activity (never for time), so loopback I/O can make progress.
    bool RunUntil(const std::function<bool()>& cond, int maxFrames = 2000, double dt = kFrame);

    std::shared_ptr<engine::ManualClock> clock_;
};

}  // namespace moonport::test
