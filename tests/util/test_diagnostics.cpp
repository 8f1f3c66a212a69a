/*
 * Checks the timing log of DebugUtil and the bounded line buffer of LogManager on a simulated
 * clock, so durations come out as exact milliseconds. The DebugUtil tests share static state
 * (start times, default threshold, debug provider), which their fixture resets on both sides of
 * each test. A typical case calls Start, moves the clock with Elapse, then compares the result of
 * Stop with the lines caught by a LogCapture.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "engine/core/Log.h"
#include "support/EngineFixture.h"
#include "util/DebugUtil.h"
#include "util/LogManager.h"
#include "util/ObjectPool.h"

namespace moonport {
namespace {

using test::EngineTest;
using test::LogCapture;

class DebugUtilTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        DebugUtil::startTimes.clear();
        DebugUtil::SetThreshold(30);
        DebugUtil::SetDebugProvider([this] { return debug_; });
    }
    void TearDown() override {
        // The provider lambda captures this fixture, so it has to be dropped before the fixture
        // object goes away.
        DebugUtil::SetDebugProvider(nullptr);
        DebugUtil::startTimes.clear();
        DebugUtil::SetThreshold(30);
        EngineTest::TearDown();
    }
    // Moves the application clock without running a frame, as a step inside one frame would.
    void Elapse(double seconds) { clock_->Advance(seconds); }

    bool debug_ = true;
};

TEST_F(DebugUtilTest, DoesNothingWhenNotInDebug) {
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "provider says no" : "no provider");
        if (installed) {
            debug_ = false;
        } else {
            DebugUtil::SetDebugProvider(nullptr);
        }
        LogCapture log;
        DebugUtil::Start("step");
        EXPECT_TRUE(DebugUtil::startTimes.empty());
        // A full second is far above the 30 ms default, so the silence checked below can't come
        // from a short measurement.
        Elapse(1);
        EXPECT_EQ(DebugUtil::Stop("step", 0, "x"), 0);
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST_F(DebugUtilTest, StopOfUnknownKeyReturnsZeroSilently) {
    LogCapture log;
    DebugUtil::Start("known");
    Elapse(0.5);
    EXPECT_EQ(DebugUtil::Stop("unknown", 0, "x"), 0);
    EXPECT_TRUE(log.lines().empty());
    // A failed Stop leaves other measurements running: "known" still has its start time.
    EXPECT_EQ(DebugUtil::startTimes.count("known"), 1u);
}

TEST_F(DebugUtilTest, WarnsOnlyAboveTheThreshold) {
    struct Case {
        // Passed to SetThreshold, and used by Stop only when the case's own threshold is 0.
        int defaultThreshold;
        double seconds;
        int threshold;
        bool warns;
    };
    const Case cases[] = {
        {30, 0.031, 0, true},                          // default threshold, just over
        {30, 0.030, 0, false},                         // exactly at the threshold
        {30, 0.040, 50, false},                        // explicit threshold wins
        {30, 0.051, 50, true},  {10, 0.011, 0, true},  // SetThreshold changes the default
    };
    Frames(6, 0.25);  // game time 1.5 s, printed at the end of the warning
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s, threshold " << c.threshold);
        DebugUtil::SetThreshold(c.defaultThreshold);
        LogCapture log;
        DebugUtil::Start("NetStream.OnRead");
        Elapse(c.seconds);
        // Adding 0.5 before the cast rounds to the nearest millisecond, so a product such as
        // 30.9999 still gives 31 instead of 30.
        const auto expected = static_cast<std::int64_t>(c.seconds * 1000 + 0.5);
        // Stop returns the elapsed time whether or not it warns. The trailing space in "len=12 "
        // is what separates it from the game time in the expected text.
        EXPECT_EQ(DebugUtil::Stop("NetStream.OnRead", c.threshold, "len=12 "), expected);
        if (c.warns) {
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0].level, engine::LogLevel::Warning);
            EXPECT_EQ(log.lines()[0].text,
                      "NetStream.OnRead耗时:" + std::to_string(expected) + "毫秒。len=12 1.5");
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
        // Stop removes the entry even when it stays below the threshold.
        EXPECT_TRUE(DebugUtil::startTimes.empty());
    }
}

TEST_F(DebugUtilTest, RestartMeasuresFromTheLastStartAndPooledWatchesStartAtZero) {
    DebugUtil::Start("load");
    Elapse(0.2);
    DebugUtil::Start("load");
    Elapse(0.012);
    // 12 and not 212, because the second Start discards the first 200 ms. The threshold of 1000
    // keeps these calls from warning.
    EXPECT_EQ(DebugUtil::Stop("load", 1000, ""), 12);

    // The finished "load" watch is back in the pool, so at least one is idle. Later counts are
    // relative to this number, since the pool may hold more.
    const auto idle = ObjectPool::IdleCount(typeid(Stopwatch));
    ASSERT_GE(idle, 1u);
    DebugUtil::Start("again");
    EXPECT_EQ(ObjectPool::IdleCount(typeid(Stopwatch)), idle - 1);
    Elapse(0.005);
    // A reused watch that kept its old reading would give more than 5.
    EXPECT_EQ(DebugUtil::Stop("again", 1000, ""), 5);
    EXPECT_EQ(ObjectPool::IdleCount(typeid(Stopwatch)), idle);
}

class LogManagerTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The manager is a singleton, so lines logged by an earlier test would otherwise count
        // towards the hundred.
        LogManager::getInstance().list.clear();
    }
    void TearDown() override {
        LogManager::getInstance().list.clear();
        EngineTest::TearDown();
    }
};

TEST_F(LogManagerTest, KeepsTheLastHundredTimeStampedLines) {
    auto& lm = LogManager::getInstance();
    Frames(6, 0.25);  // 1.5 s since start
    for (int i = 1; i <= 101; ++i) {
        lm.showLog("line " + std::to_string(i));
    }
    ASSERT_EQ(lm.list.size(), 100u);
    EXPECT_EQ(lm.list.front(), "line 2 Time: 1.5");
    EXPECT_EQ(lm.list.back(), "line 101 Time: 1.5");
}

}  // namespace
}  // namespace moonport
