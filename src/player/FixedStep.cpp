#include "player/FixedStep.h"

#include <chrono>
#include <memory>

#include "engine/core/Application.h"
#include "engine/core/Clock.h"
#include "engine/core/Log.h"
#include "engine/io/Request.h"
#include "engine/loop/FrameLoop.h"

namespace moonport::player {
namespace {

// Long enough for any loopback or LAN answer; a request that hangs longer is left to run
// across frames (and the run is then no longer the same every time).
constexpr int kPatienceMs = 30000;

}  // namespace

void FixedStep::Install(bool paced) {
    auto& app = engine::Application::Instance();
    app.SetClock(std::make_shared<engine::FixedStepClock>(paced));
    app.SetFrameBudget(paced);  // running as fast as it can, no frame is late
    // Within a frame before every delivery of requests, and at its end for what the drawing
    // started: a request made in one frame is answered at the same point on every run.
    auto settle = [] {
        // Once a request outlasted the patience, the run waits no more: frames go on.
        static bool gaveUp = false;
        if (!gaveUp && !SettleRequests(kPatienceMs)) {
            gaveUp = true;
            engine::Log::Warning(
                "[App] An HTTP request is still unanswered after 30 s; from now on --fixed-step lets "
                "requests run across frames, so this run may differ from the next.");
        }
    };
    engine::FrameLoop::SetRequestSettle(settle);
    app.AddFrameHook(engine::FramePhase::DrawEnd, settle);
}

bool FixedStep::SettleRequests(int patienceMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    while (engine::Request::ActiveCount() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        engine::Request::WaitForActivity(20);
        engine::Request::PollAll();
    }
    return true;
}

}  // namespace moonport::player
