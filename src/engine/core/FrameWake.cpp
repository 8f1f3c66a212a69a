/*
 * Lets one thread sleep until a deadline while other threads, or descriptors it watches, can end
 * the sleep early. Signals go through an eventfd whose counter persists, so one sent before the
 * sleep begins still ends it. The watch list has no lock and belongs to the sleeping thread; only
 * Signal is meant for others.
 */
#include "engine/core/FrameWake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

namespace engine::FrameWake {
namespace {

struct State {
    // Never closed: any thread may signal until the process ends.
    int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::vector<int> watched;
    std::vector<pollfd> polled;
};

State& S() {
    // Never deleted, so threads still running during exit can signal.
    static auto* state = new State;
    return *state;
}

// One read resets the counter to zero, so several signals collapse into one wake-up. The
// descriptor is non-blocking, so an empty counter does not stall.
void Drain(int fd) {
    eventfd_t value = 0;
    [[maybe_unused]] int ignored = ::eventfd_read(fd, &value);
}

}  // namespace

void Signal() {
    const int fd = S().event;
    if (fd >= 0) {
        [[maybe_unused]] int ignored = ::eventfd_write(fd, 1);
    }
}

void WatchNextSleep(int fd) {
    auto& watched = S().watched;
    if (fd >= 0 && std::find(watched.begin(), watched.end(), fd) == watched.end()) {
        watched.push_back(fd);
    }
}

// Call before closing a watched descriptor, or the next sleep would poll a stale number.
void Forget(int fd) {
    std::erase(S().watched, fd);
}

bool Sleep(double seconds) {
    auto& s = S();
    seconds = seconds > 0 ? seconds : 0;
    if (s.event < 0) {
        // No event descriptor (the process is out of them): a plain sleep.
        s.watched.clear();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return false;
    }
    s.polled.clear();
    // The event must stay at index 0, where the drain check below looks for it.
    s.polled.push_back({s.event, POLLIN, 0});
    for (int fd : s.watched) {
        s.polled.push_back({fd, POLLIN, 0});
    }
    // Watches last for one sleep and must be added again.
    s.watched.clear();
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (bool first = true;; first = false) {
        auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            if (!first) {
                return false;
            }
            left = Clock::duration::zero();  // one look without waiting
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        const int ready = ::ppoll(s.polled.data(), s.polled.size(), &timeout, nullptr);
        if (ready < 0 && errno == EINTR) {
            // An interrupted wait resumes with only the time left to the deadline.
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        // Only the event is drained; data on watched descriptors is left for their owners.
        if (s.polled[0].revents != 0) {
            Drain(s.event);
        }
        return true;
    }
}

// Ignores watched descriptors and keeps them for the next Sleep. Zero or negative seconds polls
// once without waiting.
bool WaitForSignal(double seconds) {
    auto& s = S();
    if (s.event < 0) {
        return false;
    }
    pollfd event{s.event, POLLIN, 0};
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    for (;;) {
        const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // Splits nanoseconds into the two fields: 1.5 s becomes 1 and 500000000.
        timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        const int ready = ::ppoll(&event, 1, &timeout, nullptr);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        Drain(s.event);
        return true;
    }
}

}  // namespace engine::FrameWake
