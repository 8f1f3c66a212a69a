// Where the frame loop gets its time: the real steady clock for the app, a manual clock that
// tests advance by hand so frames are deterministic, and a fixed-step clock for runs that must
// give the same frames on any machine.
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
    // Waits up to `seconds` of wall time for news from another thread (a finished transfer);
    // answers whether some came. Clocks that make frames deterministic never wait: false.
    virtual bool WaitForNews(double seconds) {
        (void)seconds;
        return false;
    }
};

class RealClock : public Clock {
  public:
    double Now() override;
    void SleepUntil(double when) override;
    void SleepUntilNews(double when) override;
    bool WaitForNews(double seconds) override;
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

// Game time that moves only when the frame loop waits for the next frame, and then exactly to it:
// every frame is one frame step later than the one before, whatever the wall clock does. With
// `paced`, the wait also lasts that long on the wall clock (a window a person plays in); a frame
// that took longer than its step is not made up for.
class FixedStepClock : public Clock {
  public:
    explicit FixedStepClock(bool paced) : paced_(paced) {}
    double Now() override { return now_; }
    void SleepUntil(double when) override;

  private:
    bool paced_;
    double now_ = 0;
    double wallDue_ = -1;
};

}  // namespace engine
