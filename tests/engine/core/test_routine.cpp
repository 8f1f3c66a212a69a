/*
 * Checks coroutines run by a component: when they start, what they can wait for, and how stopping,
 * destruction or an exception ends them. StartRoutine runs a routine up to its first wait at once,
 * and later frames carry it on from there. The small routines below append a word to a log after
 * each wait, so comparing the log after a number of frames shows exactly how far each one got. The
 * log is passed by reference and must outlive the routine, which is why it is a member of the
 * fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/GameObject.h"
#include "engine/core/Routine.h"
#include "engine/core/Time.h"
#include "support/EngineFixture.h"

using namespace engine;
using moonport::test::EngineTest;
using moonport::test::LogCapture;

namespace {

struct Host : Component {};

// A type needs no engine base class to be awaited here; an isDone() method is enough. The tests
// await it both by reference and through a shared_ptr.
struct Flag {
    bool done = false;
    bool isDone() const { return done; }
};

// Two waits split three log entries, so the log tells which frame the routine has reached.
Routine Steps(std::vector<std::string>& log) {
    log.push_back("a");
    co_await NextFrame{};
    log.push_back("b");
    co_await NextFrame{};
    log.push_back("c");
}

Routine WaitSeconds(std::vector<std::string>& log, float s) {
    co_await Seconds{s};
    log.push_back("scaled");
}

Routine WaitReal(std::vector<std::string>& log, float s) {
    co_await RealSeconds{s};
    log.push_back("real");
}

// Awaiting another routine runs its first part at once, so "a" is logged directly after "parent
// start". "parent end" follows only when Steps has finished.
Routine Parent(std::vector<std::string>& log) {
    log.push_back("parent start");
    co_await Steps(log);
    log.push_back("parent end");
}

// The first wait depends on the caller's flag, which must outlive the routine. The second is for
// an object that is already done, to show that such a wait costs no extra frame.
Routine WaitFlag(Flag& flag, std::vector<std::string>& log) {
    co_await flag;
    log.push_back("flag");
    auto shared = std::make_shared<Flag>();
    shared->done = true;
    co_await shared;
    log.push_back("shared");
}

class RoutineTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        host_ = GameObject::Create("Host")->AddComponent<Host>();
    }
    Host* host_ = nullptr;
    std::vector<std::string> log_;
};

}  // namespace

TEST_F(RoutineTest, RunsAtOnceThenOneStepPerFrame) {
    auto r = host_->StartRoutine(Steps(log_));
    EXPECT_EQ(log_, (std::vector<std::string>{"a"}));
    Frame();
    EXPECT_EQ(log_, (std::vector<std::string>{"a", "b"}));
    Frame();
    EXPECT_TRUE(r.isDone());
    EXPECT_EQ(log_.back(), "c");
}

TEST_F(RoutineTest, StoppedRoutineResumesWhereItWasWhenStartedAgain) {
    auto r = host_->StartRoutine(Steps(log_));
    // Stopping keeps the position: the routine is neither done nor rewound, and five frames pass
    // without effect.
    host_->StopRoutine(r);
    Frames(5);
    EXPECT_EQ(log_, (std::vector<std::string>{"a"}));
    EXPECT_FALSE(r.isDone());
    host_->StartRoutine(r);  // resumes after its first wait, at once
    EXPECT_EQ(log_, (std::vector<std::string>{"a", "b"}));
    host_->StopRoutine(r);
    // Starting again skips the rest of the wait only when a frame has passed since that wait
    // began; here the same-frame restart leaves "c" to the coming frame.
    host_->StartRoutine(r);  // stop and start within one frame must not run it twice
    Frame();
    EXPECT_EQ(log_, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(r.isDone());
}

TEST_F(RoutineTest, WaitsForScaledAndRealSeconds) {
    // At half speed, 8 frames of 0.125 s make 1 s of real time but only 0.5 s of scaled time, so
    // the scaled wait needs 16 frames. 0.125 is exact in binary, so the sums reach 1 without
    // rounding.
    Time::SetTimeScale(0.5f);
    host_->StartRoutine(WaitSeconds(log_, 1.0f));
    host_->StartRoutine(WaitReal(log_, 1.0f));
    Frames(7, 0.125);
    EXPECT_TRUE(log_.empty());
    Frame(0.125);  // 1 s real
    EXPECT_EQ(log_, (std::vector<std::string>{"real"}));
    Frames(7, 0.125);
    EXPECT_EQ(log_.size(), 1u);
    Frame(0.125);  // 1 s scaled
    EXPECT_EQ(log_.back(), "scaled");
}

TEST_F(RoutineTest, AwaitsNestedRoutinesAndDoneFlags) {
    auto p = host_->StartRoutine(Parent(log_));
    EXPECT_EQ(log_, (std::vector<std::string>{"parent start", "a"}));
    // The limit of 10 frames makes a nested wait that never ends fail the test and not hang it.
    EXPECT_TRUE(RunUntil([&] { return p.isDone(); }, 10));
    EXPECT_EQ(log_.back(), "parent end");

    log_.clear();
    Flag flag;
    host_->StartRoutine(WaitFlag(flag, log_));
    Frames(3);
    EXPECT_TRUE(log_.empty());
    flag.done = true;
    Frame();
    // An object seen done at the routine step ends the wait; a wait for an object that is done
    // already goes on in the same frame (what a frame's routines do after their step).
    EXPECT_EQ(log_, (std::vector<std::string>{"flag", "shared"}));
}

// Waits for objects that finish while the frame's routines run (requests answered at once, a
// chain of steps) go on in that frame; other waits keep to one step a frame.
TEST_F(RoutineTest, WaitsForObjectsFinishedDuringTheStepGoOnInTheSameFrame) {
    // The log is a parameter and not a capture. A coroutine stores its parameters in its own
    // frame, but captures stay in the closure, which can be gone when the routine resumes.
    auto chain = [](std::vector<std::string>& log) -> Routine {
        for (int i = 0; i < 3; ++i) {
            auto step = std::make_shared<Flag>();
            step->done = true;  // answered at once
            co_await step;
            log.push_back("step " + std::to_string(i));
        }
        co_await NextFrame{};
        log.push_back("next frame");
    };
    host_->StartRoutine(chain(log_));
    // Starting doesn't pass the first wait, although its object is already done. That happens at
    // the next frame's routine step, and then all three steps run through together.
    EXPECT_TRUE(log_.empty());
    Frame();
    EXPECT_EQ(log_, (std::vector<std::string>{"step 0", "step 1", "step 2"}));
    Frame();
    EXPECT_EQ(log_.back(), "next frame");
}

TEST_F(RoutineTest, UntilWaitsForCondition) {
    int counter = 0;
    // The closure is a temporary that dies with this statement, so counter comes in as a
    // parameter. The inner condition refers to that parameter and therefore sees the later change
    // to 3.
    auto r = host_->StartRoutine([](int& c) -> Routine { co_await Until{[&c] { return c >= 3; }}; }(counter));
    Frames(2);
    EXPECT_FALSE(r.isDone());
    counter = 3;
    Frame();
    EXPECT_TRUE(r.isDone());
}

TEST_F(RoutineTest, RoutinesOfDestroyedObjectsEnd) {
    auto r = host_->StartRoutine(Steps(log_));
    // Destruction waits for the end of the frame, so "b" is still logged in it. The routine then
    // counts as done although "c" was never reached.
    Destroy(host_->gameObject());
    Frame();
    EXPECT_TRUE(r.isDone());
    EXPECT_EQ(log_, (std::vector<std::string>{"a", "b"}))
        << "the frame's routines still ran before destruction";
    Frames(2);
    EXPECT_EQ(log_.size(), 2u);
}

TEST_F(RoutineTest, ExceptionEndsTheRoutineWithALogLine) {
    LogCapture capture;
    // The exception is thrown after a wait, so it comes up inside a frame and not in StartRoutine.
    // The name given by Named is what the log line shows.
    auto r = host_->StartRoutine([]() -> Routine {
        co_await NextFrame{};
        throw std::runtime_error("bad step");
    }()
                                             .Named("failing"));
    Frame();
    EXPECT_TRUE(r.isDone());
    EXPECT_TRUE(capture.Contains("Failed to run routine 'failing': bad step", engine::LogLevel::Exception));
}

TEST_F(RoutineTest, InvokeFiresAfterScaledTimeEvenWhenInactive) {
    int fired = 0;
    host_->Invoke([&] { ++fired; }, 0.5f);
    host_->gameObject()->SetActive(false);
    // Four frames reach 0.4 s, short of the 0.5 s delay, and the fifth reaches it. Five more
    // frames show that the call doesn't repeat.
    Frames(4, 0.1);
    EXPECT_EQ(fired, 0);
    Frame(0.1);
    EXPECT_EQ(fired, 1);
    Frames(5, 0.1);
    EXPECT_EQ(fired, 1);
}

TEST_F(RoutineTest, UntilConditionsMayOwnWhatTheyCheck) {
    auto flag = std::make_shared<bool>(false);
    // The pointer is passed by value, so the coroutine frame holds its own share and the condition
    // another.
    auto r = host_->StartRoutine([](std::shared_ptr<bool> f, std::vector<std::string>& out) -> Routine {
        Until owned{[f] { return *f; }};
        co_await std::move(owned);
        out.push_back("owned");
        // The string is owned by this condition alone, so the check reads valid memory only if
        // moving the Until carries its captures along into the wait.
        Until again{[keep = std::make_shared<std::string>("x")] { return !keep->empty(); }};
        co_await std::move(again);
        out.push_back("temporary");
    }(flag, log_));
    Frames(2);
    EXPECT_TRUE(log_.empty());
    *flag = true;
    // More than one frame is allowed because a second condition wait follows the first.
    Frames(3);
    EXPECT_EQ(log_, (std::vector<std::string>{"owned", "temporary"}));
    EXPECT_TRUE(r.isDone());
}
