// The reaction to lost and regained reachability during the downloads, and the code-patch step's
// verification before a patch is loaded.
#include <set>

#include "UpdateFixture.h"

namespace moonport::test {
namespace {

class NetworkLossTest : public UpdateMachineTest {
  protected:
    static constexpr int kFiles = 9;
    static std::string Name(int i) { return "f" + std::to_string(i) + ".bndlpak"; }

    void SetUp() override {
        UpdateMachineTest::SetUp();
        Release v1{1, 1, {}};
        Release v2{2, 1, {}};
        for (int i = 0; i < kFiles; ++i) {
            v1.bundles.push_back({Name(i), Content("old" + std::to_string(i), 4096)});
            v2.bundles.push_back({Name(i), Content("new" + std::to_string(i), 64 * 1024)});
        }
        WriteRelease(package_, v1);
        WriteRelease(cdn_, v2);
    }

    // Frames long enough for the watcher's half-second sample (a frame's time is capped at 1/3 s).
    void SampleReachability() { Frames(2, 0.3); }

    // The later files answer slowly, so that the loss comes while the queue is under way (the
    // queue takes in every file that has ended at each frame).
    void SlowLaterFiles() {
        for (int i = 3; i < kFiles; ++i) {
            server_->Delay(ServerPath(Name(i)), 300, 1);
        }
    }

    // Downloads wait beside the installed files until the whole update has arrived.
    int Arrived() const {
        int n = 0;
        for (int i = 0; i < kFiles; ++i) {
            n += Exists(data_ + Name(i) + ".new") || Exists(data_ + Name(i)) ? 1 : 0;
        }
        return n;
    }
};

TEST_F(NetworkLossTest, LosingReachabilityStopsTheQueueAndRegainingResumesIt) {
    answer_ = [](MessageBox& box) -> std::optional<MessageBox::EventId> {
        if (box.content == "Network lost") {
            return std::nullopt;  // the player does not answer; the network comes back
        }
        return MessageBox::EventId::Ok;
    };
    SlowLaterFiles();
    VersionManager* manager = StartManager();
    ASSERT_TRUE(RunUntil([&] { return Arrived() > 0; }));
    ASSERT_EQ(manager->step_, VersionManager::Step::Downloading);

    reachability_ = 0;
    SampleReachability();
    auto lost = BoxesWith("Network lost");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_TRUE(lost[0].box->visible_);
    EXPECT_EQ(lost[0].okText, "Try again");
    EXPECT_TRUE(manager->_reachabilityChanged);

    // Transfers already under way may end; nothing new starts while the network is gone.
    ASSERT_TRUE(RunUntil([] { return engine::Request::ActiveCount() == 0; }));
    std::set<std::string> requested;
    for (const auto& r : server_->requests()) {
        requested.insert(r.path);
    }
    const int arrivedWhileLost = Arrived();
    Frames(300);  // longer than the queue's stall window
    EXPECT_EQ(server_->requests().size(), requested.size());
    EXPECT_EQ(Arrived(), arrivedWhileLost);
    ASSERT_LT(arrivedWhileLost, kFiles);
    EXPECT_EQ(gameStarts_, 0);

    reachability_ = 2;
    SampleReachability();
    EXPECT_FALSE(lost[0].box->visible_);
    EXPECT_FALSE(manager->_reachabilityChanged);
    ASSERT_TRUE(RunUpdate());

    // Files that had arrived were not fetched again; every file was fetched once.
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(Requests(Name(i)), 1) << Name(i);
        EXPECT_EQ(*InstalledBytes(Name(i)), Content("new" + std::to_string(i), 64 * 1024)) << Name(i);
    }
    EXPECT_EQ(Read(data_ + "ver"), Read(cdn_ + "ver"));
    EXPECT_EQ(InstalledVersion().Get("res"), 2);
}

TEST_F(NetworkLossTest, RetryOnTheNetworkDialogResumesTheDownloads) {
    std::shared_ptr<MessageBox> lostBox;
    answer_ = [&](MessageBox& box) -> std::optional<MessageBox::EventId> {
        if (box.content == "Network lost") {
            lostBox = box.shared_from_this();
            return std::nullopt;
        }
        return MessageBox::EventId::Ok;
    };
    SlowLaterFiles();
    VersionManager* manager = StartManager();
    ASSERT_TRUE(RunUntil([&] { return Arrived() > 0; }));
    reachability_ = 0;
    SampleReachability();
    ASSERT_NE(lostBox, nullptr);

    // Still unreachable as far as the device knows, the player retries and the queue resumes.
    lostBox->HandleEvent(MessageBox::EventId::Ok);
    EXPECT_FALSE(manager->_reachabilityChanged);
    ASSERT_TRUE(RunUpdate());
    EXPECT_EQ(Read(data_ + "ver"), Read(cdn_ + "ver"));
}

// The code-patch step: which patch is fetched or read, and that a patch failing its check is
// deleted and never loaded.
struct PatchCase {
    const char* name;
    std::int32_t baseDll;
    std::int32_t serverDll;
    std::int32_t installedDll;  // the update directory's "dll"; its patch file exists when > 0
    bool passes;                // what the verification answers
    bool fetched;               // the server's patch is downloaded
    bool kept;                  // a patch file remains in the update directory
    std::int32_t recordedDll;   // the update directory's "dll" afterwards
    std::int32_t verifiedAs;    // the version the check was asked about (0: not asked)
};

class PatchStepTest : public UpdateMachineTest, public ::testing::WithParamInterface<PatchCase> {};

TEST_P(PatchStepTest, PatchIsVerifiedBeforeItIsLoaded) {
    const PatchCase& c = GetParam();
    Release v1{1, c.baseDll, {{"a.bndlpak", Content("a1", 100)}}};
    Release v2{2, c.serverDll, {{"a.bndlpak", Content("a2", 120)}}};
    WriteRelease(package_, v1);
    WriteRelease(cdn_, v2);
    const std::string patchName = Versions::DllFilename();
    Write(cdn_ + patchName, Content("server patch", 512));
    if (c.installedDll > 0) {
        WriteText(data_ + "version", "dll=" + std::to_string(c.installedDll) + "\n");
        Write(data_ + patchName, Content("installed patch", 256));
    }

    std::vector<std::pair<std::string, int>> verified;
    std::vector<std::string> applied;
    PatchRuntime::Verify = [&](const std::string& path, int version, std::string& error) {
        verified.emplace_back(path, version);
        if (!c.passes) {
            error = "the signature does not match";
        }
        return c.passes;
    };
    PatchRuntime::Apply = [&](const std::string& path, std::string&) {
        applied.push_back(path);
        return true;
    };

    StartManager();
    {
        LogCapture log;
        ASSERT_TRUE(RunUpdate());
        EXPECT_EQ(log.Contains("Failed to verify the code patch", engine::LogLevel::Error), !c.passes);
    }
    EXPECT_EQ(Requests(patchName), c.fetched ? 1 : 0);
    EXPECT_EQ(Exists(data_ + patchName), c.kept);
    EXPECT_EQ(InstalledVersion().Get("dll"), c.recordedDll);
    if (c.verifiedAs == 0) {
        EXPECT_TRUE(verified.empty());
    } else {
        ASSERT_EQ(verified.size(), 1u);
        // A download is checked where it arrived, beside the installed patch.
        EXPECT_EQ(verified[0].first, data_ + patchName + (c.fetched ? ".new" : ""));
        EXPECT_EQ(verified[0].second, c.verifiedAs);
    }
    EXPECT_FALSE(Exists(data_ + patchName + ".new"));
    // Loaded exactly when it passed.
    EXPECT_EQ(applied, c.passes && c.verifiedAs != 0 ? std::vector<std::string>{data_ + patchName}
                                                     : std::vector<std::string>{});
    if (c.kept && c.fetched) {
        EXPECT_EQ(Read(data_ + patchName), Content("server patch", 512));
    }
    // The resource update goes on either way.
    EXPECT_EQ(InstalledVersion().Get("res"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PatchStepTest,
    ::testing::Values(PatchCase{"DownloadedAndRejected", 1, 2, 0, false, true, false, 0, 2},
                      PatchCase{"DownloadedAndLoaded", 1, 2, 0, true, true, true, 2, 2},
                      PatchCase{"InstalledAndRejected", 1, 3, 3, false, false, false, 1, 3},
                      PatchCase{"InstalledAndLoaded", 1, 3, 3, true, false, true, 3, 3},
                      PatchCase{"PackageIsCurrent", 3, 3, 0, true, false, false, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A newer patch that fails its check (signed with another key) is removed on its own: the
// installed patch stays, this start and the next ones run with it, and "dll" keeps its version.
TEST_F(PatchStepTest, ARejectedDownloadKeepsTheInstalledPatch) {
    WriteRelease(package_, {1, 1, {{"a.bndlpak", Content("a1", 100)}}});
    WriteRelease(cdn_, {2, 3, {{"a.bndlpak", Content("a2", 120)}}});
    const std::string patchName = Versions::DllFilename();
    const engine::Bytes installed = Content("installed patch", 256);
    Write(cdn_ + patchName, Content("patch signed with another key", 512));
    WriteText(data_ + "version", "dll=2\n");
    Write(data_ + patchName, installed);

    std::vector<std::string> applied;
    // Each start is a new process: the runtime is installed again.
    auto installRuntime = [&] {
        PatchRuntime::Verify = [&](const std::string& path, int version, std::string& error) {
            if (Read(path) == installed && version == 2) {
                return true;
            }
            error = "the signature does not match";
            return false;
        };
        PatchRuntime::Apply = [&](const std::string& path, std::string&) {
            applied.push_back(Crc(Read(path)));
            return true;
        };
    };
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        applied.clear();
        LogCapture log;
        if (start == 0) {
            StartManager();
        } else {
            Relaunch();
        }
        installRuntime();
        ASSERT_TRUE(RunUpdate());
        EXPECT_TRUE(log.Contains("Failed to verify the code patch", engine::LogLevel::Error));
        EXPECT_EQ(Requests(patchName), 1);
        EXPECT_EQ(Read(data_ + patchName), installed);
        EXPECT_FALSE(Exists(data_ + patchName + ".new"));
        EXPECT_FALSE(Exists(data_ + patchName + ".new.tmp"));
        EXPECT_EQ(InstalledVersion().Get("dll"), 2);
        EXPECT_EQ(applied, std::vector<std::string>{Crc(installed)});
        EXPECT_EQ(InstalledVersion().Get("res"), 2);
    }
}

class PatchRuntimeTest : public UpdateMachineTest {};

TEST_F(PatchRuntimeTest, WithoutARuntimeEveryPatchIsRejected) {
    WriteRelease(package_, {1, 1, {{"a.bndlpak", Content("a1", 100)}}});
    WriteRelease(cdn_, {1, 2, {{"a.bndlpak", Content("a1", 100)}}});
    Write(cdn_ + Versions::DllFilename(), Content("server patch", 512));
    StartManager();
    LogCapture log;
    ASSERT_TRUE(RunUpdate());
    EXPECT_TRUE(log.Contains("no patch runtime installed", engine::LogLevel::Error));
    EXPECT_FALSE(Exists(data_ + Versions::DllFilename()));
    EXPECT_EQ(InstalledVersion().Get("dll"), 0);
}

// A newer package announced for this package line: the player is told to change packages and
// the application ends whichever button is chosen; nothing is fetched.
class PackageStepTest : public UpdateMachineTest,
                        public ::testing::WithParamInterface<MessageBox::EventId> {};

TEST_P(PackageStepTest, NewerPackageEndsTheApplication) {
    WriteRelease(package_, {1, 1, {{"a.bndlpak", Content("a1", 100)}}});
    WriteRelease(cdn_, {2, 1, {{"a.bndlpak", Content("a2", 100)}}});
    WriteText(package_ + "version", "res=1\ndll=1\napkFlag=2\napk2=5\n");
    WriteText(cdn_ + "version", "res=2\ndll=1\napk2=6\n");
    answer_ = [](MessageBox&) { return GetParam(); };

    StartManager();
    ASSERT_TRUE(RunUntil([this] { return app().quitRequested(); }));
    auto prompt = BoxesWith("请换包更新");
    ASSERT_EQ(prompt.size(), 1u);
    EXPECT_EQ(prompt[0].okText, "确定");
    EXPECT_EQ(prompt[0].noText, "取消");
    Frames(10);
    EXPECT_EQ(Requests("ver"), 0);
    EXPECT_EQ(Requests("a.bndlpak"), 0);
    EXPECT_EQ(gameStarts_, 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, PackageStepTest,
                         ::testing::Values(MessageBox::EventId::Ok, MessageBox::EventId::No),
                         [](const auto& info) {
                             return info.param == MessageBox::EventId::Ok ? "Ok" : "No";
                         });

}  // namespace
}  // namespace moonport::test
