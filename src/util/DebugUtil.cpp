#include "util/DebugUtil.h"

#include <charconv>
#include <cmath>
#include <exception>

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/core/Time.h"
#include "util/ObjectPool.h"

namespace moonport {
namespace {

constexpr double kTicksPerSecond = 1e7;
constexpr std::int64_t kTicksPerMillisecond = 10000;

double ClockNow() {
    return engine::Application::Instance().clock().Now();
}

std::string FloatText(float value) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

}  // namespace

void Stopwatch::Start() {
    if (!running_) {
        startedAt_ = ClockNow();
        running_ = true;
    }
}

void Stopwatch::Stop() {
    if (running_) {
        // Read while running_ is still true; with the flag cleared first, ElapsedTicks would leave
        // out the run being stopped.
        elapsedTicks_ = ElapsedTicks();
        running_ = false;
    }
}

void Stopwatch::Reset() {
    elapsedTicks_ = 0;
    running_ = false;
}

std::int64_t Stopwatch::ElapsedTicks() const {
    if (!running_) {
        return elapsedTicks_;
    }
    // Earlier runs are in elapsedTicks_ and only the open one is added. Rounding turns a clock
    // difference of 0.0299999999 s into 300000 ticks, so it counts as 30 ms and not 29.
    return elapsedTicks_ + std::llround((ClockNow() - startedAt_) * kTicksPerSecond);
}

std::int64_t Stopwatch::ElapsedMilliseconds() const {
    return ElapsedTicks() / kTicksPerMillisecond;
}

void DebugUtil::SetDebugProvider(std::function<bool()> provider) {
    debugProvider_ = std::move(provider);
}

bool DebugUtil::IsDebug() {
    return debugProvider_ && debugProvider_();
}

void DebugUtil::Start(const std::string& key) {
    if (!IsDebug()) {
        return;
    }
    try {
        auto watch = ObjectPool::Pop<Stopwatch>();
        watch->Reset();
        // Filed before it starts, so the map insertion stays out of the measured time.
        startTimes[key] = watch;
        watch->Start();
    } catch (const std::exception&) {
        startTimes.erase(key);  // a probe that cannot start is simply not measured
    }
}

std::int64_t DebugUtil::Stop(std::string_view key, int threshold, std::string_view info) {
    if (!IsDebug()) {
        return 0;
    }
    auto it = startTimes.find(key);
    if (it == startTimes.end() || !it->second) {
        return 0;
    }
    if (threshold == 0) {
        threshold = defaultThreshold;
    }
    std::shared_ptr<Stopwatch> watch = std::move(it->second);
    startTimes.erase(it);
    watch->Stop();
    const std::int64_t elapsed = watch->ElapsedMilliseconds();
    if (elapsed > threshold) {
        std::string text(key);
        text += "耗时:";
        text += std::to_string(elapsed);
        text += "毫秒。";
        text += info;
        text += FloatText(static_cast<float>(engine::Time::time()));
        engine::Log::Warning(text);
        engine::Log::English(
            engine::LogLevel::Warning,
            std::string(key) + " took " + std::to_string(elapsed) + " ms. " + std::string(info));
    }
    watch->Reset();
    ObjectPool::Push(std::move(watch));
    return elapsed;
}

}  // namespace moonport
