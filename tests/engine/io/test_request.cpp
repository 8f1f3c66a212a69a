/*
 * Runs Request against a test HTTP server and against local files, and compares what arrives in
 * memory, in target files and in streaming receivers with the bytes that were put there. A typical
 * test serves pattern bytes, starts a request and hands it to Drive, which turns the static
 * PollAll loop until the request is done; only then are its error, status and data looked at. The
 * request queue, the stream buffer setting and the pending wake are shared by the whole process,
 * so the fixture tears them down or a test drains them before relying on them. The second half
 * covers resumable files with a running checksum, and lanes that bound how many transfers run at
 * once.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/BuildSettings.h"
#include "engine/core/FrameWake.h"
#include "engine/io/Defaults.h"
#include "engine/io/Request.h"
#include "support/HttpTestServer.h"

namespace {

using engine::Bytes;
using engine::ByteView;
using engine::Request;
using moonport::test::HttpTestServer;
namespace fs = std::filesystem;

// mkdtemp replaces the six X characters in place, so it needs a writable string, and the returned
// path is the edited pattern. A unique directory lets test processes run side by side without
// sharing files.
fs::path MakeTempDir() {
    std::string pattern = (fs::temp_directory_path() / "mp_request_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

// Makes repeatable test data: the same size and seed give the same bytes, so a test can rebuild or
// keep the expected content instead of storing fixtures. The unsigned arithmetic wraps at 32 bits
// by definition, which keeps the result equal on every platform.
Bytes Pattern(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte of the state is used because the low bits of such a generator repeat after
        // short cycles, which could hide data that was moved or delivered twice.
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// Creates missing parent directories and replaces an existing file. The stream closes on return,
// so a request started afterwards sees the full content.
void WriteFile(const fs::path& path, ByteView bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, just like an existing empty one. Tests that care
// about the difference also call fs::exists.
Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Polls like the frame loop until the request is done, waiting on its sockets in between.
bool Drive(const std::shared_ptr<Request>& request, int maxPolls = 4000) {
    // The poll budget turns a request that hangs into a failed assertion instead of an endless
    // test. A request that is already done is not polled at all, so its removal from the queue
    // needs one more PollAll by the caller.
    for (int i = 0; i < maxPolls && !request->isDone(); ++i) {
        Request::PollAll();
        // PollAll may just have finished the request. Checking again avoids a wait for activity
        // that nothing would bring.
        if (!request->isDone()) {
            Request::WaitForActivity(50);
        }
    }
    return request->isDone();
}

// Collects what a streaming receiver is told.
struct Recorder : engine::StreamReceiver {
    std::vector<std::uint64_t> lengths;
    Bytes data;
    int blocks = 0;
    int completes = 0;
    // With -1 no block is refused, because the count is compared after it was raised and so starts
    // at 1.
    int stopAfterBlocks = -1;  // answer false on this block

    void OnContentLength(std::uint64_t length) override { lengths.push_back(length); }
    bool OnData(ByteView block) override {
        data.insert(data.end(), block.begin(), block.end());
        // The block is stored before the answer is given, so a refused block still shows up in
        // data and in the count. With stopAfterBlocks = 1 the first call compares 1 with 1 and
        // returns false.
        return ++blocks != stopAfterBlocks;
    }
    void OnComplete() override { ++completes; }
};

// Gives each test its own directory and server. Only www_ is served; download targets and local
// source files go elsewhere under dir_, so they cannot be mistaken for served content.
class RequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = MakeTempDir();
        www_ = dir_ / "www";
        fs::create_directories(www_);
        server_ = std::make_unique<HttpTestServer>(www_);
    }
    void TearDown() override {
        // The order matters: requests are shut down while the server still exists, then the server
        // goes, and only then the directory it serves from.
        Request::Shutdown();
        server_.reset();
        // The setting is process-wide, so the tiny buffer chosen by one test would otherwise slow
        // down and change the tests that run after it.
        engine::BuildSettings::Remove(engine::io_defaults::kStreamBufferSetting);
        fs::remove_all(dir_);
    }

    // A file of `size` pattern bytes served at `name`.
    Bytes Serve(const std::string& name, std::size_t size, unsigned seed = 1) {
        Bytes bytes = Pattern(size, seed);
        WriteFile(www_ / name, bytes);
        return bytes;
    }

    fs::path dir_;
    fs::path www_;
    std::unique_ptr<HttpTestServer> server_;
};

TEST_F(RequestTest, GetIntoMemoryAndIntoFile) {
    Bytes content = Serve("data/blob.bin", 200000);

    auto memory = Request::Get(server_->url("data/blob.bin"));
    int completions = 0;
    // The callback can be attached after Get has returned because completion is delivered from
    // PollAll, on this thread, and nobody has polled yet. The same holds for the isDone check
    // below.
    memory->SetCompleted([&](Request& r) {
        ++completions;
        EXPECT_TRUE(r.isDone());
    });
    EXPECT_FALSE(memory->isDone());
    ASSERT_TRUE(Drive(memory));
    EXPECT_EQ(memory->error(), "");
    EXPECT_EQ(memory->responseCode(), 200);
    EXPECT_EQ(memory->bytes(), content);
    EXPECT_EQ(memory->downloadedBytes(), content.size());
    EXPECT_EQ(memory->contentLength(), static_cast<std::int64_t>(content.size()));
    EXPECT_FLOAT_EQ(memory->progress(), 1.0f);
    EXPECT_EQ(completions, 1);

    // Neither out nor nested exists yet, so this also covers the creation of the target's parent
    // directories.
    fs::path target = dir_ / "out" / "nested" / "blob.bin";
    auto file = Request::GetFile(server_->url("data/blob.bin"), target);
    ASSERT_TRUE(Drive(file));
    EXPECT_EQ(file->error(), "");
    EXPECT_EQ(ReadFile(target), content);
    // The body is collected beside the target under a .part name; after success only the final
    // name may remain.
    EXPECT_FALSE(fs::exists(target.string() + ".part"));

    // Finished requests leave the queue on the next poll.
    Request::PollAll();
    EXPECT_EQ(Request::ActiveCount(), 0u);
}

// A finished transfer ends the frame loop's pacing sleep, so the next frame delivers it at once.
TEST_F(RequestTest, AFinishedTransferWakesThePacingSleep) {
    Serve("small.bin", 1000);
    // A wake left over from an earlier transfer would end the real sleep below at once and let the
    // test pass without proving anything. A sleep of zero uses it up.
    engine::FrameWake::Sleep(0);  // whatever earlier tests left
    auto request = Request::Get(server_->url("small.bin"));
    // No PollAll runs between Get and this sleep, so the transfer has to advance by itself. A true
    // result means that the sleep was ended by a wake and did not run to its end.
    EXPECT_TRUE(engine::FrameWake::Sleep(60));
    ASSERT_TRUE(Drive(request));
    EXPECT_EQ(request->error(), "");
}

// A body limit ends a transfer the moment the answer passes it, whether the server announced
// the length or streams without one, into memory, into a file, for a POST and for a local file;
// nothing past the limit is kept.
TEST_F(RequestTest, AnswersLongerThanTheirLimitFailAtTheLimit) {
    Bytes content = Serve("control.txt", 1000);
    const std::int64_t limit = 4096;
    // 256 MiB of extra bytes is far more than a transfer stopped at 4096 bytes could draw, so the
    // number of bytes sent shows whether the client really hung up.
    const std::int64_t endless = 256ll << 20;
    for (const bool withLength : {true, false}) {
        SCOPED_TRACE(withLength ? "with a Content-Length" : "without a Content-Length");
        // Each round starts from a clean server: the former SendExtra rule goes away, and the log
        // then holds only this round's two requests for the check on bytes sent.
        server_->ClearFaults();
        server_->ClearLog();
        server_->SendExtra("control.txt", endless, withLength);
        auto memory = Request::Get(server_->url("control.txt"), {}, limit);
        ASSERT_TRUE(Drive(memory));
        EXPECT_NE(memory->error().find("more than the 4096 it may hold"), std::string::npos)
            << memory->error();
        // The refused length is either the announced one or what had arrived when the limit was
        // passed, so the test can only require that it is above the limit.
        EXPECT_GT(memory->refusedLength(), limit);
        // The chunk that crosses the limit must not be kept whole: whatever stays in memory is at
        // most 4096 bytes.
        EXPECT_LE(static_cast<std::int64_t>(memory->bytes().size()), limit);

        const fs::path target = dir_ / "control.txt";
        auto file = Request::GetFile(server_->url("control.txt"), target, {}, limit);
        ASSERT_TRUE(Drive(file));
        EXPECT_NE(file->error(), "");
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(target.string() + ".part"));
        // The server was cut off long before the end of its endless answer.
        for (const auto& r : server_->requests("control.txt")) {
            // The server can send more than the client accepts, since socket buffers fill before
            // it notices the closed connection. A quarter of the extra bytes, 64 MiB, leaves ample
            // room for that.
            EXPECT_LT(r.bodyBytesSent, static_cast<std::uint64_t>(endless / 4));
        }
    }
    // Within the limit, the answer is taken as it is.
    server_->ClearFaults();
    // The limit is inclusive: the file has 1000 bytes and a limit of exactly 1000 lets it through.
    // The local file below has the same size but a limit of 999, and fails by one byte.
    auto fits = Request::Get(server_->url("control.txt"), {}, 1000);
    ASSERT_TRUE(Drive(fits));
    EXPECT_EQ(fits->error(), "");
    EXPECT_EQ(fits->bytes(), content);

    server_->OnPost("config", [](const HttpTestServer::FormFields&) { return std::string(5000, 'x'); });
    auto post = Request::PostForm(server_->url("config"), {{"func", "x"}}, {}, 1000);
    ASSERT_TRUE(Drive(post));
    EXPECT_NE(post->error(), "");
    EXPECT_LE(post->bytes().size(), 1000u);

    auto local = Request::GetFile((www_ / "control.txt").string(), dir_ / "local.txt", {}, 999);
    ASSERT_TRUE(Drive(local));
    EXPECT_NE(local->error().find("more than the 999 it may hold"), std::string::npos) << local->error();
    // A local file's size is known up front, so the refused length is exact here: 1000 bytes
    // against a limit of 999.
    EXPECT_EQ(local->refusedLength(), 1000);
    EXPECT_FALSE(fs::exists(dir_ / "local.txt"));
}

TEST_F(RequestTest, RangeResumesAStreamFromAnOffset) {
    Bytes content = Serve("big.bin", 300000);
    Recorder recorder;
    // An open range asks for everything from byte 100000 on. Of 300000 bytes 200000 remain, and
    // that remainder, not the file size, is what the receiver gets as content length.
    auto request = Request::GetStream(server_->url("big.bin"), recorder, {{"Range", "bytes=100000-"}});
    ASSERT_TRUE(Drive(request));
    EXPECT_EQ(request->error(), "");
    EXPECT_EQ(request->responseCode(), 206);
    // Comparing the whole vector also proves that the length was announced exactly once.
    ASSERT_EQ(recorder.lengths, std::vector<std::uint64_t>{200000});
    EXPECT_EQ(recorder.data, Bytes(content.begin() + 100000, content.end()));
    EXPECT_EQ(recorder.completes, 1);
    ASSERT_EQ(server_->requests("big.bin").size(), 1u);
    EXPECT_EQ(server_->requests("big.bin")[0].range, "bytes=100000-");
}

TEST_F(RequestTest, StreamWithSmallBufferPausesAndStillDeliversEverything) {
    // A buffer far below the file size makes the transfer pause and resume many times.
    engine::BuildSettings::Set(std::string(engine::io_defaults::kStreamBufferSetting), "16384");
    Bytes content = Serve("huge.bin", 6 << 20, 7);
    Recorder recorder;
    auto request = Request::GetStream(server_->url("huge.bin"), recorder);
    // Draining a small buffer takes many more turns of the loop, hence a poll budget well above
    // the default.
    ASSERT_TRUE(Drive(request, 100000));
    EXPECT_EQ(request->error(), "");
    EXPECT_GT(recorder.blocks, 1);
    EXPECT_TRUE(recorder.data == content);
    EXPECT_EQ(recorder.completes, 1);
}

TEST_F(RequestTest, PostFormFieldsReachTheHandlerEscapedAndInOrder) {
    HttpTestServer::FormFields received;
    server_->OnPost("/connector/client", [&](const HttpTestServer::FormFields& fields) {
        received = fields;
        return std::string(R"({"cdn_url":"http://cdn/"})");
    });
    // The last value holds the characters that carry meaning in a form body (space, ampersand,
    // equals, plus, percent) plus a slash and non-ASCII text. One left unescaped would split the
    // field or change its value on the server.
    engine::FormFields fields = {
        {"func", "baseClientConfig"}, {"package", "12"}, {"v", "1.3.0"}, {"odd", "a b&c=d+e%f/汉字"}};
    auto request = Request::PostForm(server_->url("connector/client"), fields);
    ASSERT_TRUE(Drive(request));
    EXPECT_EQ(request->error(), "");
    EXPECT_EQ(request->text(), R"({"cdn_url":"http://cdn/"})");
    // Fields are compared as an ordered list, so a reordered body fails even when all names and
    // values are right.
    EXPECT_EQ(received, fields);
    ASSERT_EQ(server_->requests().size(), 1u);
    EXPECT_EQ(server_->requests()[0].method, "POST");
}

TEST_F(RequestTest, LocalFilesThroughPathsAndFileUrls) {
    Bytes content = Pattern(150000, 3);
    fs::path local = dir_ / "pkg" / "with space.bin";
    WriteFile(local, content);
    fs::path missing = dir_ / "pkg" / "missing.bin";

    struct Case {
        std::string url;
        std::string range;
        std::size_t offset;
    };
    const Case cases[] = {
        {local.string(), "", 0},
        {"file://" + (dir_ / "pkg").string() + "/with%20space.bin", "", 0},
        {local.string(), "bytes=140000-", 140000},
        {"file://localhost" + local.string(), "bytes=150000-", 150000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " " + c.range);
        engine::HttpHeaders headers;
        if (!c.range.empty()) {
            headers.emplace_back("Range", c.range);
        }
        Bytes expected(content.begin() + static_cast<std::ptrdiff_t>(c.offset), content.end());

        auto memory = Request::Get(c.url, headers);
        // Even a local file is not read inside Get. Work and completion wait for PollAll, so
        // callers meet the same order of events as with a server.
        EXPECT_FALSE(memory->isDone());
        Request::PollAll();  // one poll reads a small local file
        ASSERT_TRUE(memory->isDone());
        EXPECT_EQ(memory->error(), "");
        EXPECT_EQ(memory->bytes(), expected);
        // Local reads report the status codes that HTTP would give, so callers need not tell the
        // two sources apart.
        EXPECT_EQ(memory->responseCode(), c.range.empty() ? 200 : 206);

        Recorder recorder;
        auto stream = Request::GetStream(c.url, recorder, headers);
        ASSERT_TRUE(Drive(stream));
        EXPECT_EQ(stream->error(), "");
        EXPECT_EQ(recorder.lengths, std::vector<std::uint64_t>{expected.size()});
        EXPECT_EQ(recorder.data, expected);
        EXPECT_EQ(recorder.completes, 1);
    }

    fs::path copy = dir_ / "update" / "copy.bin";
    auto file = Request::GetFile("file://" + local.string(), copy);
    ASSERT_TRUE(Drive(file));
    EXPECT_EQ(file->error(), "");
    EXPECT_EQ(ReadFile(copy), content);

    Recorder recorder;
    // One recorder serves the failing stream and is checked after the loop: a source that cannot
    // be opened must cause neither a data block nor a completion.
    for (auto request : {Request::Get(missing.string()), Request::GetStream(missing.string(), recorder),
                         Request::Get(local.string(), {{"Range", "bytes=150001-"}})}) {
        ASSERT_TRUE(Drive(request));
        EXPECT_NE(request->error(), "");
    }
    auto again = Request::Get("file://" + missing.string());
    ASSERT_TRUE(Drive(again));
    EXPECT_EQ(again->error(), "Cannot open file: it does not exist");
    EXPECT_EQ(recorder.blocks, 0);
    EXPECT_EQ(recorder.completes, 0);
}

TEST_F(RequestTest, HttpErrorStatusesBecomeErrorTexts) {
    Serve("ok.bin", 1000);
    Serve("broken.bin", 1000);
    server_->FailWith("broken.bin", 500);
    Serve("gone.bin", 1000);
    server_->FailWith("gone.bin", 404);

    struct Case {
        std::string path;
        engine::HttpHeaders headers;
        long code;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"missing.bin", {}, 404, "HTTP/1.1 404 Not Found"},
        {"gone.bin", {}, 404, "HTTP/1.1 404 Not Found"},
        {"broken.bin", {}, 500, "HTTP/1.1 500 Internal Server Error"},
        {"ok.bin", {{"Range", "bytes=5000-"}}, 416, "HTTP/1.1 416 Range Not Satisfiable"},
    };
    // An older file waits at the target of each failing download. It has to survive, which shows
    // that an error page is not written over it.
    WriteFile(dir_ / "kept.bin", engine::AsBytes("older"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto memory = Request::Get(server_->url(c.path), c.headers);
        Recorder recorder;
        auto stream = Request::GetStream(server_->url(c.path), recorder, c.headers);
        auto file = Request::GetFile(server_->url(c.path), dir_ / "kept.bin", c.headers);
        for (const auto& request : {memory, stream, file}) {
            // The three requests are in the queue together, so driving the first may also finish
            // the others. Drive then returns at once for those.
            ASSERT_TRUE(Drive(request));
            EXPECT_EQ(request->error(), c.error);
            EXPECT_EQ(request->responseCode(), c.code);
        }
        EXPECT_FALSE(memory->bytes().empty());  // the error page stays readable
        EXPECT_TRUE(recorder.data.empty());
        // An error answer has a body and perhaps a length of its own, but a stream receiver hears
        // of neither. It could otherwise take the error page for content.
        EXPECT_TRUE(recorder.lengths.empty());
        EXPECT_EQ(recorder.completes, 0);
        EXPECT_EQ(engine::ToText(ReadFile(dir_ / "kept.bin")), "older");
        EXPECT_FALSE(fs::exists(dir_ / "kept.bin.part"));
    }

    // Nobody listens on a port we just released.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the system for a free one; getsockname
    // then tells which port it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    auto refused = Request::Get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x");
    ASSERT_TRUE(Drive(refused));
    EXPECT_NE(refused->error(), "");
    // No answer ever arrived, so there is no status to report and the code stays 0. The error text
    // alone tells of the failure.
    EXPECT_EQ(refused->responseCode(), 0);
}

TEST_F(RequestTest, ConnectionCutAfterSomeBytesIsAnError) {
    Bytes content = Serve("cut.bin", 100000);
    server_->CloseAfter("cut.bin", 30000, 1);

    Recorder recorder;
    int completions = 0;
    auto stream = Request::GetStream(server_->url("cut.bin"), recorder);
    stream->SetCompleted([&](Request&) { ++completions; });
    ASSERT_TRUE(Drive(stream));
    EXPECT_NE(stream->error(), "");
    // The 30000 bytes that came before the cut are delivered, not thrown away. A caller can
    // therefore continue from that offset with a range.
    EXPECT_EQ(recorder.data, Bytes(content.begin(), content.begin() + 30000));
    EXPECT_EQ(stream->downloadedBytes(), 30000u);
    EXPECT_EQ(recorder.completes, 0);
    // The two callbacks differ: the receiver's OnComplete means success and stays silent here,
    // while the SetCompleted callback reports the end of the request, failed or not.
    EXPECT_EQ(completions, 1);

    // The fault was for one answer only.
    auto retry = Request::Get(server_->url("cut.bin"));
    ASSERT_TRUE(Drive(retry));
    EXPECT_EQ(retry->error(), "");
    EXPECT_EQ(retry->bytes(), content);
}

TEST_F(RequestTest, FlippedByteArrivesFlippedAtItsFileOffset) {
    Bytes content = Serve("flip.bin", 50000);
    server_->FlipByte("flip.bin", 12345);

    auto whole = Request::Get(server_->url("flip.bin"));
    // The flipped position counts from the start of the file, not of the answer. In this tail,
    // which begins at 10000, the changed byte is number 2345.
    auto tail = Request::Get(server_->url("flip.bin"), {{"Range", "bytes=10000-"}});
    ASSERT_TRUE(Drive(whole));
    ASSERT_TRUE(Drive(tail));
    Bytes expected = content;
    // The test expects all eight bits inverted, so the byte differs from the original whatever its
    // value was.
    expected[12345] = static_cast<std::uint8_t>(~expected[12345]);
    EXPECT_EQ(whole->bytes(), expected);
    EXPECT_EQ(tail->bytes(), Bytes(expected.begin() + 10000, expected.end()));
}

TEST_F(RequestTest, ReceiverReturningFalseAbortsTheTransfer) {
    Serve("long.bin", 4 << 20);
    Recorder recorder;
    recorder.stopAfterBlocks = 1;
    int completions = 0;
    auto request = Request::GetStream(server_->url("long.bin"), recorder);
    request->SetCompleted([&](Request&) { ++completions; });
    ASSERT_TRUE(Drive(request));
    EXPECT_EQ(request->error(), "Request aborted");
    EXPECT_EQ(recorder.blocks, 1);
    EXPECT_EQ(recorder.completes, 0);
    // An abort by the receiver is not reported back through SetCompleted, unlike a failed
    // connection. Code that returns false has to do its own cleanup.
    EXPECT_EQ(completions, 0);
    Request::PollAll();
    EXPECT_EQ(Request::ActiveCount(), 0u);
}

TEST_F(RequestTest, DisposeInsideACallbackAndDroppedRequestsAreCleanlyAborted) {
    Serve("slow.bin", 10000);
    // The delayed answer keeps both transfers open while their last owners let go of them.
    server_->Delay("slow.bin", 300);

    int calls = 0;
    engine::StreamCallbacks callbacks;
    callbacks.onData = [&](ByteView) { return ++calls > 0; };
    callbacks.onComplete = [&] { ++calls; };
    auto dropped = Request::GetStream(server_->url("slow.bin"), callbacks);
    auto droppedFile = Request::GetFile(server_->url("slow.bin"), dir_ / "never.bin");
    // Dropping the last outside reference cancels the request. If the queue kept it alive, its
    // callbacks could later touch test variables that are gone.
    dropped.reset();
    droppedFile.reset();
    Request::PollAll();
    EXPECT_EQ(Request::ActiveCount(), 0u);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fs::exists(dir_ / "never.bin"));

    // The owner tears the request down from within its own receiver, as a download does when it
    // sees an error while receiving.
    Serve("fast.bin", 1 << 20);
    // Declared before the callback because the closure captures it by reference; it gets its value
    // only when GetStream returns. That is early enough, as data is delivered from a later poll.
    std::shared_ptr<Request> owner;
    int blocks = 0;
    engine::StreamCallbacks selfDisposing;
    // The closure owns state that it still uses after Dispose returns.
    selfDisposing.onData = [&, tag = std::string(64, 'x')](ByteView) {
        owner->Dispose();
        // Reading the captured string after Dispose checks that the running closure was not
        // destroyed under itself. A damaged string would add 100 instead of 1 and fail the count
        // below.
        blocks += tag.size() == 64 ? 1 : 100;
        // The answer is true, yet no further block may follow: Dispose has already ended the
        // request, and the count of 1 proves that it wins.
        return true;
    };
    owner = Request::GetStream(server_->url("fast.bin"), selfDisposing);
    ASSERT_TRUE(Drive(owner));
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(owner->error(), "Request aborted");
}

}  // namespace

namespace {

// A running checksum for the tests: FNV-1a over the bytes.
std::uint32_t Fnv(std::uint32_t reg, ByteView bytes) {
    for (auto b : bytes) {
        reg = (reg ^ b) * 16777619u;
    }
    return reg;
}
constexpr std::uint32_t kFnvSeed = 2166136261u;

// Collects what a file receiver is told.
struct FileRecorder : engine::FileReceiver {
    std::vector<std::uint64_t> lengths;
    std::vector<std::uint64_t> written;
    int restarts = 0;
    int completes = 0;

    void OnRestartedFromZero() override { ++restarts; }
    void OnContentLength(std::uint64_t length) override { lengths.push_back(length); }
    // The value is the total length of the file so far, counting the part that was there before
    // the resume, and not the size of the latest block.
    bool OnWritten(std::uint64_t length) override {
        written.push_back(length);
        return true;
    }
    void OnComplete() override { ++completes; }
};

// The default of -1 is for the cases that state no expected length. Given the real length, a
// request can recognise a file that is already complete.
engine::FileResumeOptions Checked(std::int64_t expected = -1) {
    engine::FileResumeOptions options;
    options.checksum = &Fnv;
    options.checksumSeed = kFnvSeed;
    options.expectedLength = expected;
    return options;
}

TEST_F(RequestTest, ResumedFileBodyAppendsTheRestAndKeepsTheChecksumOfTheWholeFile) {
    Bytes content = Serve("res.bin", 300000);
    const fs::path target = dir_ / "deep" / "res.bin.tmp";
    // The first 120000 of 300000 bytes are already on disk. The request must therefore ask for
    // bytes=120000- and receive the other 180000.
    WriteFile(target, ByteView(content).first(120000));

    FileRecorder recorder;
    auto request = Request::GetFileResume(server_->url("res.bin"), target, recorder,
                                          Checked(static_cast<std::int64_t>(content.size())));
    ASSERT_TRUE(Drive(request));
    EXPECT_EQ(request->error(), "");
    EXPECT_EQ(ReadFile(target), content);
    // Only the tail travels over the network, so the checksum can match only if the bytes already
    // in the file were fed in first.
    EXPECT_EQ(request->checksum(), Fnv(kFnvSeed, content));
    EXPECT_EQ(request->fileLength(), content.size());
    ASSERT_EQ(server_->requests("res.bin").size(), 1u);
    EXPECT_EQ(server_->requests("res.bin")[0].range, "bytes=120000-");
    EXPECT_EQ(recorder.lengths, std::vector<std::uint64_t>{180000});
    ASSERT_FALSE(recorder.written.empty());
    EXPECT_EQ(recorder.written.back(), content.size());
    EXPECT_TRUE(std::is_sorted(recorder.written.begin(), recorder.written.end()));
    EXPECT_EQ(recorder.completes, 1);
    EXPECT_EQ(recorder.restarts, 0);
}

// What the file already holds decides: a server that ignores the range restarts it, a complete
// file asks nothing, an answer past the length limit writes nothing, an error answer writes
// nothing.
TEST_F(RequestTest, ResumedFileBodyEdgeCases) {
    Bytes content = Serve("edge.bin", 50000);
    const auto size = static_cast<std::int64_t>(content.size());

    // For one answer the server sends the full body despite the range. Appending it to the 1000
    // bytes on disk would give 51000 bytes, so the file has to start over, as must the checksum.
    server_->IgnoreRange("edge.bin", 1);
    WriteFile(dir_ / "ignored", ByteView(content).first(1000));
    FileRecorder ignored;
    auto whole = Request::GetFileResume(server_->url("edge.bin"), dir_ / "ignored", ignored, Checked(size));
    ASSERT_TRUE(Drive(whole));
    EXPECT_EQ(whole->error(), "");
    EXPECT_EQ(ignored.restarts, 1);
    EXPECT_EQ(ReadFile(dir_ / "ignored"), content);
    EXPECT_EQ(whole->checksum(), Fnv(kFnvSeed, content));

    server_->ClearLog();
    WriteFile(dir_ / "complete", content);
    FileRecorder complete;
    auto none = Request::GetFileResume(server_->url("edge.bin"), dir_ / "complete", complete, Checked(size));
    ASSERT_TRUE(Drive(none));
    EXPECT_EQ(none->error(), "");
    EXPECT_EQ(complete.completes, 1);
    EXPECT_EQ(none->checksum(), Fnv(kFnvSeed, content));
    // The file on disk has the expected length, so no request goes out. The checksum is still
    // computed from the disk, and the receiver still hears of completion.
    EXPECT_TRUE(server_->requests("edge.bin").empty());

    FileRecorder shorter;
    auto limited = Checked();
    // The limit is 49900 for a 50000 byte answer, so the announced length alone is enough to
    // refuse it before a byte is written.
    limited.lengthLimit = size - 100;
    auto cut = Request::GetFileResume(server_->url("edge.bin"), dir_ / "cut", shorter, limited);
    ASSERT_TRUE(Drive(cut));
    EXPECT_NE(cut->error(), "");
    EXPECT_EQ(cut->refusedLength(), size);
    EXPECT_TRUE(ReadFile(dir_ / "cut").empty());
    EXPECT_EQ(shorter.completes, 0);

    WriteFile(dir_ / "missing", engine::ToBytes("kept"));
    FileRecorder notFound;
    auto missing = Request::GetFileResume(server_->url("nothing.bin"), dir_ / "missing", notFound, Checked());
    ASSERT_TRUE(Drive(missing));
    EXPECT_EQ(missing->error(), "HTTP/1.1 404 Not Found");
    // A 404 must leave the partial file as it was, so a later attempt can still resume from it.
    EXPECT_EQ(engine::ToText(ReadFile(dir_ / "missing")), "kept");
    EXPECT_EQ(notFound.completes, 0);
}

// A lane runs at most its bound at once; the caller's own request goes before waiting prefetched
// ones, a prefetched transfer is taken over (not fetched twice), and withdrawn ones never start.
TEST_F(RequestTest, LaneBoundsTransfersAndHandsPrefetchedOnesOver) {
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        Serve(name, 20000, static_cast<unsigned>(name[0]));
    }
    // The long delay keeps a and b from finishing during the test, so both slots stay taken until
    // they are withdrawn.
    server_->Delay("a", 60000);
    server_->Delay("b", 60000);
    auto lane = std::make_shared<engine::RequestLane>(2);
    engine::FileResumeOptions options = Checked(20000);
    options.lane = lane;

    lane->Prefetch(server_->url("e"), dir_ / "e", options);
    FileRecorder early;
    // Same address, target and options as the prefetch, so the running transfer is handed over.
    // The final order list holds /e once, which proves that it was not fetched again.
    auto first = Request::GetFileResume(server_->url("e"), dir_ / "e", early, options);
    ASSERT_TRUE(Drive(first));
    EXPECT_EQ(first->error(), "");
    EXPECT_EQ(early.completes, 1);

    for (const char* name : {"a", "b", "c", "d"}) {
        lane->Prefetch(server_->url(name), dir_ / name, options);
    }
    EXPECT_EQ(lane->prefetchedCount(), 4u);
    // a and b hang at the server, holding both slots (no request of this thread waits on them).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for e, a and b to reach the server. The deadline keeps a lane that starts too few from
    // hanging the test, and the assertion below then reports the count.
    while (server_->requests().size() < 3 && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    ASSERT_EQ(server_->requests().size(), 3u);
    FileRecorder asked;
    auto d = Request::GetFileResume(server_->url("d"), dir_ / "d", asked, options);
    // Asking for d takes it out of the prefetched set, from 4 to 3. That is why the cancel below
    // spares it although it had not started.
    EXPECT_EQ(lane->prefetchedCount(), 3u);
    lane->CancelPrefetched();  // a and b free their slots; d goes first, c never starts
    ASSERT_TRUE(Drive(d));
    EXPECT_EQ(d->error(), "");
    EXPECT_EQ(asked.completes, 1);
    EXPECT_EQ(ReadFile(dir_ / "d"), ReadFile(www_ / "d"));

    std::vector<std::string> order;
    for (const auto& request : server_->requests()) {
        order.push_back(request.path);
    }
    // a and b go out on two connections at once, so the server may see either first.
    ASSERT_EQ(order.size(), 4u);
    // Only positions 1 and 2 are sorted, which hides the race between a and b but still requires e
    // first and d last. A c in the list would break the count of 4.
    std::sort(order.begin() + 1, order.begin() + 3);
    EXPECT_EQ(order, (std::vector<std::string>{"/e", "/a", "/b", "/d"}));
}

}  // namespace
