/*
 * Moves a property of an object, or a graphic's colour, from its present value to a given end over
 * time. The public starters fill a Tween and pass it to Start, which reads the start value and
 * puts the tween into one shared list. The first start also adds a frame hook that calls
 * Tweens::Update, which writes the eased values and drops tweens that have ended or lost their
 * target. A tween reaches its target through a handle, while the raw address in its key serves
 * just for comparing, so it may outlast the target.
 */
#include "engine/widgets/Tween.h"

#include <tweeny/easing.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/Application.h"
#include "engine/core/GameObject.h"
#include "engine/core/Time.h"
#include "engine/widgets/Graphics.h"

namespace engine {
namespace {

enum class Kind { Scale, Move, LocalMove, AnchorPos, Colour };

// A tween of whatever kind keeps its values in a Vector4: x, y, z for scale and positions, r, g,
// b, a for colours. Components a kind does not use are 0 at both ends and so stay 0 in between.
struct Tween {
    int id = 0;
    Kind kind = Kind::Scale;
    Handle<GameObject> object;
    Handle<Component> graphic;
    const void* key = nullptr;
    float duration = 0;
    float elapsed = 0;
    bool started = false;
    Vector4 from{}, to{};
    Tweens::Options options;
};

struct State {
    // In order of starting: of two tweens on the same property the later one writes last and
    // decides the frame's value, since starting a tween does not stop an earlier one.
    std::vector<Tween> tweens;
    int nextId = 1;
    bool installed = false;
};

State& S() {
    static State s;
    return s;
}

Vector4 Read(const Tween& t) {
    if (t.kind == Kind::Colour) {
        auto* g = dynamic_cast<Graphic*>(t.graphic.get());
        Color c = g != nullptr ? g->color() : Color{};
        return {c.r, c.g, c.b, c.a};
    }
    GameObject* go = t.object.get();
    if (go == nullptr) {
        return {};
    }
    Vector3 v;
    switch (t.kind) {
        case Kind::Scale:
            v = go->transform().localScale();
            break;
        case Kind::Move:
            v = go->transform().position();
            break;
        case Kind::LocalMove:
            v = go->transform().localPosition();
            break;
        case Kind::AnchorPos: {
            Vector2 a = go->transform().anchoredPosition();
            v = {a.x, a.y, 0};
            break;
        }
        case Kind::Colour:
            break;
    }
    return {v.x, v.y, v.z, 0};
}

// Does nothing when the target is gone; KillKey relies on this, as it writes end values without
// asking Alive first.
void Write(const Tween& t, Vector4 v) {
    if (t.kind == Kind::Colour) {
        if (auto* g = dynamic_cast<Graphic*>(t.graphic.get())) {
            g->SetColor({v.x, v.y, v.z, v.w});
        }
        return;
    }
    GameObject* go = t.object.get();
    if (go == nullptr) {
        return;
    }
    switch (t.kind) {
        case Kind::Scale:
            go->transform().SetLocalScale({v.x, v.y, v.z});
            break;
        case Kind::Move:
            go->transform().SetPosition({v.x, v.y, v.z});
            break;
        case Kind::LocalMove:
            go->transform().SetLocalPosition({v.x, v.y, v.z});
            break;
        case Kind::AnchorPos:
            go->transform().SetAnchoredPosition({v.x, v.y});
            break;
        case Kind::Colour:
            break;
    }
}

bool Alive(const Tween& t) {
    return t.kind == Kind::Colour ? t.graphic.alive() : t.object.alive();
}

// k is not clamped, so a curve that leaves 0..1 carries the value past an end: from 0 to 10 at k =
// 1.1 gives 11.
Vector4 Lerp(Vector4 a, Vector4 b, float k) {
    return {a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k, a.z + (b.z - a.z) * k, a.w + (b.w - a.w) * k};
}

// The flag outlives Tweens::Reset, so the hook is added once and tweens do not advance twice a
// frame.
void Install() {
    auto& s = S();
    if (!s.installed) {
        s.installed = true;
        Application::Instance().AddFrameHook(FramePhase::AfterLateUpdate, [] { Tweens::Update(); });
    }
}

// Takes the start value at the call, not at the first update. A tween without a duration stays out
// of the list: it writes its end, runs its callback before returning and answers an id that no
// list entry has.
int Start(Tween t) {
    Install();
    auto& s = S();
    t.id = s.nextId++;
    t.from = Read(t);
    t.started = true;
    if (t.duration <= 0) {
        // A zero duration jumps to the end.
        Write(t, t.to);
        if (t.options.onComplete) {
            t.options.onComplete();
        }
        return t.id;
    }
    s.tweens.push_back(std::move(t));
    return s.tweens.back().id;
}

// A tween of the object's own transform (scale or position) towards `to`.
int StartOnObject(Kind kind, GameObject* target, Vector4 to, float duration, const Tweens::Options& o) {
    Tween t;
    t.kind = kind;
    t.object = Handle<GameObject>(target);
    t.key = target;
    t.to = to;
    t.duration = duration;
    t.options = o;
    return Start(std::move(t));
}

// Stops the tweens started on `key` (an object or a graphic); with `complete` they jump to their
// end first. Answers how many stopped.
int KillKey(const void* key, bool complete) {
    int n = 0;
    auto& v = S().tweens;
    for (auto it = v.begin(); it != v.end();) {
        if (it->key == key) {
            // The jump does not run onComplete; a killed tween's callback is dropped with it.
            if (complete) {
                Write(*it, it->to);
            }
            it = v.erase(it);
            ++n;
        } else {
            ++it;
        }
    }
    return n;
}

}  // namespace

// Each curve is run from 0 to 1, which makes the library's result a share of the way: OutQuad at
// 0.25 gives 0.25 * (2 - 0.25) = 0.4375.
float EaseValue(Ease ease, float t) {
    using E = tweeny::easing;
    t = std::clamp(t, 0.0f, 1.0f);
    switch (ease) {
        case Ease::Linear:
            return E::linear.run(t, 0.0f, 1.0f);
        case Ease::InSine:
            return E::sinusoidalIn.run(t, 0.0f, 1.0f);
        case Ease::OutSine:
            return E::sinusoidalOut.run(t, 0.0f, 1.0f);
        case Ease::InOutSine:
            return E::sinusoidalInOut.run(t, 0.0f, 1.0f);
        case Ease::InQuad:
            return E::quadraticIn.run(t, 0.0f, 1.0f);
        case Ease::Unset:
        case Ease::OutQuad:
            return E::quadraticOut.run(t, 0.0f, 1.0f);
        case Ease::InOutQuad:
            return E::quadraticInOut.run(t, 0.0f, 1.0f);
        case Ease::InCubic:
            return E::cubicIn.run(t, 0.0f, 1.0f);
        case Ease::OutCubic:
            return E::cubicOut.run(t, 0.0f, 1.0f);
        case Ease::InOutCubic:
            return E::cubicInOut.run(t, 0.0f, 1.0f);
        case Ease::InQuart:
            return E::quarticIn.run(t, 0.0f, 1.0f);
        case Ease::OutQuart:
            return E::quarticOut.run(t, 0.0f, 1.0f);
        case Ease::InOutQuart:
            return E::quarticInOut.run(t, 0.0f, 1.0f);
        case Ease::InQuint:
            return E::quinticIn.run(t, 0.0f, 1.0f);
        case Ease::OutQuint:
            return E::quinticOut.run(t, 0.0f, 1.0f);
        case Ease::InOutQuint:
            return E::quinticInOut.run(t, 0.0f, 1.0f);
        case Ease::InExpo:
            // The exponential curves have their ends pinned: a power of two comes close to 0
            // without reaching it (2^-10 is about 0.001), and a tween could otherwise start or end
            // slightly off.
            return t <= 0 ? 0.0f : E::exponentialIn.run(t, 0.0f, 1.0f);
        case Ease::OutExpo:
            return t >= 1 ? 1.0f : E::exponentialOut.run(t, 0.0f, 1.0f);
        case Ease::InOutExpo:
            return t <= 0 ? 0.0f : t >= 1 ? 1.0f : E::exponentialInOut.run(t, 0.0f, 1.0f);
        case Ease::InCirc:
            return E::circularIn.run(t, 0.0f, 1.0f);
        case Ease::OutCirc:
            return E::circularOut.run(t, 0.0f, 1.0f);
        case Ease::InOutCirc:
            return E::circularInOut.run(t, 0.0f, 1.0f);
        case Ease::InElastic:
            return E::elasticIn.run(t, 0.0f, 1.0f);
        case Ease::OutElastic:
            return E::elasticOut.run(t, 0.0f, 1.0f);
        case Ease::InOutElastic:
            return E::elasticInOut.run(t, 0.0f, 1.0f);
        case Ease::InBack:
            return E::backIn.run(t, 0.0f, 1.0f);
        case Ease::OutBack:
            return E::backOut.run(t, 0.0f, 1.0f);
        case Ease::InOutBack:
            return E::backInOut.run(t, 0.0f, 1.0f);
        case Ease::InBounce:
            return E::bounceIn.run(t, 0.0f, 1.0f);
        case Ease::OutBounce:
            return E::bounceOut.run(t, 0.0f, 1.0f);
        case Ease::InOutBounce:
            return E::bounceInOut.run(t, 0.0f, 1.0f);
    }
    return t;
}

Ease ParseEase(std::string_view name) {
    // The position in this table is the enum's value, so both must keep the same order: "OutQuad"
    // stands at 6, as Ease::OutQuad does.
    static constexpr std::array<const char*, 32> kNames = {
        "Unset",     "Linear",    "InSine",     "OutSine",    "InOutSine",    "InQuad",    "OutQuad",
        "InOutQuad", "InCubic",   "OutCubic",   "InOutCubic", "InQuart",      "OutQuart",  "InOutQuart",
        "InQuint",   "OutQuint",  "InOutQuint", "InExpo",     "OutExpo",      "InOutExpo", "InCirc",
        "OutCirc",   "InOutCirc", "InElastic",  "OutElastic", "InOutElastic", "InBack",    "OutBack",
        "InOutBack", "InBounce",  "OutBounce",  "InOutBounce"};
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (name == kNames[i]) {
            return static_cast<Ease>(i);
        }
    }
    // Digits alone count as a number: "6" gives OutQuad, while "-1" and "32", one past the last
    // kind, reach the throw.
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int n = std::stoi(std::string(name));
        if (n >= 0 && n < static_cast<int>(kNames.size())) {
            return static_cast<Ease>(n);
        }
    }
    throw std::invalid_argument("unknown ease kind '" + std::string(name) + "'");
}

int Tweens::ScaleTo(GameObject* target, Vector3 to, float duration, const Options& o) {
    return StartOnObject(Kind::Scale, target, {to.x, to.y, to.z, 0}, duration, o);
}

int Tweens::MoveTo(GameObject* target, Vector3 to, float duration, const Options& o) {
    return StartOnObject(Kind::Move, target, {to.x, to.y, to.z, 0}, duration, o);
}

int Tweens::LocalMoveTo(GameObject* target, Vector3 to, float duration, const Options& o) {
    return StartOnObject(Kind::LocalMove, target, {to.x, to.y, to.z, 0}, duration, o);
}

int Tweens::AnchorPosTo(GameObject* target, Vector2 to, float duration, const Options& o) {
    return StartOnObject(Kind::AnchorPos, target, {to.x, to.y, 0, 0}, duration, o);
}

int Tweens::ColorTo(Graphic* target, Color to, float duration, const Options& o) {
    Tween t;
    t.kind = Kind::Colour;
    t.graphic = Handle<Component>(static_cast<Component*>(target));
    // Stored from a Graphic pointer, as both Kill methods compare it: the address of a base class
    // part may differ, and KillKey would then miss the tween.
    t.key = target;
    t.to = {to.r, to.g, to.b, to.a};
    t.duration = duration;
    t.options = o;
    return Start(std::move(t));
}

int Tweens::Kill(const GameObject* target, bool complete) {
    int n = 0;
    std::vector<const void*> keys{target};
    if (target != nullptr) {
        // Colour tweens are keyed by their graphic, so the object's own address would not find
        // them.
        for (Graphic* g : target->GetComponents<Graphic>()) {
            keys.push_back(g);
        }
    }
    for (const void* key : keys) {
        n += KillKey(key, complete);
    }
    return n;
}

int Tweens::Kill(const Graphic* target, bool complete) {
    return KillKey(target, complete);
}

// Looks for the object's own key, so a colour tween on one of its graphics does not count here.
bool Tweens::IsTweening(const GameObject* target) {
    return std::any_of(S().tweens.begin(), S().tweens.end(),
                       [target](const Tween& t) { return t.key == target; });
}

int Tweens::activeCount() {
    return static_cast<int>(S().tweens.size());
}

void Tweens::Update() {
    auto& v = S().tweens;
    std::vector<std::function<void()>> completed;
    // The list is taken out for the loop, so that a tween started while values are written goes
    // into the emptied list without disturbing the loop; it advances from the next frame on.
    std::vector<Tween> running = std::move(v);
    v.clear();
    std::vector<Tween> keep;
    for (auto& t : running) {
        // A tween whose target is gone leaves without running its callback.
        if (!Alive(t)) {
            continue;
        }
        t.elapsed += t.options.unscaled ? Time::unscaledDeltaTime() : Time::deltaTime();
        // Start keeps durations of 0 or less out of the list, so this does not divide by zero.
        // With 0.1 of 0.4 seconds gone k is 0.25, and OutQuad brings a value going from 0 to 100
        // to 43.75.
        const float k = std::min(1.0f, t.elapsed / t.duration);
        Write(t, Lerp(t.from, t.to, EaseValue(t.options.ease, k)));
        if (k >= 1.0f) {
            if (t.options.onComplete) {
                completed.push_back(t.options.onComplete);
            }
        } else {
            keep.push_back(std::move(t));
        }
    }
    // Tweens started during the update (by completion handlers of other code) come after.
    keep.insert(keep.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
    // Put back before the callbacks run, so that they can start or stop tweens on the whole list.
    // A tween that has just ended is no longer in it.
    v = std::move(keep);
    for (auto& fn : completed) {
        fn();
    }
}

// Values stay where the last write left them and no callback runs. Ids go on counting, so an old
// one is not given out again.
void Tweens::Reset() {
    S().tweens.clear();
}

}  // namespace engine
