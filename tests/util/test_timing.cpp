/*
 * Checks when delayed and time-driven components act, by stepping the engine in quarter-second
 * frames and looking just before and just after the expected moment. Components added at time 0
 * start in the first frame, so their waits count from 0.25 s. Script notifications go to a
 * recorder that the fixture installs as script host, and RunTo moves each test to an absolute time
 * on the fixture's clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/GameObject.h"
#include "engine/core/ScriptHost.h"
#include "engine/core/Time.h"
#include "support/EngineFixture.h"
#include "support/NotificationRecorder.h"
#include "util/TimingHelpers.h"

namespace moonport {
namespace {

using engine::GameObject;
using engine::ScriptArgs;
using test::EngineTest;

// Frames of a quarter second: exact in binary, so "after N seconds" lands on a known frame.
constexpr double kStep = 0.25;

class TimingHelpersTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The recorder is a member and outlives a repeated SetUp within one test, so earlier
        // notifications must be cleared here.
        host_.notifications.clear();
        engine::ScriptHost::Install(&host_);
    }
    void TearDown() override {
        // The host is installed as a raw pointer to a member, so it is removed before the fixture
        // is destroyed.
        engine::ScriptHost::Install(nullptr);
        EngineTest::TearDown();
    }
    // Runs frames of kStep until `seconds` of real time have passed since the fixture started.
    void RunTo(double seconds) {
        // The small tolerance stops rounding in the summed clock from adding an extra frame. A
        // target that has already been reached runs no frame at all.
        while (engine::Time::realtimeSinceStartup() + 1e-9 < seconds) {
            Frame(kStep);
        }
    }

    test::NotificationRecorder host_;
};

TEST_F(TimingHelpersTest, DelayHidesTheObjectTreeAndShowsItAfterDelayTime) {
    GameObject* root = GameObject::Create("Reward");
    GameObject* child = GameObject::Create("Icon", root);
    root->AddComponent<Delay>()->delayTime = 1;

    RunTo(kStep);  // started in this frame, at 0.25 s
    EXPECT_FALSE(root->activeSelf());
    // Checking activeSelf on the child shows that it is switched off itself, not merely hidden
    // through its parent.
    EXPECT_FALSE(child->activeSelf());
    RunTo(1.0);
    EXPECT_FALSE(root->activeInHierarchy());
    // Start at 0.25 s plus a delayTime of 1 s gives 1.25 s; the frame at 1.0 s was still too
    // early.
    RunTo(1.25);
    EXPECT_TRUE(root->activeSelf());
    EXPECT_TRUE(child->activeSelf());
    EXPECT_TRUE(child->activeInHierarchy());
}

TEST_F(TimingHelpersTest, DelayedDestroyControllerDestroysAfterItsDelay) {
    GameObject* object = GameObject::Create("Hit");
    // The handle can be asked whether the component still exists after its destruction, when a
    // plain pointer would dangle.
    engine::Handle<DelayedDestroyController> handle(object->AddComponent<DelayedDestroyController>());
    RunTo(kStep + 2.25);
    EXPECT_TRUE(handle.alive());
    RunTo(kStep + 2.5);
    EXPECT_FALSE(handle.alive());
    EXPECT_EQ(GameObject::Find("Hit"), nullptr);
}

TEST_F(TimingHelpersTest, FighterPauseCallsContinueOnceAfterTheLastPause) {
    auto* pause = GameObject::Create("Fighter")->AddComponent<FighterPause>();
    std::vector<double> calls;
    pause->Continue = [&calls] { calls.push_back(engine::Time::time()); };
    Frame(kStep);

    pause->Pause(1);  // at 0.25
    RunTo(0.75);
    pause->Pause(1);  // at 0.75: the first wait would have ended at 1.25
    RunTo(1.5);
    // At 1.5 s the first wait would be over, so an empty list proves that the second Pause
    // replaced it.
    EXPECT_TRUE(calls.empty());
    // Running well past 1.75 s (0.75 + 1) also catches a second call that comes late.
    RunTo(3);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(calls[0], 1.75);
}

TEST_F(TimingHelpersTest, FighterPauseStopPreventsContinue) {
    auto* pause = GameObject::Create("Fighter")->AddComponent<FighterPause>();
    int calls = 0;
    pause->Continue = [&calls] { ++calls; };
    Frame(kStep);
    pause->Pause(0.5f);
    Frame(kStep);
    // The pause began at 0.25 s and was due at 0.75 s; Stop comes at 0.5 s, while it is still
    // waiting.
    pause->Stop();
    RunTo(2);
    EXPECT_EQ(calls, 0);

    pause->Pause(0.5f);  // a stopped pause can be started again
    // Restarted at 2 s, the half-second pause ends at 2.5 s, inside this run.
    RunTo(3);
    EXPECT_EQ(calls, 1);
}

TEST_F(TimingHelpersTest, CallEndSignalsOnceAfterItsTimeInRealSeconds) {
    struct Case {
        float timeScale;
        bool isHeji;
        // At half speed, 1 s of game time takes 1 / 0.5 = 2 s of real time. A scale of 0 can't be
        // converted this way, so the value stays 1.
        float expectedTime;  // the component's `time` after it started
        double lastQuietAt;  // real seconds of the last frame without the signal
        const char* notification;
    };
    const Case cases[] = {
        {0.5f, false, 2, 2.0, "FIGHT_SkillCall"},     // 1 s of game time at half speed
        {0.0f, false, 1, 1.0, "FIGHT_SkillCall"},     // paused game: time kept as is
        {1.0f, true, 1, 1.0, "FIGHT_SkillCallHeji"},  // combined skill keeps its object
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.timeScale << (c.isHeji ? " heji" : ""));
        // Each case needs a clock that starts at 0, because RunTo takes absolute times. The test
        // framework has already called SetUp once, so the teardown comes first, and the last case
        // is torn down by the framework.
        TearDown();
        SetUp();
        engine::Time::SetTimeScale(c.timeScale);
        GameObject* object = GameObject::Create("SkillCall");
        auto* end = object->AddComponent<CallEnd>();
        end->isHeji = c.isHeji;

        RunTo(c.lastQuietAt);
        EXPECT_FLOAT_EQ(end->time, c.expectedTime);
        EXPECT_TRUE(host_.notifications.empty());
        // One more frame reaches the end: 2.25 s for the half-speed case (0.25 + 2), 1.25 s for
        // the others.
        Frame(kStep);
        ASSERT_EQ(host_.notifications.size(), 1u);
        EXPECT_EQ(host_.notifications[0], (ScriptArgs{std::string(c.notification), false}));
        EXPECT_FALSE(end->enabled());
        EXPECT_EQ(object->activeSelf(), c.isHeji);

        // Reactivating the object must not rearm the component, which stays disabled. Eight frames
        // are 2 s, as long as the longest wait in the table.
        object->SetActive(true);
        Frames(8, kStep);
        EXPECT_EQ(host_.notifications.size(), 1u);
    }
}

TEST_F(TimingHelpersTest, CallEndWithoutScriptHostStillEnds) {
    engine::ScriptHost::Install(nullptr);
    GameObject* object = GameObject::Create("SkillCall");
    object->AddComponent<CallEnd>();
    // Start at 0.25 s plus the default 1 s. With no host to notify, the object must still be
    // deactivated.
    RunTo(1.25);
    EXPECT_FALSE(object->activeSelf());
}

TEST_F(TimingHelpersTest, RotateTransformSpinsBySpeedTimesScaledFrameTime) {
    for (float scale : {1.0f, 0.5f}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        TearDown();
        SetUp();
        engine::Time::SetTimeScale(scale);
        auto* spin = GameObject::Create("Flare")->AddComponent<RotateTransform>();
        spin->Speed = {0, 20, 0};
        Frames(4, kStep);  // 1 s of real time
        auto euler = spin->transform().localEulerAngles();
        // Speed is in degrees per second of game time: 1 s of real time turns the object by 20
        // degrees at scale 1 and by 10 at scale 0.5. The tolerance absorbs float error from
        // reading the angles back.
        EXPECT_NEAR(euler.y, 20 * scale, 1e-3);
        EXPECT_NEAR(euler.x, 0, 1e-3);
        EXPECT_NEAR(euler.z, 0, 1e-3);
    }
}

}  // namespace
}  // namespace moonport
