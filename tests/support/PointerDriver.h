// Drives touches frame by frame for interface tests: taps, presses, moves and drags through the
// engine's input, one frame per step on the test's clock.
#pragma once

#include <functional>

#include "engine/core/Math.h"

namespace moonport::test {

class PointerDriver {
  public:
    // `frame` runs one frame (EngineTest::Frame).
    explicit PointerDriver(std::function<void()> frame, int finger = 0)
        : frame_(std::move(frame)), finger_(finger) {}

    void Down(engine::Vector2 at);
    void Move(engine::Vector2 to);
    void Up();
    // Down one frame, up the next.
    void Tap(engine::Vector2 at);
    // Down at `from`, `steps` frames of movement ending at `to`, then (with release) up.
    void Drag(engine::Vector2 from, engine::Vector2 to, int steps, bool release = true);

  private:
    std::function<void()> frame_;
    int finger_;
};

// Resets the interface's process-wide state (pointers, selection, tweens) between tests.
void ResetUi();

}  // namespace moonport::test
