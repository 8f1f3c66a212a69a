// The frame loop and the application's process-wide state: clock, platform identity, paths,
// screen, quitting, low-memory notification and device reachability.
//
// One frame, in this order:
//   1. log lines from other threads delivered, messages to scene objects delivered
//      (engine/platform/SceneMessages.h), input sampled, time advanced
//   2. Start of components that have not started yet
//   3. physics steps: FixedUpdate once per whole 0.02 s of accumulated scaled time
//   4. Update
//   5. routines and timed calls resumed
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

    // Runs one frame (see the order above).
    void RunFrame();
    // Runs frames until Quit() or until maxFrames have run (negative: no bound). Between frames
    // it waits for the target frame rate. Returns the number of frames run.
    long long Run(long long maxFrames = -1);
    // Ends the loop after the current frame; `code` is what the program exits with.
    void Quit(int code = 0) {
        quitRequested_ = true;
        exitCode_ = code;
    }
    int exitCode() const { return exitCode_; }
    // The longest time one frame's work took, in seconds of wall time (not the frame clock).
    double longestFrameSeconds() const { return longestFrame_; }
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

    // Queues destruction for the end of the frame (what Destroy() does).
    void ScheduleDestroy(GameObject* go);
    void ScheduleDestroy(Component* c);

    // Back to a fresh state: scenes, routines, time, input and hooks registered by users.
    // Tests call this between cases; engine services re-register on next use.
    void Reset();

  private:
    Application();
    friend class GameObject;
    friend class Component;

    void Register(const std::shared_ptr<Component>& c);
    void RunFrameWork();
    void RunHooks(FramePhase phase);
    void ProcessDestroyQueue();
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
    int targetFrameRate_ = 0;
    Platform platform_ = Platform::Android;
    std::filesystem::path packagePath_ = ".";
    std::filesystem::path dataPath_ = ".";
    int screenWidth_ = 1600;
    int screenHeight_ = 900;
    std::function<int()> reachability_;
};

}  // namespace engine
