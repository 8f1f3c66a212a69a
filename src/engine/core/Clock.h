// Where the frame loop gets its time: the real steady clock for the app, a manual clock that
// tests advance by hand so frames are deterministic.
#pragma once

namespace engine {

class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary origin.
    virtual double Now() = 0;
    // Waits until Now() reaches `when` (the frame-rate cap). A manual clock jumps there.
    virtual void SleepUntil(double when) = 0;
    // The same, but news for the next frame (engine/core/FrameWake.h) ends the wait early.
    virtual void SleepUntilNews(double when) { SleepUntil(when); }
};

class RealClock : public Clock {
  public:
    double Now() override;
    void SleepUntil(double when) override;
    void SleepUntilNews(double when) override;
};

class ManualClock : public Clock {
  public:
    double Now() override { return now_; }
    void SleepUntil(double when) override {
        if (when > now_)
            now_ = when;
    }
    void Advance(double seconds) { now_ += seconds; }
    void Set(double now) { now_ = now; }

  private:
    double now_ = 0;
};

}  // namespace engine
