// Touches, the back key and the pointer, as sampled at the start of each frame. Tests and the
// host inject them; "went down this frame" flags clear when the frame ends.
#pragma once

#include <vector>

#include "engine/core/Math.h"

namespace engine {

struct Touch {
    int fingerId = 0;
    Vector2 position{};
    int tapCount = 1;
};

class Input {
  public:
    static int touchCount() { return static_cast<int>(touches_.size()); }
    static Touch GetTouch(int index) { return touches_.at(static_cast<size_t>(index)); }
    static bool backKeyDown() { return backKeyDown_; }
    static Vector2 mousePosition() { return mousePosition_; }

    // Injection: the touches stay until changed; the back key counts for the next frame only.
    static void SetTouches(std::vector<Touch> touches) { touches_ = std::move(touches); }
    static void ClearTouches() { touches_.clear(); }
    static void PressBackKey() { pendingBack_ = true; }
    static void SetMousePosition(Vector2 p) { mousePosition_ = p; }
    static void Reset() {
        touches_.clear();
        backKeyDown_ = pendingBack_ = false;
        mousePosition_ = {};
    }

  private:
    friend class Application;
    static void BeginFrame() {
        backKeyDown_ = pendingBack_;
        pendingBack_ = false;
    }
    static void EndFrame() { backKeyDown_ = false; }

    static inline std::vector<Touch> touches_;
    static inline bool backKeyDown_ = false;
    static inline bool pendingBack_ = false;
    static inline Vector2 mousePosition_{};
};

}  // namespace engine
