// The application's process-wide state (clock, platform identity, paths, screen, quitting,
// low-memory notification, device reachability) and the steps of a frame that belong to the scene
// objects. The frame driver (engine/loop/FrameLoop.h) runs one frame, in this order:
//   1. log lines from other threads delivered, messages to scene objects delivered
//      (engine/bridge/SceneMessages.h), input sampled, time advanced
//   2. Start of components that have not started yet
//   3. physics steps: FixedUpdate once per whole 0.02 s of accumulated scaled time
//   4. Update
//   5. routines and timed calls resumed (requests that finished meanwhile are delivered first,
//      and routines whose request finishes during the step go on within a small budget)
//   6. LateUpdate
//   7. end-of-frame destruction
//   8. requests advanced (transfers progress, their callbacks run)
//   9. the cameras rendered by the render pipeline, then the end-of-frame hooks (interface
//      canvases draw over the camera images there)
//  10. the immediate-mode layer drawn (OnGUI) into the images
//  11. the frame's pictures written out (captures, the window)
//  12. sound mixed up to the frame's unscaled time (AudioMixer)
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/Clock.h"

namespace engine {

class Component;
class GameObject;

enum class Platform {
    Android,
    IPhone,
    WindowsPlayer,
    WindowsEditor,
    OSXEditor,
    OSXPlayer,
    WebGL,
    Other,
};

// Parses "android", "ios", "windows", "windows-editor", "osx-editor", "osx", "webgl", "other".
Platform ParsePlatform(std::string_view name);
const char* PlatformSettingName(Platform platform);

// Draw runs before the components' OnGUI and DrawEnd after it.
enum class FramePhase { BeforeUpdate, AfterLateUpdate, EndOfFrame, Draw, DrawEnd };

class Application {
  public:
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    static Application& Instance();

    void SetClock(std::shared_ptr<Clock> clock);
    Clock& clock() { return *clock_; }

    // Ends the loop after the current frame; `code` is what the program exits with.
    void Quit(int code = 0) {
        quitRequested_ = true;
        exitCode_ = code;
    }
    int exitCode() const { return exitCode_; }
    // The longest time one frame's work took, in seconds of wall time (not the frame clock).
    double longestFrameSeconds() const { return longestFrame_; }
    // Notes one frame's work; a frame whose work took longer than the frame budget (1 / the target
    // frame rate, when there is one) counts as late, while frames keep to the wall clock.
    void NoteFrameSeconds(double seconds) {
        longestFrame_ = seconds > longestFrame_ ? seconds : longestFrame_;
        if (budgeted_ && targetFrameRate_ > 0 && seconds > 1.0 / targetFrameRate_) {
            ++lateFrames_;
        }
    }
    // Frames that missed their budget since start.
    long long lateFrames() const { return lateFrames_; }
    // Off when frames do not keep to the wall clock (a fixed-step run as fast as it can): no frame
    // is then late.
    void SetFrameBudget(bool budgeted) { budgeted_ = budgeted; }
    bool quitRequested() const { return quitRequested_; }

    int targetFrameRate() const { return targetFrameRate_; }
    void SetTargetFrameRate(int fps) { targetFrameRate_ = fps; }

    Platform platform() const { return platform_; }
    void SetPlatform(Platform p) { platform_ = p; }
    bool isEditor() const { return platform_ == Platform::WindowsEditor || platform_ == Platform::OSXEditor; }

    // The read-only package directory and the writable data directory.
    const std::filesystem::path& packagePath() const { return packagePath_; }
    void SetPackagePath(std::filesystem::path p) { packagePath_ = std::move(p); }
    const std::filesystem::path& dataPath() const { return dataPath_; }
    void SetDataPath(std::filesystem::path p) { dataPath_ = std::move(p); }

    int screenWidth() const { return screenWidth_; }
    int screenHeight() const { return screenHeight_; }
    void SetScreenSize(int w, int h) {
        screenWidth_ = w;
        screenHeight_ = h;
    }

    // Whether no window shows the game to a person (a headless run); scripts read it as
    // Application.isBatchMode. The live window clears it.
    bool batchMode() const { return batchMode_; }
    void SetBatchMode(bool batch) { batchMode_ = batch; }

    bool runInBackground = false;
    bool neverSleep = false;

    // Low-memory notification: listeners run on the main thread when the host reports it.
    int AddLowMemoryListener(std::function<void()> fn);
    void RemoveLowMemoryListener(int id);
    void NotifyLowMemory();

    // Reachability: 0 none, 1 carrier data, 2 local area network.
    int internetReachability() const { return reachability_ ? reachability_() : 2; }
    void SetReachabilityProvider(std::function<int()> provider) { reachability_ = std::move(provider); }

    // Services of the engine stand-in (requests, the immediate-mode layer) hook into a phase.
    int AddFrameHook(FramePhase phase, std::function<void()> fn);
    void RemoveFrameHook(int id);

    // Queues destruction for the end of the frame (what Destroy() does), or for the end of the
    // first frame at which `seconds` of scaled time have passed.
    void ScheduleDestroy(GameObject* go, float seconds = 0);
    void ScheduleDestroy(Component* c, float seconds = 0);

    // The scene objects' steps of one frame, in the order the frame driver runs them.
    // AdvanceTime samples the input and takes the frame's snapshot of live components (components added
    // during the frame join the next one); EndFrame releases it.
    void AdvanceTime();
    void StartComponents();
    void RunFixedSteps();
    void UpdateComponents();
    void StepRoutinesAndInvokes();
    void LateUpdateComponents();
    void RunHooks(FramePhase phase);
    void ProcessDestroyQueue();
    void DrawImmediateMode();
    void EndFrame();

    // Back to a fresh state: scenes, routines, time, input and the objects' queues. The frame
    // driver's Reset (engine/loop/FrameLoop.h) also resets the engine services.
    void ResetState();

  private:
    Application();
    friend class GameObject;
    friend class Component;

    void Register(const std::shared_ptr<Component>& c);
    void StepInvokes();

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<Clock> clock_;
    double lastFrameTime_ = -1;
    double startTime_ = 0;
    double fixedAccumulator_ = 0;
    bool quitRequested_ = false;
    int exitCode_ = 0;
    double longestFrame_ = 0;
    long long lateFrames_ = 0;
    bool budgeted_ = true;
    int targetFrameRate_ = 0;
    Platform platform_ = Platform::Android;
    std::filesystem::path packagePath_ = ".";
    std::filesystem::path dataPath_ = ".";
    bool batchMode_ = true;
    int screenWidth_ = 1600;
    int screenHeight_ = 900;
    std::function<int()> reachability_;
};

}  // namespace engine
