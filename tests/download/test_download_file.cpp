// One download at a time through a queue of one: resume, verification, retries, the code patch.
#include <gtest/gtest.h>

#include "DownloadFixture.h"

namespace moonport::test {
namespace {

namespace fs = std::filesystem;
using Ranges_t = std::vector<std::string>;

TEST_F(DownloadTest, CleanDownloadIsVerifiedAndMovedIntoPlace) {
    Publish("a.bndlpak", 200000);
    std::vector<std::string> arrived;
    DownloadHooks::fileDownloaded = [&](const std::string& name) { arrived.push_back(name); };
    auto* queue = MakeQueue();
    Add(queue, "a.bndlpak");
    int finished = 0;
    queue->onFinished = [&] { ++finished; };
    queue->StartDownload();
    ASSERT_TRUE(RunQueue(queue));

    const auto& download = *queue->downloads()[0];
    EXPECT_EQ(download.error, "");
    EXPECT_TRUE(Installed("a.bndlpak"));
    EXPECT_FALSE(fs::exists(TempPath("a.bndlpak")));
    EXPECT_EQ(Ranges("a.bndlpak"), Ranges_t{"bytes=0-"});
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(arrived, std::vector<std::string>{"a.bndlpak"});
    EXPECT_FLOAT_EQ(download.GetProgress(), 1.0f);
}

TEST_F(DownloadTest, DroppedConnectionsResumeWithRange) {
    Publish("big.bndlpak", 100000);
    server_->CloseAfter("big.bndlpak", 30000, 2);
    auto* queue = MakeQueue();
    Add(queue, "big.bndlpak");
    queue->StartDownload();
    ASSERT_TRUE(RunQueue(queue));

    EXPECT_EQ(queue->downloads()[0]->error, "");
    EXPECT_EQ(queue->downloads()[0]->retryTime, 2);
    EXPECT_TRUE(Installed("big.bndlpak"));
    EXPECT_EQ(Ranges("big.bndlpak"), (Ranges_t{"bytes=0-", "bytes=30000-", "bytes=60000-"}));
}

TEST_F(DownloadTest, AServerThatIgnoresRangeStartsTheFileAgain) {
    Publish("big.bndlpak", 100000);
    server_->CloseAfter("big.bndlpak", 30000, 1);
    server_->IgnoreRange("big.bndlpak");
    auto* queue = MakeQueue();
    Add(queue, "big.bndlpak");
    queue->StartDownload();
    moonport::test::LogCapture log;
    ASSERT_TRUE(RunQueue(queue));

    EXPECT_EQ(queue->downloads()[0]->error, "");
    EXPECT_TRUE(Installed("big.bndlpak"))
        << "the whole body replaced the partial file instead of following it";
    EXPECT_TRUE(log.Contains("ignored the range request"));
}

TEST_F(DownloadTest, FlippedByteFailsTheCrcAndTheNextAttemptStartsFromZero) {
    Publish("f.bndlpak", 50000);
    server_->FlipByte("f.bndlpak", 40000, 1);
    auto* queue = MakeQueue();
    Add(queue, "f.bndlpak");
    queue->StartDownload();
    ASSERT_TRUE(RunQueue(queue));

    EXPECT_EQ(queue->downloads()[0]->error, "");
    EXPECT_TRUE(Installed("f.bndlpak"));
    EXPECT_EQ(Ranges("f.bndlpak"), (Ranges_t{"bytes=0-", "bytes=0-"}));
}

TEST_F(DownloadTest, PermanentErrorGivesUpAfterFiveAttemptsAndReportsOnce) {
    Publish("gone.bndlpak", 1000);
    server_->FailWith("gone.bndlpak", 404);
    auto* queue = MakeQueue();
    Add(queue, "gone.bndlpak");
    int finished = 0;
    int reported = 0;
    queue->onFinished = [&] { ++finished; };
    DownloadHooks::fileDownloaded = [&](const std::string&) { ++reported; };
    LogCapture log;
    queue->StartDownload();
    ASSERT_TRUE(RunQueue(queue));
    Frames(5);

    EXPECT_EQ(server_->requests("gone.bndlpak").size(), 5u);
    EXPECT_EQ(queue->downloads()[0]->error, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(reported, 1);
    EXPECT_FALSE(fs::exists(SavePath("gone.bndlpak")));
    EXPECT_FALSE(fs::exists(TempPath("gone.bndlpak")));
    EXPECT_EQ(log.Count("[Download] Failed to download '" + server_->url("gone.bndlpak") +
                            "': HTTP/1.1 404 Not Found.",
                        engine::LogLevel::Error),
              1);
}

// A body that ends before `len` bytes, even cleanly, is a broken transfer and never a success;
// an extra file (unchecked once complete) shows it, since its length is not verified afterwards.
TEST_F(DownloadTest, TransferEndedEarlyIsNotSuccess) {
    Publish("extra.bndlpak", 600);
    auto* queue = MakeQueue();
    queue->AddDownload(server_->url("extra.bndlpak"), "extra.bndlpak", SavePath("extra.bndlpak"), "123dc",
                       1000);
    queue->downloads()[0]->isExtra = true;
    LogCapture log;
    queue->StartDownload();
    ASSERT_TRUE(RunQueue(queue));

    EXPECT_NE(queue->downloads()[0]->error, "");
    EXPECT_FALSE(fs::exists(SavePath("extra.bndlpak")));
    // The short answer is resumed after its 600 bytes rather than thrown away.
    auto ranges = Ranges("extra.bndlpak");
    ASSERT_EQ(ranges.size(), 5u);
    EXPECT_EQ(ranges[1], "bytes=600-");
}

// What an earlier run left in the temporary file decides where the download begins.
TEST_F(DownloadTest, ExistingTemporaryFile) {
    struct Case {
        const char* label;
        std::size_t tempBytes;  // taken from the real content
        bool corrupt;           // one byte of the temporary file inverted
        bool byHash;            // the version records verify by hash (else by size)
        bool extra;
        Ranges_t ranges;
        bool installsServerContent;  // otherwise the temporary file's content is installed
    };
    const Case cases[] = {
        {"complete and sound: no request", 1000, false, true, false, {}, true},
        {"partial: appends from its length", 300, false, true, false, {"bytes=300-"}, true},
        {"complete but corrupt: deleted, from zero", 1000, true, true, false, {"bytes=0-"}, true},
        {"corrupt, verified by size only: kept", 1000, true, false, false, {}, false},
        {"corrupt extra file without a CRC-32: not verified", 1000, true, true, true, {}, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string name = "t" + std::to_string(index++) + ".bndlpak";
        const auto& content = Publish(name, 1000);
        engine::Bytes temp(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(c.tempBytes));
        if (c.corrupt) {
            temp[500] = static_cast<std::uint8_t>(~temp[500]);
        }
        WriteFile(TempPath(name), temp);
        DownloadHooks::verifyByHash = [byHash = c.byHash] { return byHash; };

        auto* queue = MakeQueue();
        Add(queue, name);
        queue->downloads()[0]->isExtra = c.extra;
        if (c.extra) {
            queue->downloads()[0]->hash.clear();  // its list carries no CRC-32
        }
        queue->StartDownload();
        ASSERT_TRUE(RunQueue(queue));
        EXPECT_EQ(queue->downloads()[0]->error, "");
        EXPECT_EQ(Ranges(name), c.ranges);
        EXPECT_EQ(ReadFile(SavePath(name)), c.installsServerContent ? content : temp);
        EXPECT_FALSE(fs::exists(TempPath(name)));
        engine::DestroyImmediate(queue->gameObject());
    }
}

// The code patch learns its length from the first answer; later attempts leave it alone.
TEST_F(DownloadTest, CodePatchTakesItsLengthFromTheFirstAnswer) {
    const auto& content = Publish("patch.bytes", 5000);
    WriteFile(TempPath("patch.bytes"), engine::ByteView(content).first(300));
    server_->CloseAfter("patch.bytes", 1000, 1);
    auto* queue = MakeQueue(Downloader::kDllObjectName);
    queue->AddApkDownload(server_->url("patch.bytes"), "patch.bytes", SavePath("patch.bytes"), "123dc", 1000);
    queue->downloads()[0]->isDll = true;
    EXPECT_EQ(queue->size, 0);
    LogCapture log(false);
    queue->StartDownload();
    ASSERT_TRUE(RunQueue(queue));

    const auto& download = *queue->downloads()[0];
    EXPECT_EQ(download.error, "");
    EXPECT_TRUE(download.received);
    EXPECT_EQ(download.len, 5000);
    EXPECT_EQ(queue->size, 4700);
    EXPECT_TRUE(queue->apkHasSetLen);
    EXPECT_EQ(log.Count("接收的文件长度"), 1);
    EXPECT_TRUE(log.Contains("接收的文件长度4700"));
    EXPECT_EQ(Ranges("patch.bytes"), (Ranges_t{"bytes=300-", "bytes=1300-"}));
    EXPECT_TRUE(Installed("patch.bytes"));
}

// A restart replaces a transfer by its clone; the clone must still be a patch, or it would be
// checked against the placeholder hash and fail.
TEST_F(DownloadTest, CloneKeepsTheKindOfFile) {
    Download original;
    original.id = 4;
    original.url = "http://host/x";
    original.name = "x";
    original.savePath = "/tmp/x";
    original.hash = "abc";
    original.len = 77;
    original.position = 50;
    original.retryTime = 3;
    original.received = true;
    for (int kind = 0; kind < 3; ++kind) {
        original.isApk = kind == 0;
        original.isDll = kind == 1;
        original.isExtra = kind == 2;
        auto clone = original.Clone();
        EXPECT_EQ(clone->isApk, original.isApk);
        EXPECT_EQ(clone->isDll, original.isDll);
        EXPECT_EQ(clone->isExtra, original.isExtra);
        EXPECT_TRUE(clone->received);
        EXPECT_EQ(clone->ToString(), "http://host/x, size:77, hash:abc");
        EXPECT_EQ(clone->id, 4);
        EXPECT_EQ(clone->position, 0);
        EXPECT_EQ(clone->retryTime, 3);  // attempts carry over
    }

    Publish("patch.bytes", 3000);
    server_->Delay("patch.bytes", 60000, 1);
    auto* queue = MakeQueue(Downloader::kDllObjectName);
    queue->AddApkDownload(server_->url("patch.bytes"), "patch.bytes", SavePath("patch.bytes"), "123dc", 1000);
    queue->downloads()[0]->isDll = true;
    queue->StartDownload();
    ASSERT_TRUE(RunUntil([&] { return server_->requests("patch.bytes").size() == 1; }));
    auto first = queue->downloads()[0];
    queue->Stop();
    queue->Restart();
    EXPECT_NE(queue->downloads()[0], first);
    ASSERT_TRUE(RunQueue(queue));
    EXPECT_EQ(queue->downloads()[0]->error, "");
    EXPECT_TRUE(Installed("patch.bytes"));
}

TEST_F(DownloadTest, ErrorShowAsksWithLocalisedTextsAndQuits) {
    Download download;
    download.error = "网络错误，请尝试退出重进";
    {
        LogCapture log;
        download.ErrorShow();  // no message box yet: logged
        EXPECT_TRUE(log.Contains("903: 网络错误，请尝试退出重进", engine::LogLevel::Warning));
    }
    EXPECT_FALSE(app().quitRequested());

    DownloadHooks::localize = [](const std::string& key) { return "L" + key; };
    MessageBoxTexts shown;
    std::function<void()> close;
    DownloadHooks::showMessageBox = [&](const MessageBoxTexts& texts, std::function<void()> closed) {
        shown = texts;
        close = std::move(closed);
    };
    download.ErrorShow();
    EXPECT_EQ(shown.title, "L903");
    EXPECT_EQ(shown.text, "网络错误，请尝试退出重进");
    EXPECT_EQ(shown.okText, "L920");
    EXPECT_EQ(shown.noText, "L905");
    ASSERT_TRUE(close);
    close();
    EXPECT_TRUE(app().quitRequested());
}

}  // namespace
}  // namespace moonport::test

namespace moonport::test {
namespace {

// A server that sends far more than the record's length (with or without a Content-Length) is
// cut off at once: nothing past the expected length reaches the disk, and it is not installed.
TEST_F(DownloadTest, AnAnswerLongerThanTheFileIsCutOff) {
    for (bool withLength : {true, false}) {
        SCOPED_TRACE(withLength ? "with a length" : "without a length");
        const std::string name = withLength ? "a.bndlpak" : "b.bndlpak";
        Publish(name, 2484);
        server_->SendExtra(name, 64ll << 20, withLength);
        auto* queue = MakeQueue();
        Add(queue, name);
        std::int64_t largestTemp = 0;
        LogCapture log;
        queue->StartDownload();
        ASSERT_TRUE(RunUntil(
            [&] {
                largestTemp = std::max<std::int64_t>(
                    largestTemp, fs::exists(TempPath(name))
                                     ? static_cast<std::int64_t>(fs::file_size(TempPath(name)))
                                     : 0);
                return !queue->isRunning();
            },
            kIoFrames));
        EXPECT_NE(queue->downloads()[0]->error, "");
        EXPECT_FALSE(fs::exists(SavePath(name)));
        EXPECT_LE(largestTemp, Size(name));
        const auto requests = server_->requests(name);
        EXPECT_EQ(requests.size(), 5u);
        std::uint64_t sent = 0;
        for (const auto& r : requests) {
            sent += r.bodyBytesSent;
        }
        // Each attempt ends at the first block past the length; what the server still got out
        // is what the socket buffers took, far from the 5 x 64 MiB it offered.
        EXPECT_LT(sent, 5ull * (64ull << 20) / 4);
        engine::DestroyImmediate(queue->gameObject());
    }
}

// The code patch learns its length from the answer; an answer past the patch limit is refused.
TEST_F(DownloadTest, ACodePatchPastItsLimitIsRefused) {
    Publish("patch.bytes", 5000);
    server_->SendExtra("patch.bytes", 64ll << 20, false);
    auto* queue = MakeQueue(Downloader::kDllObjectName);
    queue->AddApkDownload(server_->url("patch.bytes"), "patch.bytes", SavePath("patch.bytes"), "123dc", 1000);
    queue->downloads()[0]->isDll = true;
    queue->downloads()[0]->maxLen = 8000;
    LogCapture log;
    queue->StartDownload();
    ASSERT_TRUE(RunQueue(queue));
    EXPECT_NE(queue->downloads()[0]->error, "");
    EXPECT_FALSE(fs::exists(SavePath("patch.bytes")));
    EXPECT_FALSE(fs::exists(TempPath("patch.bytes")));
}

}  // namespace
}  // namespace moonport::test
