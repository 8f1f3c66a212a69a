/*
 * Implements waiting for the real clock, with or without early wake-up through FrameWake, and for
 * the fixed-step clock.
 */
#include "engine/core/Clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/core/FrameWake.h"

namespace engine {

double RealClock::Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void RealClock::SleepUntil(double when) {
    double wait = when - Now();
    if (wait > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
}

void RealClock::SleepUntilNews(double when) {
    if (double wait = when - Now(); wait > 0) {
        FrameWake::Sleep(wait);
    }
}

bool RealClock::WaitForNews(double seconds) {
    return FrameWake::WaitForSignal(seconds);
}

void FixedStepClock::SleepUntil(double when) {
    if (when <= now_) {
        return;
    }
    if (paced_) {
        RealClock wall;
        const double wallNow = wall.Now();
        // With wallDue_ 10.00 and a 0.02 step, waking at 10.01 gives 10.02, absorbing the work
        // time. At 10.05 it gives 10.05: no wait, and lateness is not carried over.
        wallDue_ = std::max(wallDue_ < 0 ? wallNow : wallDue_, wallNow - (when - now_)) + (when - now_);
        wall.SleepUntil(wallDue_);
    }
    now_ = when;
}

}  // namespace engine
