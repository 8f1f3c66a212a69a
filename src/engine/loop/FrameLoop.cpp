#include "engine/loop/FrameLoop.h"

#include <chrono>
#include <functional>
#include <utility>

#include "engine/bridge/SceneMessages.h"
#include "engine/content/AssetBundle.h"
#include "engine/content/AsyncOperation.h"
#include "engine/content/SceneLoader.h"
#include "engine/core/Application.h"
#include "engine/core/FrameWake.h"
#include "engine/core/Log.h"
#include "engine/core/Routine.h"
#include "engine/core/Time.h"
#include "engine/gfx/RenderPipeline.h"
#include "engine/io/Request.h"
#include "engine/sound/AudioMixer.h"
#include "engine/widgets/EventSystem.h"
#include "engine/widgets/Gui.h"
#include "engine/widgets/InputScript.h"
#include "engine/widgets/Tween.h"

namespace engine::FrameLoop {
namespace {

// How long a frame goes on resuming routines whose requests finished during its routine step.
constexpr std::chrono::microseconds kSettleBudget{2000};
// With a settle function (deterministic frames), how many times a frame does so instead.
constexpr int kSettleRounds = 64;

std::function<void()>& Settle() {
    static std::function<void()> settle;
    return settle;
}

// Delivers what the requests have; with a settle function, after it waited for the transfers in
// flight, so what is delivered does not depend on how fast they were.
void PollRequests() {
    if (Settle()) {
        Settle()();
    }
    Request::PollAll();
}

}  // namespace

void SetRequestSettle(std::function<void()> settle) {
    Settle() = std::move(settle);
}

void RunFrame() {
    const auto wallStart = std::chrono::steady_clock::now();
    Application& app = Application::Instance();
    Log::DeliverPending();
    SceneMessages::DeliverPending();
    app.AdvanceTime();
    app.StartComponents();
    app.RunFixedSteps();
    app.RunHooks(FramePhase::BeforeUpdate);
    app.UpdateComponents();
    // What finished since the last frame is delivered before the routines look at it, and a
    // routine whose request finishes meanwhile (a local file, the next step of a chain) goes on
    // in this frame, within a small budget: a request costs at most one frame boundary.
    // With a settle function the rounds are counted instead of timed, so a slow or busy machine
    // runs the same frames. Timed, a paced frame (one that would sleep before the next) waits
    // out that budget for a request a routine has just begun to wait for, so a quick answer
    // (loopback, a local server) costs no frame.
    PollRequests();
    app.StepRoutinesAndInvokes();
    const bool counted = static_cast<bool>(Settle());
    const auto settleUntil = std::chrono::steady_clock::now() + kSettleBudget;
    bool tookNews = false;
    for (int round = 0; counted ? round < kSettleRounds : std::chrono::steady_clock::now() < settleUntil;
         ++round) {
        PollRequests();
        if (RoutineScheduler::ResumeFinished(Time::frameCount()) > 0) {
            continue;
        }
        if (counted || app.targetFrameRate() <= 0 || !RoutineScheduler::AwaitingObjects(Time::frameCount())) {
            break;
        }
        const double left =
            std::chrono::duration<double>(settleUntil - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !app.clock().WaitForNews(left)) {
            break;
        }
        tookNews = true;
    }
    if (tookNews) {
        FrameWake::Signal();  // the news may be for others too: the pacing sleep still ends at once
    }
    app.LateUpdateComponents();
    app.RunHooks(FramePhase::AfterLateUpdate);
    app.ProcessDestroyQueue();
    PollRequests();
    RenderPipeline::RenderFrame();
    app.RunHooks(FramePhase::EndOfFrame);
    app.RunHooks(FramePhase::Draw);
    app.DrawImmediateMode();
    app.RunHooks(FramePhase::DrawEnd);
    RenderPipeline::FinishFrame();
    AudioMixer::Instance().OnFrame();
    app.EndFrame();
    app.NoteFrameSeconds(std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count());
}

long long Run(long long maxFrames) {
    Application& app = Application::Instance();
    long long frames = 0;
    while (!app.quitRequested() && (maxFrames < 0 || frames < maxFrames)) {
        double frameStart = app.clock().Now();
        RunFrame();
        ++frames;
        if (app.targetFrameRate() > 0 && !app.quitRequested()) {
            app.clock().SleepUntilNews(frameStart + 1.0 / app.targetFrameRate());
        }
    }
    return frames;
}

void Reset() {
    Application& app = Application::Instance();
    Settle() = nullptr;
    // Loads still running end first, so none publishes a bundle after the unload below; a bundle
    // left loaded would make the next load of the same file fail as a duplicate.
    AsyncOperation::AbortAll();
    AssetBundle::UnloadAllAssetBundles(true);
    SceneLoader::ClearBuiltInScenes();
    app.ResetState();
    EventSystem::Reset();
    Tweens::Reset();
    Gui::Reset();
    InputScript::Reset();
    RenderPipeline::Reset();
    SceneMessages::Clear();
    AudioMixer::Instance().Reset();
}

}  // namespace engine::FrameLoop
