/*
 * Each touch step replaces the engine's touch list, or empties it, and then runs one frame so that
 * the widgets see that state before the next step. Tap and Drag are built from these steps.
 */
#include "support/PointerDriver.h"

#include "engine/core/Input.h"
#include "engine/widgets/EventSystem.h"
#include "engine/widgets/Tween.h"

namespace moonport::test {

void PointerDriver::Down(engine::Vector2 at) {
    engine::Input::SetTouches({engine::Touch{finger_, at, 1}});
    frame_();
}

void PointerDriver::Move(engine::Vector2 to) {
    engine::Input::SetTouches({engine::Touch{finger_, to, 1}});
    frame_();
}

void PointerDriver::Up() {
    engine::Input::ClearTouches();
    frame_();
}

void PointerDriver::Tap(engine::Vector2 at) {
    Down(at);
    Up();
}

void PointerDriver::Drag(engine::Vector2 from, engine::Vector2 to, int steps, bool release) {
    Down(from);
    for (int i = 1; i <= steps; ++i) {
        // With 4 steps k is 0.25, 0.5, 0.75 and 1, so the last move lands on `to`.
        const float k = static_cast<float>(i) / static_cast<float>(steps);
        Move({from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k});
    }
    if (release) {
        Up();
    }
}

void ResetUi() {
    engine::EventSystem::Reset();
    engine::Tweens::Reset();
}

}  // namespace moonport::test
