// Named stopwatches that warn when a measured step takes longer than a threshold. They only run
// in a debug configuration, which the boot code reports through SetDebugProvider.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace moonport {

// Measures on the application clock, so a manual clock drives it in tests. Time is kept in
// whole 100 ns ticks so that elapsed milliseconds do not depend on floating-point noise.
class Stopwatch {
  public:
    void Start();
    void Stop();
    void Reset();
    bool IsRunning() const { return running_; }
    std::int64_t ElapsedMilliseconds() const;

  private:
    std::int64_t ElapsedTicks() const;

    std::int64_t elapsedTicks_ = 0;
    double startedAt_ = 0;
    bool running_ = false;
};

class DebugUtil {
  public:
    // Starts (or restarts) the stopwatch of key.
    static void Start(const std::string& key);
    // Stops the stopwatch of key and returns its whole milliseconds; 0 when debug is off or key
    // was not started. Warns when the time exceeds threshold (0: defaultThreshold).
    static std::int64_t Stop(std::string_view key, int threshold = 0, std::string_view info = {});
    static void SetThreshold(int value) { defaultThreshold = value; }

    // Tells whether the configuration is a debug one; with no provider debug is off.
    static void SetDebugProvider(std::function<bool()> provider);
    static bool IsDebug();

    static inline std::map<std::string, std::shared_ptr<Stopwatch>, std::less<>> startTimes;
    static inline int defaultThreshold = 30;

  private:
    static inline std::function<bool()> debugProvider_;
};

}  // namespace moonport
