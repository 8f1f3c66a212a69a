// Small components that act on a timer: a delayed appearance, a delayed self-destruction, a
// pausable wait with a callback, the end signal of a skill-call effect, and a constant spin.
#pragma once

#include <functional>

#include "engine/core/Component.h"
#include "engine/core/Math.h"
#include "engine/core/Routine.h"

namespace engine {
class Transform;
}

namespace moonport {

// Hides its object (and everything below it) at start and shows it all again after delayTime
// seconds of game time.
class Delay : public engine::Component {
  public:
    float delayTime = 1;

    void Start() override;
    const char* TypeName() const override { return "Delay"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
};

// Destroys its object destroyDelay seconds of game time after start.
class DelayedDestroyController : public engine::Component {
  public:
    float destroyDelay = 2.5f;

    void Start() override;
    const char* TypeName() const override { return "DelayedDestroyController"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;

  private:
    engine::Routine DestroyLater();
};

// A wait of pauseTime seconds of game time that the scripts start and that calls Continue when
// it runs out; pausing again restarts the wait.
class FighterPause : public engine::Component {
  public:
    std::function<void()> Continue;
    float pauseTime = 0;

    void Pause(float time);
    // Ends the wait without calling Continue.
    void Stop();
    const char* TypeName() const override { return "FighterPause"; }
    // The pause length; Continue and a running pause are not copied.
    engine::Component* CloneTo(engine::GameObject& owner) const override;

  private:
    engine::Routine Wait();

    engine::Routine wait_;
};

// Signals the end of a skill-call effect to the scripts once `time` seconds of game time (at the
// time scale in force when it starts) have passed, counted in real time so a pause cannot hold it.
class CallEnd : public engine::Component {
  public:
    float time = 1;
    bool isHeji = false;
    float playTime = 0;

    void Start() override;
    void Update() override;
    const char* TypeName() const override { return "CallEnd"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
};

// Spins its object by Speed degrees per second of game time around its local axes.
class RotateTransform : public engine::Component {
  public:
    engine::Vector3 Speed{0, 20, 0};
    engine::Transform* thisTransform = nullptr;

    void Start() override;
    void Update() override;
    const char* TypeName() const override { return "RotateTransform"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
};

// Makes the timing helpers scene and layout component types ("Delay", "DelayedDestroyController",
// "FighterPause", "CallEnd", "RotateTransform"; fields by their member names, Speed as [x, y, z]),
// so scenes, layouts and scripts (GameObject:AddComponent) can place them.
void RegisterTimingHelpers();

// Editor display hint for a serialised range field: its bounds, nothing more.
struct MinMaxSliderAttribute {
    float min = 0;
    float max = 0;
};

}  // namespace moonport
