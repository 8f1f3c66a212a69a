// Frame time, scaled and unscaled time, the physics step and the frame counter. The frame loop
// owns the values; everything else reads them.
#pragma once

namespace engine {

class Time {
  public:
    static float deltaTime() { return deltaTime_; }
    static float unscaledDeltaTime() { return unscaledDeltaTime_; }
    static float timeScale() { return timeScale_; }
    static void SetTimeScale(float scale) { timeScale_ = scale < 0 ? 0 : scale; }
    static float fixedDeltaTime() { return fixedDeltaTime_; }
    static void SetFixedDeltaTime(float step) { fixedDeltaTime_ = step; }
    static float maximumDeltaTime() { return maximumDeltaTime_; }
    // Scaled seconds since start (the physics clock while a physics step runs).
    static double time() { return inFixedStep_ ? fixedTime_ : time_; }
    static double unscaledTime() { return unscaledTime_; }
    static double fixedTime() { return fixedTime_; }
    static double realtimeSinceStartup() { return realtime_; }
    static double timeSinceLevelLoad() { return time_ - levelLoadTime_; }
    static long long frameCount() { return frameCount_; }
    static bool inFixedTimeStep() { return inFixedStep_; }

  private:
    friend class Application;
    friend class SceneManager;

    static inline float deltaTime_ = 0;
    static inline float unscaledDeltaTime_ = 0;
    static inline float timeScale_ = 1;
    static inline float fixedDeltaTime_ = 0.02f;
    static inline float maximumDeltaTime_ = 1.0f / 3.0f;
    static inline double time_ = 0;
    static inline double unscaledTime_ = 0;
    static inline double fixedTime_ = 0;
    static inline double realtime_ = 0;
    static inline double levelLoadTime_ = 0;
    static inline long long frameCount_ = 0;
    static inline bool inFixedStep_ = false;
};

}  // namespace engine
