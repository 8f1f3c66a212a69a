/*
 * Gives a set of small timed components their behaviour and makes them creatable by name from JSON
 * fields. Delays counted in game time go through the engine's Invoke or through routines that wait
 * on engine::Seconds, while the skill-call end signal and the spin advance a little in each
 * Update. The end signal leaves through Notify, which hands it to the current script host. The
 * CloneTo methods copy the configured values only, so a copy begins its own timing when its Start
 * runs.
 */
#include "util/TimingHelpers.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/core/ScriptHost.h"
#include "engine/core/Time.h"
#include "engine/core/Transform.h"

namespace moonport {
namespace {

// Sets the flag on the object first and then on each level below it. Earlier states are not
// remembered, so after Delay's hide and show a child that began inactive ends up active too.
void SetActiveRecursively(engine::GameObject* object, bool active) {
    object->SetActive(active);
    for (auto& child : object->children()) {
        SetActiveRecursively(child.get(), active);
    }
}

// Without a script host the signal is dropped silently. A std::exception from the dispatch is
// logged with a stack trace and goes no further, so a failing script handler does not break the
// Update that called this.
void Notify(const char* name) {
    auto* host = engine::ScriptHost::Current();
    if (host == nullptr) {
        return;
    }
    try {
        host->DispatchNotify({std::string(name), false});
    } catch (const std::exception& e) {
        engine::Log::Exception(std::string("[CallEnd] Failed to send notification '") + name +
                               "': " + e.what() + "\n" + engine::CaptureStackTrace(1));
    }
}

}  // namespace

void Delay::Start() {
    engine::GameObject* object = gameObject();
    SetActiveRecursively(object, false);
    Invoke([object] { SetActiveRecursively(object, true); }, delayTime);
}

void DelayedDestroyController::Start() {
    StartRoutine(DestroyLater());
}

engine::Routine DelayedDestroyController::DestroyLater() {
    co_await engine::Seconds{destroyDelay};
    engine::Destroy(gameObject());
}

void FighterPause::Pause(float time) {
    pauseTime = time;
    // Ending the earlier wait first leaves one routine at most, so two quick calls to Pause lead
    // to one Continue. pauseTime is set before the new routine starts because Wait reads its
    // length from there.
    Stop();
    wait_ = StartRoutine(Wait());
}

void FighterPause::Stop() {
    if (wait_.valid()) {
        StopRoutine(wait_);
        wait_ = {};
    }
}

engine::Routine FighterPause::Wait() {
    co_await engine::Seconds{pauseTime};
    // Continue is optional; calling an empty std::function would throw std::bad_function_call.
    if (Continue) {
        Continue();
    }
}

void CallEnd::Start() {
    // Counting begins at zero whatever playTime the fields supplied.
    playTime = 0;
    // Turns game seconds into real seconds, since Update adds unscaled time: time 1 at scale 2
    // becomes 0.5. At scale 0 the division is skipped and time is taken as real seconds.
    if (engine::Time::timeScale() > 0) {
        time /= engine::Time::timeScale();
    }
}

void CallEnd::Update() {
    playTime += engine::Time::unscaledDeltaTime();
    // The signal needs strictly more than time: with time 0.5 and frames of 0.2 s it goes out on
    // the third frame, at 0.6.
    if (playTime <= time) {
        return;
    }
    // Disabled before anything can fail, so the signal goes out once.
    SetEnabled(false);
    // With isHeji set the object stays active and only this component is disabled; otherwise the
    // whole object is hidden before the scripts hear of it.
    if (isHeji) {
        Notify("FIGHT_SkillCallHeji");
    } else {
        gameObject()->SetActive(false);
        Notify("FIGHT_SkillCall");
    }
}

void RotateTransform::Start() {
    thisTransform = &transform();
}

void RotateTransform::Update() {
    if (thisTransform == nullptr) {
        return;
    }
    // Multiplying on the right turns about the object's own axes. Scaling by deltaTime keeps the
    // rate independent of the frame rate: 20 degrees per second over a 0.05 s frame adds 1 degree.
    thisTransform->SetLocalRotation(thisTransform->localRotation() *
                                    engine::Quaternion::Euler(Speed * engine::Time::deltaTime()));
}

engine::Component* Delay::CloneTo(engine::GameObject& owner) const {
    auto* copy = owner.AddComponent<Delay>();
    copy->delayTime = delayTime;
    return copy;
}

engine::Component* DelayedDestroyController::CloneTo(engine::GameObject& owner) const {
    auto* copy = owner.AddComponent<DelayedDestroyController>();
    copy->destroyDelay = destroyDelay;
    return copy;
}

engine::Component* FighterPause::CloneTo(engine::GameObject& owner) const {
    auto* copy = owner.AddComponent<FighterPause>();
    copy->pauseTime = pauseTime;
    return copy;
}

engine::Component* CallEnd::CloneTo(engine::GameObject& owner) const {
    auto* copy = owner.AddComponent<CallEnd>();
    copy->time = time;
    copy->isHeji = isHeji;
    return copy;
}

engine::Component* RotateTransform::CloneTo(engine::GameObject& owner) const {
    // thisTransform is left out because it points at the source object's transform; the copy's
    // Start fetches its own.
    auto* copy = owner.AddComponent<RotateTransform>();
    copy->Speed = Speed;
    return copy;
}

void RegisterTimingHelpers() {
    using engine::ComponentTypes;
    using engine::ReadField;
    using Fields = nlohmann::json;
    ComponentTypes::Register("Delay", [](engine::GameObject* go, const Fields& fields) -> engine::Component* {
        auto* made = go->AddComponent<Delay>();
        ReadField(fields, "delayTime", made->delayTime);
        return made;
    });
    ComponentTypes::Register("DelayedDestroyController",
                             [](engine::GameObject* go, const Fields& fields) -> engine::Component* {
                                 auto* made = go->AddComponent<DelayedDestroyController>();
                                 ReadField(fields, "destroyDelay", made->destroyDelay);
                                 return made;
                             });
    ComponentTypes::Register("FighterPause",
                             [](engine::GameObject* go, const Fields& fields) -> engine::Component* {
                                 auto* made = go->AddComponent<FighterPause>();
                                 ReadField(fields, "pauseTime", made->pauseTime);
                                 return made;
                             });
    ComponentTypes::Register("CallEnd",
                             [](engine::GameObject* go, const Fields& fields) -> engine::Component* {
                                 auto* made = go->AddComponent<CallEnd>();
                                 ReadField(fields, "time", made->time);
                                 ReadField(fields, "isHeji", made->isHeji);
                                 ReadField(fields, "playTime", made->playTime);
                                 return made;
                             });
    ComponentTypes::Register(
        "RotateTransform", [](engine::GameObject* go, const Fields& fields) -> engine::Component* {
            auto* made = go->AddComponent<RotateTransform>();
            // A missing Speed keeps the default of 20 degrees per second about y. Anything but a
            // three-element array throws, and so does an element that is not a number, through
            // get<float>.
            if (auto it = fields.find("Speed"); it != fields.end()) {
                if (!it->is_array() || it->size() != 3) {
                    throw std::runtime_error("RotateTransform.Speed must be [x, y, z]");
                }
                made->Speed = {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>()};
            }
            return made;
        });
}

}  // namespace moonport
