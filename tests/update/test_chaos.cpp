// Seeded rounds of everything at once: dropped connections, flipped bytes, 500s, answers far
// longer than their files and stalls on every file of the server, kills at random frames and a
// storage that fills up. Every run ends either in
// the game (at the server's version, or at the installed one, true to its bytes) or in a dialog,
// and the next start with a sound server always reaches the server's version.
#include <algorithm>
#include <random>

#include "UpdateFixture.h"
#include "engine/loop/FrameLoop.h"

namespace moonport::test {
namespace {

Release Version1() {
    return {1,
            1,
            {{"ui/a.bndlpak", Content("a1", 40000)},
             {"ui/b.bndlpak", Content("b1", 30000)},
             {"c.bndlpak", Content("c1", 800)}}};
}

Release Version2() {
    return {2,
            1,
            {{"ui/a.bndlpak", Content("a2", 50000)},
             {"ui/b.bndlpak", Content("b1", 30000)},
             {"c.bndlpak", Content("c2", 900), UpdateType::update},
             {"d.bndlpak", Content("d2", 70000)},
             {"e.bndlpak", Content("e2", 5000)}}};
}

class ChaosTest : public ReleaseUpdateTest {
  protected:
    void SetUp() override {
        ReleaseUpdateTest::SetUp();
        InstallReleases(Version1(), Version2());
    }

    VersionManager* Launch() {
        engine::Request::Shutdown();
        MessageBox::Dispose();
        engine::FrameLoop::Reset();
        ResetProcessState();
        StoreHooks::Get().storageFull = [this](const std::string& path) {
            return full_ && path.starts_with(data_);
        };
        gameStarts_ = 0;
        boxes_.clear();
        return StartManager();
    }

    // The installation at any moment: true to its bytes, or marked as an install under way that
    // the next start brings in line.
    void ExpectSoundOrMarked() {
        if (!Exists(data_ + "install.pending")) {
            ExpectListTrueToBytes();
        }
    }

    bool full_ = false;
};

TEST_P(ChaosTest, EveryRunEndsInTheGameOrADialogAndTheNextStartConverges) {
    // Stalls are judged by the download queue after a few frames here.
    engine::BuildSettings::Set("download.check_frames", "20");
    std::mt19937 rng(GetParam() ? 20261224u : 7u);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const std::vector<std::string> files = {"version",   "ver",       "ui/a.bndlpak", "c.bndlpak",
                                            "d.bndlpak", "e.bndlpak", "res"};
    const std::vector<std::int64_t> sizes = {20, 150, 50000, 900, 70000, 5000, 80000};
    int reached = 0;
    int dialogs = 0;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove_all(data_);
        std::filesystem::create_directories(data_);
        server_->ClearFaults();
        for (std::size_t f = 0; f < files.size(); ++f) {
            const std::string path = ServerPath(files[f]);
            if (chance(0.3)) {
                server_->FailWith(path, 500, pick(1, 3));
            }
            if (chance(0.4)) {
                server_->CloseAfter(path, pick(0, static_cast<int>(sizes[f])), pick(1, 3));
            }
            if (chance(0.3)) {
                server_->FlipByte(path, pick(0, static_cast<int>(sizes[f]) - 1), pick(1, 2));
            }
            // A hostile server: far more bytes than the file, or a transfer that stalls.
            if (chance(0.15)) {
                server_->SendExtra(path, 1 << 20, chance(0.5), pick(1, 2));
            }
            if (f >= 2 && chance(0.1)) {
                server_->StallAfter(path, pick(0, static_cast<int>(sizes[f]) - 1), 1);
            }
        }
        full_ = false;
        const int fullAt = chance(0.3) ? pick(1, 80) : -1;
        // The player retries every dialog, freeing storage first when it was full.
        answer_ = [this](MessageBox&) -> std::optional<MessageBox::EventId> {
            full_ = false;
            return MessageBox::EventId::Ok;
        };
        LogCapture log;
        // Up to two kills at random frames, each followed by a new start on the same data.
        const int kills = pick(0, 2);
        for (int k = 0; k < kills; ++k) {
            Launch();
            for (int frame = pick(1, 60); frame > 0; --frame) {
                if (frame == fullAt) {
                    full_ = true;
                }
                RunUntil([] { return true; }, 1);
                Frame();
            }
            ExpectSoundOrMarked();
        }
        Launch();
        int frame = 0;
        const bool ended = RunUntil(
            [&] {
                if (++frame == fullAt) {
                    full_ = true;
                }
                return gameStarts_ > 0 && manager_->monitor() == nullptr;
            },
            20000);
        if (!ended) {
            for (const auto& l : log.lines()) {
                if (l.level >= engine::LogLevel::Warning) {
                    std::cerr << "LOG " << l.text.substr(0, 300) << "\n";
                }
            }
            for (const auto& b : boxes_) {
                std::cerr << "BOX " << b.content << "\n";
            }
            std::cerr << "STEP " << static_cast<int>(manager_->step_) << " queue "
                      << (manager_->downloader() ? manager_->downloader()->isRunning() : false) << " kills "
                      << kills << " fullAt " << fullAt << " full " << full_ << "\n";
        }
        ASSERT_TRUE(ended) << "neither the game nor a dialog waiting for the player";
        ExpectListTrueToBytes();
        if (InstalledVersion().Get("res") == 2) {
            ExpectServerRecordsInstalled(2);
            ++reached;
        }
        dialogs += static_cast<int>(std::count_if(boxes_.begin(), boxes_.end(), [](const Shown& b) {
            return b.content.rfind("Download ", 0) != 0;
        }));

        // A sound server: the next start reaches the server's version.
        server_->ClearFaults();
        full_ = false;
        Launch();
        ASSERT_TRUE(RunUpdate());
        ExpectServerRecordsInstalled(2);
    }
    // The faults are harsh enough that some runs need the next start and some show dialogs.
    EXPECT_LT(reached, kRounds);
    EXPECT_GT(dialogs, 0);
}

INSTANTIATE_TEST_SUITE_P(Disk, ChaosTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "VirtualDisk" : "LooseFiles"; });

}  // namespace
}  // namespace moonport::test
