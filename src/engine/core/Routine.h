// Frame-stepped routines as C++20 coroutines. A routine runs on a component until it awaits
// something, then resumes once per frame when that wait is over:
//   co_await NextFrame{};  co_await Seconds{1.5f};  co_await RealSeconds{2};
//   co_await Until{[&] { return ready; }};  co_await otherRoutine;  co_await request;
// (anything with isDone(), held by value, pointer or shared_ptr). Stopping a routine detaches
// it from its component without destroying it; starting the same routine object again resumes
// it where it was suspended.
//
// g++ 12 destroys temporaries of a co_await expression wrongly when they outlive a suspension:
// a lambda that captures anything with a destructor (a shared_ptr, a string) must not be written
// inside the co_await. Name the wait first:
//   Until ready{[keep] { return keep->done; }};
//   co_await std::move(ready);
// Lambdas that capture only references or plain values are fine inline.
#pragma once

#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

namespace engine {

class Component;
class Routine;

struct NextFrame {};
struct Seconds {
    float seconds;
};
struct RealSeconds {
    float seconds;
};
struct Until {
    std::function<bool()> condition;
};

template <class T>
concept HasIsDone = requires(const T& t) {
    { t.isDone() } -> std::convertible_to<bool>;
};

namespace detail {

struct RoutineState;

struct RoutinePromise {
    std::weak_ptr<RoutineState> state;
    std::exception_ptr error;

    Routine get_return_object();
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept;
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }

    // Every wait is turned into a condition checked once per frame, from the next frame on. A
    // wait for an object (a request) may also end in the frame it began, once the object is done
    // (RoutineScheduler::ResumeFinished).
    struct WaitAwaiter {
        RoutineState* state;
        std::function<bool()> ready;
        bool object = false;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<>) noexcept;
        void await_resume() const noexcept {}
    };
    struct ChildAwaiter {
        RoutineState* state;
        std::shared_ptr<RoutineState> child;
        bool await_ready() const noexcept;
        bool await_suspend(std::coroutine_handle<>) noexcept;
        void await_resume() const noexcept {}
    };

    WaitAwaiter await_transform(NextFrame);
    WaitAwaiter await_transform(Seconds wait);
    WaitAwaiter await_transform(RealSeconds wait);
    WaitAwaiter await_transform(Until&& wait);
    WaitAwaiter await_transform(const Until& wait);
    ChildAwaiter await_transform(const Routine& child);
    template <class T>
    requires HasIsDone<T> WaitAwaiter await_transform(const std::shared_ptr<T>& target) {
        auto keep = target;
        return WaitFor([keep] { return !keep || keep->isDone(); });
    }
    template <class T>
    requires HasIsDone<T> WaitAwaiter await_transform(T* target) {
        return WaitFor([target] { return target == nullptr || target->isDone(); });
    }
    template <class T>
    requires(HasIsDone<T> && !std::is_same_v<std::remove_cvref_t<T>, Routine>) WaitAwaiter
        await_transform(T& target) {
        return WaitFor([&target] { return target.isDone(); });
    }

  private:
    WaitAwaiter Wait(std::function<bool()> ready);
    WaitAwaiter WaitFor(std::function<bool()> done);
};

struct RoutineState {
    std::coroutine_handle<RoutinePromise> handle;
    std::function<bool()> ready;  // the current wait; empty when runnable
    bool objectWait = false;      // the wait is for an object's isDone (see WaitAwaiter)
    long long suspendFrame = -1;
    std::weak_ptr<Component> owner;
    bool hasOwner = false;
    bool running = false;  // attached to a scheduler
    bool listed = false;   // present in the scheduler's list (may lag `running` by a frame)
    bool done = false;
    bool resuming = false;
    std::string name;
    std::shared_ptr<RoutineState> child;  // a nested routine being awaited
    std::weak_ptr<RoutineState> parent;  // the routine awaiting this one: it continues at once when this ends
    ~RoutineState();
};

}  // namespace detail

class Routine {
  public:
    using promise_type = detail::RoutinePromise;

    Routine() = default;
    explicit Routine(std::shared_ptr<detail::RoutineState> state) : state_(std::move(state)) {}

    bool valid() const { return state_ != nullptr; }
    bool isDone() const { return !state_ || state_->done; }
    bool running() const { return state_ && state_->running; }
    // Names the routine in error lines.
    Routine& Named(std::string name) {
        if (state_)
            state_->name = std::move(name);
        return *this;
    }
    bool operator==(const Routine& other) const { return state_ == other.state_; }

    const std::shared_ptr<detail::RoutineState>& state() const { return state_; }

  private:
    std::shared_ptr<detail::RoutineState> state_;
};

// The process-wide scheduler the frame loop drives.
class RoutineScheduler {
  public:
    // Attaches the routine (owner may be null for free routines) and runs it up to its first wait.
    static void Start(const Routine& routine, Component* owner);
    static void Stop(const Routine& routine);
    static void StopAll(Component* owner);
    // Ends the routines of a destroyed owner: they count as done and never resume.
    static void EndAll(Component* owner);
    // Resumes every routine whose wait is over; routines of destroyed owners end.
    static void Step(long long frame);
    // Resumes, in this frame already, the routines that wait for an object that is now done
    // (a request that finished since the routine asked for it); answers how many went on.
    static int ResumeFinished(long long frame);
    // Whether a routine began in this frame to wait for an object that is not done yet.
    static bool AwaitingObjects(long long frame);
    static size_t RunningCount();
    static void Reset();
};

}  // namespace engine
