// Tweens of interface and scene objects: scale, move (world, local or anchored position) and
// colour, on scaled time (or unscaled on request), with the usual ease kinds; a zero duration
// jumps to the end at once; every tween of a target can be stopped. The ease curves are
// tweeny's; the tweens advance once per frame after the late updates.
#pragma once

#include <functional>
#include <string_view>

#include "engine/core/Math.h"

namespace engine {

class GameObject;
class Graphic;

// Numbered as the layouts store them.
enum class Ease {
    Unset = 0,
    Linear = 1,
    InSine,
    OutSine,
    InOutSine,
    InQuad,
    OutQuad,
    InOutQuad,
    InCubic,
    OutCubic,
    InOutCubic,
    InQuart,
    OutQuart,
    InOutQuart,
    InQuint,
    OutQuint,
    InOutQuint,
    InExpo,
    OutExpo,
    InOutExpo,
    InCirc,
    OutCirc,
    InOutCirc,
    InElastic,
    OutElastic,
    InOutElastic,
    InBack,
    OutBack,
    InOutBack,
    InBounce,
    OutBounce,
    InOutBounce,
};

// The eased share of the way at t (0..1); Unset eases out of a quad.
float EaseValue(Ease ease, float t);
// By name ("OutQuad") or number; throws std::invalid_argument for anything else.
Ease ParseEase(std::string_view name);

class Tweens {
  public:
    struct Options {
        Ease ease;
        bool unscaled;
        std::function<void()> onComplete;
        Options(Ease e = Ease::OutQuad, bool u = false) : ease(e), unscaled(u) {}
    };
    // Each answers the tween's id.
    static int ScaleTo(GameObject* target, Vector3 to, float duration, const Options& o = Options());
    static int MoveTo(GameObject* target, Vector3 to, float duration, const Options& o = Options());
    static int LocalMoveTo(GameObject* target, Vector3 to, float duration, const Options& o = Options());
    static int AnchorPosTo(GameObject* target, Vector2 to, float duration, const Options& o = Options());
    static int ColorTo(Graphic* target, Color to, float duration, const Options& o = Options());
    // Stops every tween of the object (and of the graphics on it); with `complete` they jump
    // to their end first. Answers how many stopped.
    static int Kill(const GameObject* target, bool complete = false);
    static int Kill(const Graphic* target, bool complete = false);
    static bool IsTweening(const GameObject* target);
    static int activeCount();
    // Advances every tween by the frame's time (the frame hook does this).
    static void Update();
    static void Reset();
};

}  // namespace engine
