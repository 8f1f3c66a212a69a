// Touches, the back key, the mouse (position, buttons, wheel) and named keys, as sampled at the
// start of each frame. Tests and the host inject them; "went down this frame" flags clear when
// the frame ends.
#pragma once

#include <set>
#include <string>
#include <string_view>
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
    // A mouse has reported itself (position, button or wheel) since the last reset; a phone or a
    // headless run has none, and nothing hovers there.
    static bool mousePresent() { return mousePresent_; }
    // Mouse buttons (0 left) held down, and the wheel's movement this frame.
    static bool GetMouseButton(int button) { return button >= 0 && button < 3 && mouseButtons_[button]; }
    static Vector2 mouseScrollDelta() { return scrollDelta_; }
    // The named keys pressed this frame, in name order.
    static const std::set<std::string>& keysDown() { return keysDown_; }
    // Named keys ("left", "right", "up", "down", "return", "escape", letters) pressed this frame.
    static bool GetKeyDown(std::string_view key) { return keysDown_.count(std::string(key)) > 0; }

    // Injection: the touches stay until changed; the back key counts for the next frame only.
    static void SetTouches(std::vector<Touch> touches) { touches_ = std::move(touches); }
    static void ClearTouches() { touches_.clear(); }
    // One finger: pressed or moved (its entry replaced), or lifted.
    static void SetTouch(const Touch& touch) {
        for (Touch& t : touches_) {
            if (t.fingerId == touch.fingerId) {
                t = touch;
                return;
            }
        }
        touches_.push_back(touch);
    }
    static void RemoveTouch(int fingerId) {
        std::erase_if(touches_, [fingerId](const Touch& t) { return t.fingerId == fingerId; });
    }
    static void PressBackKey() { pendingBack_ = true; }
    static void SetMousePosition(Vector2 p) {
        mousePosition_ = p;
        mousePresent_ = true;
    }
    static void SetMouseButton(int button, bool down) {
        if (button >= 0 && button < 3) {
            mousePresent_ = true;
            mouseButtons_[button] = down;
        }
    }
    // The wheel and key presses count for the next frame only.
    static void Scroll(Vector2 delta) {
        pendingScroll_ = pendingScroll_ + delta;
        mousePresent_ = true;
    }
    static void PressKey(std::string key) {
        if (key == "escape" || key == "back") {
            pendingBack_ = true;
        }
        pendingKeys_.insert(std::move(key));
    }
    static void Reset() {
        touches_.clear();
        backKeyDown_ = pendingBack_ = false;
        mousePosition_ = {};
        mousePresent_ = false;
        mouseButtons_[0] = mouseButtons_[1] = mouseButtons_[2] = false;
        scrollDelta_ = pendingScroll_ = {};
        keysDown_.clear();
        pendingKeys_.clear();
    }

  private:
    friend class Application;
    static void BeginFrame() {
        backKeyDown_ = pendingBack_;
        pendingBack_ = false;
        scrollDelta_ = pendingScroll_;
        pendingScroll_ = {};
        keysDown_ = std::move(pendingKeys_);
        pendingKeys_.clear();
    }
    static void EndFrame() {
        backKeyDown_ = false;
        scrollDelta_ = {};
        keysDown_.clear();
    }

    static inline std::vector<Touch> touches_;
    static inline bool backKeyDown_ = false;
    static inline bool pendingBack_ = false;
    static inline Vector2 mousePosition_{};
    static inline bool mousePresent_ = false;
    static inline bool mouseButtons_[3] = {false, false, false};
    static inline Vector2 scrollDelta_{};
    static inline Vector2 pendingScroll_{};
    static inline std::set<std::string> keysDown_;
    static inline std::set<std::string> pendingKeys_;
};

}  // namespace engine
