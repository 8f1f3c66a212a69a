/*
 * Turns changes of the enabled flag and of the object's activity into Awake, OnEnable and
 * OnDisable calls. SetEnabled and NotifyActivation share onEnableCalled_, so the last two
 * alternate whichever method sends them. Routine calls pass this component to RoutineScheduler as
 * the owner.
 */
#include "engine/core/Component.h"

#include "engine/core/Application.h"
#include "engine/core/GameObject.h"
#include "engine/core/Guarded.h"
#include "engine/core/Log.h"

namespace engine {
Transform& Component::transform() const {
    return gameObject_->transform();
}

const std::string& Component::name() const {
    static const std::string none = "(detached)";
    return gameObject_ != nullptr ? gameObject_->name() : none;
}

bool Component::isActiveAndEnabled() const {
    return enabled_ && !destroyed_ && gameObject_ != nullptr && gameObject_->activeInHierarchy();
}

void Component::SetEnabled(bool value) {
    if (enabled_ == value || destroyed_) {
        return;
    }
    enabled_ = value;
    // On an inactive object or before Awake only the flag changes; NotifyActivation reads it when
    // the object next becomes active.
    if (gameObject_ == nullptr || !gameObject_->activeInHierarchy() || !awoken_) {
        return;
    }
    if (value && !onEnableCalled_) {
        // Set before the callback, so a SetEnabled call made inside OnEnable already sees the new
        // state.
        onEnableCalled_ = true;
        Guarded(this, "OnEnable", [this] { OnEnable(); });
    } else if (!value && onEnableCalled_) {
        onEnableCalled_ = false;
        Guarded(this, "OnDisable", [this] { OnDisable(); });
    }
}

void Component::NotifyActivation(bool nowActive) {
    if (destroyed_) {
        return;
    }
    if (nowActive) {
        if (!awoken_) {
            awoken_ = true;
            Guarded(this, "Awake", [this] { Awake(); });
        }
        // Tested after Awake, which may itself have disabled or destroyed this component.
        if (enabled_ && !onEnableCalled_ && !destroyed_) {
            onEnableCalled_ = true;
            Guarded(this, "OnEnable", [this] { OnEnable(); });
        }
    } else if (onEnableCalled_) {
        onEnableCalled_ = false;
        Guarded(this, "OnDisable", [this] { OnDisable(); });
    }
}

Routine Component::StartRoutine(Routine routine) {
    RoutineScheduler::Start(routine, this);
    return routine;
}

void Component::StopRoutine(const Routine& routine) {
    RoutineScheduler::Stop(routine);
}

void Component::StopAllRoutines() {
    RoutineScheduler::StopAll(this);
}

}  // namespace engine
