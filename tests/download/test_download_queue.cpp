// The download queue: downloads in flight, restarts, the stall check, jumping the queue, sizes.
#include <gtest/gtest.h>

#include <algorithm>

#include "download/DownloadDefaults.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Time.h"

#include "DownloadFixture.h"

namespace moonport::test {
namespace {

namespace fs = std::filesystem;

bool HasStarted(const Download& download) {
    return download.running() || download.finished();
}

TEST_F(DownloadTest, QueueKeepsThreeInFlightInOrderAndFinishesManyFiles) {
    auto* queue = MakeQueue();
    constexpr int kFiles = 24;
    queue->checkTime = 1e9f;  // no stall restart on a slow machine
    for (int i = 0; i < kFiles; ++i) {
        std::string name = "f" + std::to_string(i) + ".bndlpak";
        Publish(name, 4000 + 3000 * static_cast<std::size_t>(i));
        Add(queue, name);
    }
    int finished = 0;
    queue->onFinished = [&] { ++finished; };
    queue->StartDownload();
    Frame();
    // The first frame starts 0, 1 and 2 (and, as each ends within the frame, the next ones).
    ASSERT_LE(queue->progressing().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(HasStarted(*queue->downloads()[static_cast<std::size_t>(i)])) << i;
    }

    std::size_t mostInFlight = 0;
    bool inOrder = true;
    ASSERT_TRUE(RunUntil(
        [&] {
            const auto& all = queue->downloads();
            mostInFlight = std::max<std::size_t>(
                mostInFlight,
                std::count_if(all.begin(), all.end(), [](const auto& d) { return d->running(); }));
            // Started downloads always form a prefix of the list.
            auto firstWaiting =
                std::find_if(all.begin(), all.end(), [](const auto& d) { return !HasStarted(*d); });
            inOrder = inOrder &&
                      std::none_of(firstWaiting, all.end(), [](const auto& d) { return HasStarted(*d); });
            return !queue->isRunning();
        },
        kIoFrames));

    // Never more than three; between frames some may just have ended.
    EXPECT_LE(mostInFlight, 3u);
    EXPECT_GT(mostInFlight, 0u);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(finished, 1);
    for (int i = 0; i < kFiles; ++i) {
        std::string name = "f" + std::to_string(i) + ".bndlpak";
        EXPECT_TRUE(Installed(name)) << name;
        EXPECT_EQ(server_->requests(name).size(), 1u) << name;
        EXPECT_EQ(queue->downloads()[static_cast<std::size_t>(i)]->id, i);
    }
    EXPECT_EQ(queue->GetDownloadSize(), queue->size);
}

// Two transfers hang while the rest finish; a restart replaces them by clones and starts
// nothing twice and skips nothing.
TEST_F(DownloadTest, RestartRequeuesClonesOfTheTransfersInFlight) {
    auto* queue = MakeQueue();
    for (int i = 0; i < 10; ++i) {
        std::string name = "r" + std::to_string(i);
        Publish(name, 2000);
        Add(queue, name);
    }
    queue->checkTime = 1e9f;  // only the restart below
    server_->Delay("r5", 60000, 1);
    server_->Delay("r6", 60000, 1);
    int finished = 0;
    queue->onFinished = [&] { ++finished; };
    queue->StartDownload();
    auto ended = [&] {
        return std::count_if(queue->downloads().begin(), queue->downloads().end(),
                             [](const auto& d) { return d->finished(); });
    };
    // Both hung requests must have reached the server (they travel on two connections, in either
    // order), or a clone's request could take the delay meant for the first.
    ASSERT_TRUE(RunUntil(
        [&] {
            return ended() == 8 && server_->requests("r5").size() == 1 && server_->requests("r6").size() == 1;
        },
        kIoFrames));
    auto hung5 = queue->downloads()[5];
    auto hung6 = queue->downloads()[6];

    queue->Stop();
    queue->Restart();
    EXPECT_EQ(queue->restartNum, 2);
    EXPECT_NE(queue->downloads()[5], hung5);
    EXPECT_NE(queue->downloads()[6], hung6);
    EXPECT_EQ(queue->downloads()[5]->id, 5);
    ASSERT_TRUE(RunQueue(queue));

    EXPECT_EQ(finished, 1);
    for (int i = 0; i < 10; ++i) {
        std::string name = "r" + std::to_string(i);
        EXPECT_TRUE(Installed(name)) << name;
        EXPECT_EQ(server_->requests(name).size(), i == 5 || i == 6 ? 2u : 1u) << name;
    }
}

// Transfers go on while the queue is stopped; what they finish is not started again and what
// they queued is not started twice, across two stop-and-restart cycles.
TEST_F(DownloadTest, StopAndRestartNeitherRepeatsNorSkips) {
    // One pass per frame: what ends in the first frame does not start its successor in it.
    engine::BuildSettings::Set(std::string(download_defaults::kFrameBudgetSetting), "0");
    auto* queue = MakeQueue();
    queue->checkTime = 1e9f;  // only the restarts below
    for (int i = 0; i < 6; ++i) {
        std::string name = "s" + std::to_string(i);
        const auto& content = Publish(name, 3000);
        if (i == 4) {
            WriteFile(TempPath(name), content);  // complete from an earlier run: no request
        }
        Add(queue, name);
    }
    server_->Delay("s3", 60000, 1);
    int finished = 0;
    queue->onFinished = [&] { ++finished; };
    queue->StartDownload();
    Frame();
    queue->Stop();
    const auto& all = queue->downloads();
    ASSERT_TRUE(
        RunUntil([&] { return all[0]->finished() && all[1]->finished() && all[2]->finished(); }, kIoFrames));
    queue->Restart();
    ASSERT_TRUE(RunUntil(
        [&] { return all[4]->finished() && all[5]->finished() && server_->requests("s3").size() == 1; },
        kIoFrames));
    queue->Stop();
    queue->Restart();
    ASSERT_TRUE(RunQueue(queue));

    EXPECT_EQ(finished, 1);
    for (int i = 0; i < 6; ++i) {
        std::string name = "s" + std::to_string(i);
        EXPECT_TRUE(Installed(name)) << name;
        EXPECT_EQ(server_->requests(name).size(), i == 3 ? 2u : i == 4 ? 0u : 1u) << name;
    }
}

// Nothing arrives: after checkTime seconds the transfer is restarted and opens the stall window.
// The window is time, not frames: frames at any rate restart it after the same time.
TEST_F(DownloadTest, StallCheckRestartsAStalledTransfer) {
    Publish("slow", 5000);
    server_->Delay("slow", 60000, 1);
    auto* queue = MakeQueue();
    Add(queue, "slow");
    queue->StartDownload();
    // The delayed answer must be the first transfer's, not its clone's (frames that take no
    // time meanwhile).
    ASSERT_TRUE(RunUntil([&] { return server_->requests("slow").size() == 1; }, kIoFrames, 0.0));
    const double step = queue->checkTime / 600.0;  // ten times the frames of the same time at 60 fps
    Frames(590, step);
    auto stalled = queue->downloads()[0];
    EXPECT_EQ(queue->restartNum, 0);
    EXPECT_EQ(queue->progressing().front(), stalled);
    EXPECT_NEAR(queue->nowCheckTime, 590 * step, 1e-3);

    Frame(20 * step);
    EXPECT_EQ(queue->restartNum, 1);
    EXPECT_NE(queue->downloads()[0], stalled);
    EXPECT_FALSE(stalled->running());
    EXPECT_TRUE(queue->isRecover);
    EXPECT_EQ(queue->recoverNum, 9);
    // This test is about the first restart only.
    queue->checkTime = 1e9f;
    ASSERT_TRUE(RunQueue(queue));
    EXPECT_EQ(queue->downloads()[0]->error, "");
    EXPECT_TRUE(Installed("slow"));
    EXPECT_EQ(server_->requests("slow").size(), 2u);
}

// One fast sample resets the count, so the restart comes checkTime seconds after that sample.
TEST_F(DownloadTest, FastSamplePostponesTheStallRestart) {
    Publish("slow", 5000);
    Publish("big", 512 * 1024);
    server_->Delay("slow", 60000, 1);
    auto* queue = MakeQueue();
    Add(queue, "slow");
    Add(queue, "big");
    int samples = 0;
    int fastSamples = 0;
    queue->onUpdate = [&](std::int64_t, std::int64_t, float speed) {
        ++samples;
        fastSamples += speed > static_cast<float>(queue->limitSpeed) ? 1 : 0;
    };
    queue->StartDownload();
    const double startTime = engine::Time::realtimeSinceStartup();
    ASSERT_TRUE(RunUntil([&] { return queue->downloads()[1]->finished(); }, kIoFrames));
    int samplesSoFar = samples;
    ASSERT_TRUE(RunUntil([&] { return samples > samplesSoFar; }, kIoFrames));  // a slow one after
    ASSERT_GT(fastSamples, 0);
    ASSERT_EQ(queue->restartNum, 0);
    const double secondsRun = engine::Time::realtimeSinceStartup() - startTime;
    ASSERT_LT(queue->nowCheckTime, secondsRun - 0.1);  // the count was reset on the way

    const double left = queue->checkTime - queue->nowCheckTime;
    Frame(left - 0.05);
    EXPECT_EQ(queue->restartNum, 0);
    EXPECT_EQ(server_->requests("slow").size(), 1u);
    Frame(0.1);
    EXPECT_EQ(queue->restartNum, 1);
    queue->checkTime = 1e9f;
    ASSERT_TRUE(RunQueue(queue));
    EXPECT_TRUE(Installed("slow"));
}

// A transfer that stalls at every attempt counts each stall restart as a failed attempt and is
// given up after the fifth (its bytes so far kept), so a trickling server cannot hold the queue.
TEST_F(DownloadTest, StallRestartsCountTowardGivingUp) {
    Publish("trickle", 5000);
    server_->StallAfter("trickle", 100);
    auto* queue = MakeQueue();
    queue->checkTime = 0.08f;
    Add(queue, "trickle");
    int finished = 0;
    queue->onFinished = [&] { ++finished; };
    LogCapture log;
    queue->StartDownload();
    for (std::size_t attempt = 1; attempt <= 5; ++attempt) {
        // Each attempt reaches the server (frames that take no time), then stalls past the window.
        ASSERT_TRUE(RunUntil([&] { return server_->requests("trickle").size() == attempt; }, kIoFrames, 0.0));
        Frame(0.1);
    }
    ASSERT_TRUE(RunUntil([&] { return finished > 0; }, 200));
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(queue->isRunning());
    EXPECT_EQ(server_->requests("trickle").size(), 5u);
    EXPECT_EQ(queue->downloads()[0]->error, "the transfer stalled");
    EXPECT_FALSE(fs::exists(SavePath("trickle")));
    EXPECT_TRUE(log.Contains("[Download] Failed to download", engine::LogLevel::Error));
    Frames(20);
    EXPECT_EQ(server_->requests("trickle").size(), 5u);
}

// Restarts inside a window count down; a window older than its length is reset.
TEST_F(DownloadTest, StallWindowCountsRestartsAndExpires) {
    // Enough attempts that the stalls are not given up while the window is watched.
    engine::BuildSettings::Set("download.retries", "1000");
    Publish("never", 1000);
    server_->Delay("never", 60000);
    auto* queue = MakeQueue();
    queue->checkTime = 0.08f;  // the fifth frame of 1/60 s
    Add(queue, "never");
    queue->StartDownload();
    Frames(4);
    EXPECT_EQ(queue->restartNum, 0);
    Frame();
    EXPECT_TRUE(queue->isRecover);
    EXPECT_EQ(queue->recoverNum, 9);
    Frames(5 * 10);
    EXPECT_EQ(queue->recoverNum, 0);
    EXPECT_TRUE(queue->isRecover);

    LogCapture log(false);
    queue->checkTime = 1e9f;  // only the window's age below
    Frame(21.0);
    EXPECT_TRUE(log.Contains("..........isrecover....4"));
    EXPECT_TRUE(log.Contains("recoverNum0"));
    EXPECT_FALSE(queue->isRecover);
    EXPECT_EQ(queue->recoverNum, 10);
    queue->Clear();
}

TEST_F(DownloadTest, AdvanceDownloadMovesWaitingFilesInCallOrder) {
    auto* queue = MakeQueue();
    for (int i = 0; i < 6; ++i) {
        std::string name = "f" + std::to_string(i);
        Publish(name, 1500);
        Add(queue, name);
    }
    auto names = [&] {
        std::string out;
        for (const auto& d : queue->downloads()) {
            out += d->name + " ";
        }
        return out;
    };
    queue->StartDownload();  // f0, f1 and f2 are taken for the first frame
    queue->AdvanceDownload("f1");
    queue->AdvanceDownload("missing");
    EXPECT_EQ(names(), "f0 f1 f2 f3 f4 f5 ");
    queue->AdvanceDownload("f5");
    queue->AdvanceDownload("f4");
    EXPECT_EQ(names(), "f0 f1 f2 f5 f4 f3 ");

    ASSERT_TRUE(RunQueue(queue));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(queue->downloads()[static_cast<std::size_t>(i)]->id, i);
        EXPECT_TRUE(Installed("f" + std::to_string(i)));
    }
}

TEST_F(DownloadTest, SizeCountsOnlyWhatIsStillToFetch) {
    const auto& content = Publish("part", 1000);
    WriteFile(TempPath("part"), engine::ByteView(content).first(400));
    auto* queue = MakeQueue();
    Add(queue, "part");
    EXPECT_EQ(queue->size, 600);
    EXPECT_EQ(queue->GetDownloadSize(), 0);
    queue->StartDownload();
    ASSERT_TRUE(RunQueue(queue));
    EXPECT_EQ(queue->GetDownloadSize(), 600);
    EXPECT_TRUE(Installed("part"));

    queue->Clear();
    EXPECT_EQ(queue->size, 0);
    EXPECT_TRUE(queue->downloads().empty());
}

// The owner may clear the queue and destroy its object from inside its completion callback.
TEST_F(DownloadTest, OwnerMayClearAndDestroyTheQueueWhenItFinishes) {
    Publish("a", 3000);
    Publish("b", 3000);
    auto* queue = MakeQueue(Downloader::kDllObjectName);
    Add(queue, "a");
    Add(queue, "b");
    engine::Handle<Downloader> handle(queue);
    bool finished = false;
    queue->onFinished = [&] {
        finished = true;
        queue->Clear();
        engine::DestroyImmediate(queue->gameObject());
    };
    queue->StartDownload();
    ASSERT_TRUE(RunUntil([&] { return finished; }, kIoFrames));
    EXPECT_FALSE(handle.alive());
    Frames(3);
    EXPECT_TRUE(Installed("a"));
    EXPECT_TRUE(Installed("b"));
}

TEST_F(DownloadTest, ClearCancelsTransfersWithoutReportingAndKeepsTheirFiles) {
    Publish("hang", 1000);
    server_->Delay("hang", 60000);
    auto* queue = MakeQueue();
    Add(queue, "hang");
    int finished = 0;
    queue->onFinished = [&] { ++finished; };
    queue->StartDownload();
    Frame();
    auto download = queue->downloads()[0];
    ASSERT_TRUE(download->running());
    queue->Clear();
    Frames(3);
    EXPECT_FALSE(download->running());
    EXPECT_FALSE(queue->isRunning());
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(fs::exists(TempPath("hang")));
}

TEST(DownloaderTexts, DisplaySizeAndSpeed) {
    struct Case {
        std::int64_t bytes;
        const char* size;
        float speed;
        const char* speedText;
    };
    const Case cases[] = {
        {512, "512.00B", 512.0f, "512.00B/s"},
        {1536, "1.00KB", 1536.0f, "1.50KB/s"},
        {1048575, "1023.00KB", 2048.0f, "2.00KB/s"},
        {1048576, "1.00MB", 1048576.0f, "1.00MB/s"},
        {5 * 1048576 + 524288, "5.50MB", 3.5f * 1048576.0f, "3.50MB/s"},
        {0, "0.00B", 0.0f, "0.00B/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Downloader::GetDisplaySize(c.bytes), c.size) << c.bytes;
        EXPECT_EQ(Downloader::GetDisplaySpeed(c.speed), c.speedText) << c.speed;
    }
}

}  // namespace
}  // namespace moonport::test
