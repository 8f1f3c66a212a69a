// Deterministic runs (moonport run --fixed-step): every frame advances game time by exactly one
// frame step (engine::FixedStepClock), and HTTP requests, whose answers come in real time, are
// settled: wherever a frame delivers requests (and at its end) the loop first waits until the
// requests in flight are answered, and the routines that go on after a request finished resume for
// a counted number of rounds instead of within a wall-clock budget, so a request made in one frame
// is answered at the same point whatever the network's or the machine's speed. The frames, the
// pictures and the sound are then the same on every run and machine (what the game server sends
// over its socket stays real). A request still unanswered after 30 s ends the settling for the rest
// of the run (with a warning).
#pragma once

namespace moonport::player {

class FixedStep {
  public:
    // `paced`: frames also wait on the wall clock (a window a person plays in).
    static void Install(bool paced);
    // Waits for and delivers the requests in flight (at most `patienceMs` in all). Answers
    // whether none is left.
    static bool SettleRequests(int patienceMs);
};

}  // namespace moonport::player
