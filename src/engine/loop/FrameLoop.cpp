#include "engine/loop/FrameLoop.h"

#include <chrono>

#include "engine/bridge/SceneMessages.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/gfx/RenderPipeline.h"
#include "engine/io/Request.h"
#include "engine/sound/AudioMixer.h"

namespace engine::FrameLoop {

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
    app.StepRoutinesAndInvokes();
    app.LateUpdateComponents();
    app.RunHooks(FramePhase::AfterLateUpdate);
    app.ProcessDestroyQueue();
    Request::PollAll();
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
    app.ResetState();
    RenderPipeline::Reset();
    SceneMessages::Clear();
    AudioMixer::Instance().Reset();
}

}  // namespace engine::FrameLoop
