/*
 * Runs C++20 coroutines as frame-stepped routines that one shared list keeps alive. Start lists a
 * routine and runs its body at once until it suspends; each co_await stores a wait condition and
 * the current frame number in the routine's state. Step later checks those conditions and resumes
 * whatever is ready, while ResumeFinished does the same within a frame for waits marked
 * objectWait. Stopped or ended routines stay listed until the next Step drops them.
 */
#include "engine/core/Routine.h"

#include <algorithm>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/Log.h"
#include "engine/core/Time.h"

namespace engine {
namespace detail {
namespace {

// Holds shared ownership, so a routine goes on running after its caller has dropped the Routine it
// started.
std::vector<std::shared_ptr<RoutineState>>& Running() {
    static std::vector<std::shared_ptr<RoutineState>> running;
    return running;
}

bool OwnerGone(const RoutineState& s) {
    if (!s.hasOwner) {
        return false;
    }
    auto owner = s.owner.lock();
    return !owner || owner->destroyed();
}

// Leaves the coroutine frame allocated; ~RoutineState frees it with the last reference. Since done
// stays set, a later Start does nothing, unlike after Stop.
void End(RoutineState& s) {
    s.running = false;
    s.done = true;
    s.ready = nullptr;
    s.child.reset();
}

void Resume(const std::shared_ptr<RoutineState>& s) {
    if (s->done || s->resuming || !s->handle) {
        return;
    }
    // Cleared before the body runs, because its next co_await stores a new condition and child
    // here; clearing afterwards would wipe them.
    s->ready = nullptr;
    s->child.reset();
    // Guards against re-entry: a body that stops and restarts itself gets back here while
    // executing, and resuming a coroutine that is not suspended is undefined behaviour.
    s->resuming = true;
    s->handle.resume();
    s->resuming = false;
    if (s->handle.done()) {
        End(*s);
        // A parent awaiting this routine continues in the same frame, as if the child's code were its own.
        if (auto parent = s->parent.lock(); parent && parent->running && parent->child == s) {
            // A parent that was stopped, or has already left this wait, fails the test above and
            // is not resumed.
            Resume(parent);
        }
        // By now a waiting parent has already continued; the child's exception is logged here and
        // does not stop this function's caller.
        if (auto error = s->handle.promise().error) {
            s->handle.promise().error = nullptr;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                Log::Exception("[Routine] Failed to run routine '" + (s->name.empty() ? "?" : s->name) +
                               "': " + e.what() + "\n" + CaptureStackTrace(1));
            } catch (...) {
                Log::Exception("[Routine] Failed to run routine '" + (s->name.empty() ? "?" : s->name) +
                               "': unknown exception.\n" + CaptureStackTrace(1));
            }
        }
    }
}

// Resumes a routine once its wait is over; a wait check that throws is logged and ends the
// routine. Tells whether the routine was resumed.
bool ResumeWhenReady(const std::shared_ptr<RoutineState>& s) {
    try {
        // An empty condition counts as ready.
        if (s->ready && !s->ready()) {
            return false;
        }
    } catch (const std::exception& e) {
        Log::Exception(std::string("[Routine] Failed to check the wait of routine '") + s->name +
                       "': " + e.what() + "\n" + CaptureStackTrace(1));
        End(*s);
        return false;
    }
    Resume(s);
    return true;
}

}  // namespace

RoutineState::~RoutineState() {
    if (handle) {
        handle.destroy();
    }
}

Routine RoutinePromise::get_return_object() {
    auto s = std::make_shared<RoutineState>();
    s->handle = std::coroutine_handle<RoutinePromise>::from_promise(*this);
    // The promise refers back weakly; a strong reference would make the state and the frame it
    // owns keep each other alive.
    state = s;
    return Routine(std::move(s));
}

// Suspending at the end keeps the frame in existence, so that Resume can still call done() on the
// handle and read the promise's error.
std::suspend_always RoutinePromise::final_suspend() noexcept {
    if (auto s = state.lock()) {
        s->done = true;
    }
    return {};
}

void RoutinePromise::WaitAwaiter::await_suspend(std::coroutine_handle<>) noexcept {
    state->ready = std::move(ready);
    state->objectWait = object;
    // Step skips waits stamped with its own frame: one made in frame 10 is passed over by Step(10)
    // and first checked by Step(11).
    state->suspendFrame = Time::frameCount();
}

bool RoutinePromise::ChildAwaiter::await_ready() const noexcept {
    return !child || child->done;
}

bool RoutinePromise::ChildAwaiter::await_suspend(std::coroutine_handle<>) noexcept {
    if (!child->running && !child->done) {
        // A child that was not started yet inherits the parent's owner, so it ends with the same
        // component.
        Component* owner = state->hasOwner ? state->owner.lock().get() : nullptr;
        RoutineScheduler::Start(Routine(child), owner);
    }
    if (child->done) {
        return false;  // the child finished at once: carry on without waiting a frame
    }
    state->child = child;
    // Linked only after Start has returned, so a child that finishes inside Start does not try to
    // resume a parent still suspending. If two routines await one child, the later one replaces
    // the link and the earlier one continues through its ready condition in a Step.
    if (auto self = state->handle.promise().state.lock()) {
        child->parent = self;
    }
    auto c = child;
    state->ready = [c] { return c->done; };
    state->objectWait = false;  // the parent goes on when the child ends
    state->suspendFrame = Time::frameCount();
    return true;
}

RoutinePromise::WaitAwaiter RoutinePromise::Wait(std::function<bool()> ready) {
    return WaitAwaiter{state.lock().get(), std::move(ready), false};
}

RoutinePromise::WaitAwaiter RoutinePromise::WaitFor(std::function<bool()> done) {
    return WaitAwaiter{state.lock().get(), std::move(done), true};
}

RoutinePromise::WaitAwaiter RoutinePromise::await_transform(NextFrame) {
    // The condition is true at once; the delay comes entirely from the suspendFrame check in Step.
    return Wait([] { return true; });
}

RoutinePromise::WaitAwaiter RoutinePromise::await_transform(Seconds wait) {
    // The deadline is fixed when the co_await is reached: at time 12.0 a wait of 0.5 ends in the
    // first Step at 12.5 or later. Even a wait of zero lasts until the next frame.
    double until = Time::time() + wait.seconds;
    return Wait([until] { return Time::time() >= until; });
}

RoutinePromise::WaitAwaiter RoutinePromise::await_transform(RealSeconds wait) {
    double until = Time::realtimeSinceStartup() + wait.seconds;
    return Wait([until] { return Time::realtimeSinceStartup() >= until; });
}

RoutinePromise::WaitAwaiter RoutinePromise::await_transform(Until&& wait) {
    return Wait(std::move(wait.condition));
}

RoutinePromise::WaitAwaiter RoutinePromise::await_transform(const Until& wait) {
    return Wait(wait.condition);
}

RoutinePromise::ChildAwaiter RoutinePromise::await_transform(const Routine& child) {
    return ChildAwaiter{state.lock().get(), child.state()};
}

}  // namespace detail

void RoutineScheduler::Start(const Routine& routine, Component* owner) {
    auto s = routine.state();
    if (!s || s->done || s->running) {
        return;
    }
    s->hasOwner = owner != nullptr;
    s->owner = owner != nullptr ? owner->weak_from_this() : std::weak_ptr<Component>{};
    s->running = true;
    // A routine stopped and restarted before the next Step is still in the list; the flag prevents
    // a second entry, which would be stepped twice.
    if (!s->listed) {
        s->listed = true;
        detail::Running().push_back(s);
    }
    detail::Resume(s);
}

void RoutineScheduler::Stop(const Routine& routine) {
    if (auto s = routine.state()) {
        s->running = false;  // keeps its frame and its wait: a later Start resumes it
    }
}

void RoutineScheduler::StopAll(Component* owner) {
    for (auto& s : detail::Running()) {
        if (s->hasOwner && s->owner.lock().get() == owner) {
            s->running = false;
        }
    }
}

void RoutineScheduler::EndAll(Component* owner) {
    for (auto& s : detail::Running()) {
        if (s->hasOwner && s->owner.lock().get() == owner) {
            detail::End(*s);
        }
    }
}

void RoutineScheduler::Step(long long frame) {
    // Resumed bodies may call Start, which appends to the list and would invalidate iterators over
    // it. The copy also keeps each state alive while its body runs.
    auto snapshot = detail::Running();
    for (auto& s : snapshot) {
        if (!s->running) {
            continue;
        }
        if (detail::OwnerGone(*s)) {
            detail::End(*s);
            continue;
        }
        if (s->suspendFrame >= frame) {
            continue;
        }
        detail::ResumeWhenReady(s);
    }
    std::erase_if(detail::Running(), [](const auto& s) {
        if (s->running) {
            return false;
        }
        // Lets a later Start put a stopped routine back in the list.
        s->listed = false;
        return true;
    });
}

// Takes only objectWait routines that suspended in this same frame. One that is resumed and waits
// that way again qualifies for another call, and the count tells the caller whether anything
// moved.
int RoutineScheduler::ResumeFinished(long long frame) {
    int resumed = 0;
    auto snapshot = detail::Running();
    for (auto& s : snapshot) {
        if (!s->running || !s->objectWait || !s->ready || s->suspendFrame != frame) {
            continue;  // earlier waits were looked at by this frame's Step
        }
        if (detail::OwnerGone(*s)) {
            detail::End(*s);
            continue;
        }
        if (detail::ResumeWhenReady(s)) {
            ++resumed;
        }
    }
    return resumed;
}

bool RoutineScheduler::AwaitingObjects(long long frame) {
    return std::any_of(detail::Running().begin(), detail::Running().end(), [frame](const auto& s) {
        return s->running && !s->done && s->objectWait && s->ready && s->suspendFrame == frame;
    });
}

size_t RoutineScheduler::RunningCount() {
    // Counted rather than taken from the list's size, since stopped routines remain listed until
    // the next Step.
    return static_cast<size_t>(std::count_if(detail::Running().begin(), detail::Running().end(),
                                             [](auto& s) { return s->running; }));
}

void RoutineScheduler::Reset() {
    // Emptied before any state is released, so destructors run by dying coroutine frames find an
    // empty list. Routines still held elsewhere are not marked done and can be started again.
    auto all = std::move(detail::Running());
    detail::Running().clear();
    for (auto& s : all) {
        s->running = false;
        s->listed = false;
    }
}

}  // namespace engine
