/*
 * Runs components through the phases of a frame and keeps the timers, destruction queues and
 * listeners that go with them. AdvanceTime must come first: it moves the clock and fills a
 * snapshot of living components, which the start, fixed, update, late and GUI passes walk until
 * EndFrame drops it. The update passes skip components that StartComponents has not started yet.
 * Destruction and delayed calls are queued and handled in their own steps, timed by scaled time.
 */
#include "engine/core/Application.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/core/Guarded.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "engine/core/Routine.h"
#include "engine/core/Scene.h"
#include "engine/core/Time.h"

namespace engine {
namespace {

struct PlatformName {
    Platform platform;
    const char* name;
};
// Read in both directions by the two functions below. A new platform also has to be added to the
// list in ParsePlatform's error text.
constexpr PlatformName kPlatformNames[] = {
    {Platform::Android, "android"},       {Platform::IPhone, "ios"},
    {Platform::WindowsPlayer, "windows"}, {Platform::WindowsEditor, "windows-editor"},
    {Platform::OSXEditor, "osx-editor"},  {Platform::OSXPlayer, "osx"},
    {Platform::WebGL, "webgl"},           {Platform::Other, "other"},
};

}  // namespace

// The match is exact, including case.
Platform ParsePlatform(std::string_view name) {
    for (auto& p : kPlatformNames) {
        if (name == p.name) {
            return p.platform;
        }
    }
    throw std::invalid_argument("unknown platform '" + std::string(name) +
                                "' (android, ios, windows, windows-editor, osx-editor, osx, webgl, other)");
}

const char* PlatformSettingName(Platform platform) {
    for (auto& p : kPlatformNames) {
        if (p.platform == platform) {
            return p.name;
        }
    }
    return "other";
}

// The lists hold weak pointers so that being registered or queued keeps nothing alive. The
// exception is live, which owns its components for the length of a frame.
struct Application::Impl {
    std::vector<std::weak_ptr<Component>> registry;
    std::vector<std::weak_ptr<GameObject>> destroyObjects;
    std::vector<std::weak_ptr<Component>> destroyComponents;
    // Destruction asked for later: what and when (scaled time).
    std::vector<std::pair<std::weak_ptr<GameObject>, double>> laterObjects;
    std::vector<std::pair<std::weak_ptr<Component>, double>> laterComponents;
    struct Invocation {
        std::weak_ptr<Component> owner;
        double when;
        std::function<void()> fn;
    };
    std::vector<Invocation> invocations;
    std::map<int, std::function<void()>> lowMemory;
    struct Hook {
        int id;
        FramePhase phase;
        std::function<void()> fn;
    };
    std::vector<Hook> hooks;
    // Shared by low-memory listeners and frame hooks, so an id is unique across both.
    int nextId = 1;
    std::vector<std::shared_ptr<Component>> live;  // this frame's snapshot
};

Application& Application::Instance() {
    static Application app;
    return app;
}

// The thread that first calls Instance() constructs the object and is thereby recorded as the main
// thread for the log.
Application::Application() : impl_(std::make_unique<Impl>()), clock_(std::make_shared<RealClock>()) {
    Log::SetMainThread();
}

// Defined here because unique_ptr needs the complete Impl to delete it.
Application::~Application() = default;

void Application::SetClock(std::shared_ptr<Clock> clock) {
    clock_ = std::move(clock);
    lastFrameTime_ = clock_->Now();
    // Keeps realtime continuous across the change: with 12 seconds elapsed and a new clock reading
    // 100, the start becomes 88, so realtime carries on from 12.
    startTime_ = lastFrameTime_ - Time::realtime_;
}

void Application::Register(const std::shared_ptr<Component>& c) {
    impl_->registry.push_back(c);
}

// A delay counts in scaled time and so stands still while the time scale is 0. Zero or a negative
// delay queues the object for the next ProcessDestroyQueue; nothing is destroyed inside this call.
void Application::ScheduleDestroy(GameObject* go, float seconds) {
    if (seconds > 0) {
        impl_->laterObjects.emplace_back(go->weak_from_this(), Time::time() + seconds);
    } else {
        impl_->destroyObjects.push_back(go->weak_from_this());
    }
}

void Application::ScheduleDestroy(Component* c, float seconds) {
    if (seconds > 0) {
        impl_->laterComponents.emplace_back(c->weak_from_this(), Time::time() + seconds);
    } else {
        impl_->destroyComponents.push_back(c->weak_from_this());
    }
}

namespace {

// Moves the entries whose time has come (or whose target is gone) out of `later`, the due ones
// into `queue`.
template <class T>
void TakeDue(std::vector<std::pair<std::weak_ptr<T>, double>>& later, std::vector<std::weak_ptr<T>>& queue) {
    const double now = Time::time();
    std::erase_if(later, [&](const auto& entry) {
        if (entry.first.expired()) {
            return true;
        }
        if (now >= entry.second) {
            queue.push_back(entry.first);
            return true;
        }
        return false;
    });
}

}  // namespace

int Application::AddLowMemoryListener(std::function<void()> fn) {
    int id = impl_->nextId++;
    impl_->lowMemory[id] = std::move(fn);
    return id;
}

void Application::RemoveLowMemoryListener(int id) {
    impl_->lowMemory.erase(id);
}

void Application::NotifyLowMemory() {
    // Iterates over a copy so that a listener can add or remove listeners. One removed during the
    // pass is still called this time, and one added waits for the next notification.
    auto listeners = impl_->lowMemory;
    for (auto& [id, fn] : listeners) {
        // Caught per listener, so one failure does not keep the rest from running.
        try {
            fn();
        } catch (const std::exception& e) {
            Log::Exception(std::string("[Engine] Failed to run a low-memory listener: ") + e.what() + "\n" +
                           CaptureStackTrace(1));
        }
    }
}

int Application::AddFrameHook(FramePhase phase, std::function<void()> fn) {
    int id = impl_->nextId++;
    impl_->hooks.push_back({id, phase, std::move(fn)});
    return id;
}

void Application::RemoveFrameHook(int id) {
    std::erase_if(impl_->hooks, [id](auto& h) { return h.id == id; });
}

void Application::RunHooks(FramePhase phase) {
    // A copy for the same reason as in NotifyLowMemory. Hooks of one phase run in the order they
    // were added.
    auto hooks = impl_->hooks;
    for (auto& h : hooks) {
        if (h.phase != phase) {
            continue;
        }
        try {
            h.fn();
        } catch (const std::exception& e) {
            Log::Exception(std::string("[Engine] Failed to run a frame service: ") + e.what() + "\n" +
                           CaptureStackTrace(1));
        }
    }
}

void Component::Invoke(std::function<void()> fn, float seconds) {
    Application::Instance().impl_->invocations.push_back(
        {weak_from_this(), Time::time() + seconds, std::move(fn)});
}

void Component::CancelInvokes() {
    // An expired owner locks to null, which never equals this, so only this component's own
    // entries go.
    std::erase_if(Application::Instance().impl_->invocations,
                  [this](auto& inv) { return inv.owner.lock().get() == this; });
}

void Application::StepInvokes() {
    auto& list = impl_->invocations;
    // Due calls are moved out before any runs, because a callback may call Invoke and grow the
    // list being walked. A call added that way waits for the next step, even with no delay.
    std::vector<Impl::Invocation> due;
    for (auto it = list.begin(); it != list.end();) {
        auto owner = it->owner.lock();
        if (!owner || owner->destroyed()) {
            it = list.erase(it);
        } else if (Time::time() >= it->when) {
            due.push_back(std::move(*it));
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& inv : due) {
        // Checked again because an earlier callback in this batch may have destroyed the owner.
        if (auto owner = inv.owner.lock(); owner && !owner->destroyed()) {
            Guarded(owner.get(), "Invoke", [&inv] { inv.fn(); });
        }
    }
}

void Application::ProcessDestroyQueue() {
    // Delays are examined once per call, before the rounds below.
    TakeDue(impl_->laterComponents, impl_->destroyComponents);
    TakeDue(impl_->laterObjects, impl_->destroyObjects);
    // Destruction may schedule more destruction; keep going until the queue is empty.
    for (int guard = 0; guard < 16; ++guard) {
        // Both queues are emptied into locals first, since destroying may append to them. There
        // are at most 16 rounds; what is still queued after that stays for the next call.
        auto objects = std::move(impl_->destroyObjects);
        impl_->destroyObjects.clear();
        auto comps = std::move(impl_->destroyComponents);
        impl_->destroyComponents.clear();
        if (objects.empty() && comps.empty()) {
            return;
        }
        for (auto& c : comps) {
            if (auto p = c.lock()) {
                DestroyImmediate(p.get());
            }
        }
        for (auto& o : objects) {
            if (auto p = o.lock()) {
                DestroyImmediate(p.get());
            }
        }
    }
}

void Application::AdvanceTime() {
    Input::BeginFrame();
    double now = clock_->Now();
    // A negative value means no frame has run yet, so the first delta is 0 instead of the clock's
    // absolute reading.
    if (lastFrameTime_ < 0) {
        lastFrameTime_ = now;
        startTime_ = now - Time::realtime_;
    }
    // A clock that steps backwards gives a delta of 0, never a negative one.
    double raw = std::max(0.0, now - lastFrameTime_);
    lastFrameTime_ = now;
    // The cap applies before the scale and only to scaled time. With a cap of 0.1 and a scale of
    // 2, a stall of 0.5 seconds adds 0.2 to time and 0.5 to unscaled time.
    double scaled = std::min<double>(raw, Time::maximumDeltaTime_) * Time::timeScale_;
    ++Time::frameCount_;
    Time::unscaledDeltaTime_ = static_cast<float>(raw);
    Time::deltaTime_ = static_cast<float>(scaled);
    Time::time_ += scaled;
    Time::unscaledTime_ += raw;
    Time::realtime_ = now - startTime_;
    fixedAccumulator_ += scaled;

    // Takes the snapshot and compacts the registry in one pass, keeping registration order. A
    // component registered later in the frame goes into the registry only, so the passes can walk
    // live undisturbed, and it joins at the next AdvanceTime.
    auto& live = impl_->live;
    live.clear();
    live.reserve(impl_->registry.size());
    size_t kept = 0;
    for (auto& w : impl_->registry) {
        if (auto c = w.lock(); c && !c->destroyed()) {
            live.push_back(std::move(c));
            impl_->registry[kept++] = w;
        }
    }
    impl_->registry.resize(kept);
}

void Application::StartComponents() {
    for (auto& c : impl_->live) {
        if (!c->started_ && c->isActiveAndEnabled()) {
            // Set before the call, so Start is not entered a second time even if it fails. A
            // component that is inactive now is tried again in later frames.
            c->started_ = true;
            Guarded(c.get(), "Start", [&c] { c->Start(); });
        }
    }
}

void Application::RunFixedSteps() {
    const double step = Time::fixedDeltaTime_;
    // The small tolerance keeps rounding errors from delaying a step that is due. With a step of
    // 0.02, an accumulated 0.05 runs two steps and carries about 0.01 over to the next frame. A
    // step of zero or less runs nothing, where it would otherwise loop forever.
    while (step > 0 && fixedAccumulator_ + 1e-9 >= step) {
        fixedAccumulator_ -= step;
        Time::fixedTime_ += step;
        Time::inFixedStep_ = true;
        for (auto& c : impl_->live) {
            if (c->started_ && c->isActiveAndEnabled()) {
                Guarded(c.get(), "FixedUpdate", [&c] { c->FixedUpdate(); });
            }
        }
        Time::inFixedStep_ = false;
    }
}

void Application::UpdateComponents() {
    for (auto& c : impl_->live) {
        if (c->started_ && c->isActiveAndEnabled()) {
            Guarded(c.get(), "Update", [&c] { c->Update(); });
        }
    }
}

void Application::StepRoutinesAndInvokes() {
    // Routines are stepped before delayed calls, under the frame number AdvanceTime has just set.
    RoutineScheduler::Step(Time::frameCount_);
    StepInvokes();
}

void Application::LateUpdateComponents() {
    for (auto& c : impl_->live) {
        if (c->started_ && c->isActiveAndEnabled()) {
            Guarded(c.get(), "LateUpdate", [&c] { c->LateUpdate(); });
        }
    }
}

void Application::DrawImmediateMode() {
    for (auto& c : impl_->live) {
        if (c->started_ && c->isActiveAndEnabled()) {
            Guarded(c.get(), "OnGUI", [&c] { c->OnGUI(); });
        }
    }
}

void Application::EndFrame() {
    // Releases the snapshot's ownership, so components nobody else holds are freed here.
    impl_->live.clear();
    Input::EndFrame();
}

void Application::ResetState() {
    // These resets come first, so that anything they queue or register here is dropped by the
    // clears that follow.
    SceneManager::Reset();
    RoutineScheduler::Reset();
    Input::Reset();
    impl_->registry.clear();
    impl_->destroyObjects.clear();
    impl_->destroyComponents.clear();
    impl_->laterObjects.clear();
    impl_->laterComponents.clear();
    impl_->invocations.clear();
    impl_->lowMemory.clear();
    impl_->live.clear();
    Time::deltaTime_ = Time::unscaledDeltaTime_ = 0;
    Time::timeScale_ = 1;
    Time::fixedDeltaTime_ = 0.02f;
    Time::time_ = Time::unscaledTime_ = Time::fixedTime_ = Time::realtime_ = Time::levelLoadTime_ = 0;
    Time::frameCount_ = 0;
    Time::inFixedStep_ = false;
    // Starts from the current clock reading, so the next frame does not count the time before the
    // reset. Frame hooks and the id counter are kept, and earlier ids are not handed out again.
    lastFrameTime_ = clock_->Now();
    startTime_ = lastFrameTime_;
    fixedAccumulator_ = 0;
    quitRequested_ = false;
    exitCode_ = 0;
    longestFrame_ = 0;
    lateFrames_ = 0;
    budgeted_ = true;
    targetFrameRate_ = 0;
}

}  // namespace engine
