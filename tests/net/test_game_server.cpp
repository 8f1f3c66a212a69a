#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "NetFixture.h"
#include "engine/core/BuildSettings.h"
#include "net/Defaults.h"
#include "net/GameServer.h"
#include "net/PacketCodec.h"
#include "net/Wire.h"

namespace moonport::test {
namespace {

using engine::Bytes;
using engine::ByteView;
namespace proto = game_protocol;

class GameServerTest : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        server_.Start("127.0.0.1", 0);
    }
    void TearDown() override {
        server_.Stop();
        NetTest::TearDown();
    }

    // Server packets that have arrived at a raw client, cut from its stream.
    static std::vector<Bytes> Packets(const Bytes& stream) {
        ByteArrayBuffer buffer;
        buffer.pushByteArray(stream);
        return buffer.split();
    }

    LogCapture quiet_;  // the server's connection lines
    GameServer server_;
    PacketCodec codec_ = PacketCodec::FromSettings();
};

TEST_F(GameServerTest, AnswersLoginEchoAndPushRequestsFromTheClient) {
    net().SendConnect("127.0.0.1", server_.port());
    ASSERT_TRUE(RunUntil([&] { return host_.Count("Network.OnConnect") == 1; }, kIoFrames));

    net().SendMessage(proto::kLogin, engine::AsBytes("ann"));
    const Bytes echo{0, 1, 2, 250};
    net().SendMessage(proto::kEcho, ByteView(echo));
    net().SendMessage(proto::kEcho, std::nullopt);
    Bytes count(4);
    wire::WriteInt32(count.data(), 45);
    net().SendMessage(proto::kPushRequest, ByteView(count));
    net().SendMessage(999, std::nullopt);
    ASSERT_TRUE(RunUntil([&] { return host_.Count("Network.OnSocket") >= 50; }, kIoFrames));
    Frames(3);
    EXPECT_EQ(host_.Count("Network.OnDisconnect"), 0);

    std::vector<RecordingScriptHost::Call> got(host_.calls.begin() + 1, host_.calls.end());
    ASSERT_EQ(got.size(), 50u);
    EXPECT_EQ(got[0].id, proto::kLogin);
    EXPECT_EQ(got[0].error, proto::kErrorNone);
    EXPECT_EQ(got[0].data, engine::ToBytes("welcome, ann"));
    EXPECT_EQ(got[1].id, proto::kNotice);
    EXPECT_EQ(got[2].id, proto::kEcho);
    EXPECT_EQ(got[2].data, echo);
    EXPECT_EQ(got[3].id, proto::kEcho);
    EXPECT_EQ(got[3].data, Bytes(1024, 0));  // an empty echo is a header-only packet
    for (int i = 0; i < 45; ++i) {
        const auto& push = got[static_cast<std::size_t>(4 + i)];
        ASSERT_EQ(push.id, proto::kPush);
        ASSERT_EQ(wire::ReadInt32(push.data->data()), i + 1);
    }
    EXPECT_EQ(got[49].id, 999);
    EXPECT_EQ(got[49].error, proto::kErrorUnknownMessage);
}

TEST_F(GameServerTest, CountersStartAgainOnEachConnectionAndBadRequestsGetAnError) {
    net().SendConnect("127.0.0.1", server_.port());
    ASSERT_TRUE(RunUntil([&] { return host_.Count("Network.OnConnect") == 1; }, kIoFrames));
    // An empty name is a bad request: answered with an error, the connection stays.
    net().SendMessage(proto::kLogin, ByteView());
    ASSERT_TRUE(RunUntil([&] { return host_.Count("Network.OnSocket") == 1; }, kIoFrames));
    EXPECT_EQ(host_.calls.back().error, proto::kErrorBadRequest);

    // The new connection's first packet carries counter 1 again and is accepted.
    net().Reconnect();
    ASSERT_TRUE(RunUntil([&] { return host_.Count("Network.OnConnect") == 2; }, kIoFrames));
    net().SendMessage(proto::kEcho, engine::AsBytes("again"));
    ASSERT_TRUE(RunUntil([&] { return host_.Count("Network.OnSocket") == 2; }, kIoFrames));
    EXPECT_EQ(host_.calls.back().data, engine::ToBytes("again"));
}

struct Rejection {
    const char* name;
    // Makes the second packet of a connection whose first packet (send counter 1) was accepted.
    std::function<Bytes(const PacketCodec&, const Bytes& first)> make;
    const char* why;
};

class RejectionTest : public GameServerTest, public ::testing::WithParamInterface<Rejection> {};

TEST_P(RejectionTest, ClosesTheConnectionAndLogsWhy) {
    LogCapture log;
    RawClient client(server_.port());
    const Bytes first =
        codec_.EncodeClient(proto::kEcho, engine::AsBytes("hi"), 1, PacketCodec::TokenTimeNow());
    client.Send(first);
    ASSERT_TRUE(RunUntil([&] { return client.Pump() && Packets(client.received()).size() == 1; }, kIoFrames));
    EXPECT_EQ(Packets(client.received())[0],
              PacketCodec::EncodeServer(proto::kEcho, 0, engine::AsBytes("hi")));

    client.Send(GetParam().make(codec_, first));
    ASSERT_TRUE(RunUntil([&] { return !client.Pump(); }, kIoFrames));
    EXPECT_EQ(Packets(client.received()).size(), 1u);
    ASSERT_TRUE(RunUntil(
        [&] { return log.Contains("[GameServer] Failed to accept a packet from '127.0.0.1:"); }, kIoFrames));
    EXPECT_EQ(log.Count(GetParam().why, engine::LogLevel::Error), 1);
}

Bytes Flipped(Bytes p, std::size_t at) {
    p[at] ^= 0x40;
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Packets, RejectionTest,
    ::testing::Values(
        Rejection{"FlippedChecksumByte",
                  [](const PacketCodec& c, const Bytes&) {
                      return Flipped(c.EncodeClient(proto::kEcho, {}, 2, PacketCodec::TokenTimeNow()), 5);
                  },
                  "the checksum does not match"},
        Rejection{"FlippedBodyByte",
                  [](const PacketCodec& c, const Bytes&) {
                      return Flipped(c.EncodeClient(proto::kEcho, engine::AsBytes("xyz"), 2,
                                                    PacketCodec::TokenTimeNow()),
                                     25);
                  },
                  "the checksum does not match"},
        Rejection{"ReplayedSendCounter", [](const PacketCodec&, const Bytes& first) { return first; },
                  "send counter 1 does not follow 1"},
        Rejection{"CounterGoingBack",
                  [](const PacketCodec& c, const Bytes&) {
                      return c.EncodeClient(proto::kEcho, {}, 0, PacketCodec::TokenTimeNow());
                  },
                  "send counter 0 does not follow 1"},
        Rejection{"TokenTimeOutsideTheWindow",
                  [](const PacketCodec& c, const Bytes&) {
                      return c.EncodeClient(proto::kEcho, {}, 2, PacketCodec::TokenTimeNow() - 3600);
                  },
                  "the token time is -3600 s from the server clock"},
        Rejection{"ForeignKey",
                  [](const PacketCodec& c, const Bytes&) {
                      PacketCodec::Keys keys = PacketCodec::KeysFromSettings();
                      keys.desKey = "otherkey";
                      (void)c;
                      return PacketCodec(keys).EncodeClient(proto::kEcho, {}, 2, PacketCodec::TokenTimeNow());
                  },
                  "the token time is"},
        Rejection{"LengthFieldTooSmall",
                  [](const PacketCodec&, const Bytes&) {
                      Bytes p(24, 0);
                      wire::WriteInt32(p.data(), 12);
                      return p;
                  },
                  "length field 12 is outside 20.."}),
    [](const auto& info) { return std::string(info.param.name); });

// A recorded login replayed on a new connection within the token window is refused: the
// first packet of a connection must not have opened another one before.
TEST_F(GameServerTest, ARecordedLoginReplayedOnANewConnectionIsRefused) {
    LogCapture log;
    const Bytes login =
        codec_.EncodeClient(proto::kLogin, engine::AsBytes("ann"), 1, PacketCodec::TokenTimeNow());
    RawClient first(server_.port());
    first.Send(login);
    ASSERT_TRUE(RunUntil([&] { return first.Pump() && Packets(first.received()).size() == 2; }, kIoFrames));

    RawClient replay(server_.port());
    replay.Send(login);
    ASSERT_TRUE(RunUntil([&] { return !replay.Pump(); }, kIoFrames));
    EXPECT_TRUE(Packets(replay.received()).empty());
    ASSERT_TRUE(RunUntil([&] { return log.Contains("(a replay)", engine::LogLevel::Error); }, kIoFrames));

    // A login of its own (other bytes) is welcome, and the first connection goes on.
    RawClient other(server_.port());
    other.Send(codec_.EncodeClient(proto::kLogin, engine::AsBytes("bob"), 1, PacketCodec::TokenTimeNow()));
    ASSERT_TRUE(RunUntil([&] { return other.Pump() && Packets(other.received()).size() == 2; }, kIoFrames));
    first.Send(codec_.EncodeClient(proto::kEcho, engine::AsBytes("x"), 2, PacketCodec::TokenTimeNow()));
    ASSERT_TRUE(RunUntil([&] { return first.Pump() && Packets(first.received()).size() == 3; }, kIoFrames));
}

// A client that starts again within the token's second sends the very same login: once its
// first connection has closed, the same bytes from the same address are its own, not a replay.
TEST_F(GameServerTest, TheSameLoginAgainAfterItsConnectionClosedIsWelcome) {
    LogCapture log;
    const Bytes login =
        codec_.EncodeClient(proto::kLogin, engine::AsBytes("ann"), 1, PacketCodec::TokenTimeNow());
    {
        RawClient first(server_.port());
        first.Send(login);
        ASSERT_TRUE(
            RunUntil([&] { return first.Pump() && Packets(first.received()).size() == 2; }, kIoFrames));
    }
    ASSERT_TRUE(RunUntil([&] { return log.Contains("disconnected", engine::LogLevel::Info); }, kIoFrames));
    RawClient again(server_.port());
    again.Send(login);
    ASSERT_TRUE(RunUntil([&] { return again.Pump() && Packets(again.received()).size() == 2; }, kIoFrames));
    EXPECT_FALSE(log.Contains("(a replay)", engine::LogLevel::Error));
}

// Clients that ask for pushes and never read cannot make the server grow: a connection whose
// replies wait is not read any more, so what the server holds stays near the pause limit.
TEST_F(GameServerTest, ClientsThatNeverReadDoNotMakeTheServerGrow) {
    GameServer::Options options = GameServer::OptionsFromSettings();
    options.readPause = 256 * 1024;
    options.memoryBudget = 2 * 1024 * 1024;
    GameServer server(PacketCodec::FromSettings(), options);
    server.Start("127.0.0.1", 0);
    constexpr int kClients = 16;
    std::vector<std::unique_ptr<RawClient>> clients;
    Bytes count(4);
    for (int i = 0; i < kClients; ++i) {
        // Each client its own first packet (the same bytes twice would be refused as a replay).
        wire::WriteInt32(count.data(), proto::kMaxPushCount - i);
        clients.push_back(std::make_unique<RawClient>(server.port()));
        Bytes requests;
        for (int k = 1; k <= 3000; ++k) {
            Bytes one =
                codec_.EncodeClient(proto::kPushRequest, ByteView(count), k, PacketCodec::TokenTimeNow());
            requests.insert(requests.end(), one.begin(), one.end());
        }
        clients.back()->Send(requests);  // 3000 x about 16 KB of replies asked for, none read
    }
    // The server works on its own thread: waited for with a deadline, not by frames.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.stats().pausedConnections < kClients && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(server.stats().pausedConnections, kClients)
        << server.stats().pausedConnections << " paused, " << server.stats().connections << " connections, "
        << server.stats().queuedBytes << " bytes queued";
    // Each connection holds at most its pause limit and one reply more; the budget caps them all
    // (the kernel's socket buffers hold the rest, unread).
    const auto stats = server.stats();
    EXPECT_LE(stats.queuedBytes, kClients * (options.readPause + 64 * 1024));
    EXPECT_EQ(stats.connections, kClients);
    server.Stop();
}

#ifndef MOONPORT_NO_DESCRIPTOR_EXHAUSTION_TESTS  // see tests/CMakeLists.txt
// Out of descriptors, the listener rests instead of failing accept in a busy loop, logs once
// per rest, and the waiting client is served once descriptors are free again.
TEST_F(GameServerTest, OutOfDescriptorsTheListenerRestsAndRecovers) {
    LogCapture log;
    RawClient waiting(server_.port());  // in the backlog until the server can accept it
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    std::vector<int> held;
    {
        rlimit low = old;
        int probe = ::dup(0);
        low.rlim_cur = static_cast<rlim_t>(probe + 1);
        ::close(probe);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int fd; (fd = ::dup(0)) >= 0;) {
            held.push_back(fd);
        }
    }
    const Bytes echo =
        codec_.EncodeClient(proto::kEcho, engine::AsBytes("late"), 1, PacketCodec::TokenTimeNow());
    waiting.Send(echo);
    // Wait through two rests (50 ms, then 100 ms): a busy loop would fail accept thousands of times.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server_.stats().acceptFailures < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    const int failures = server_.stats().acceptFailures;
    for (int fd : held) {
        ::close(fd);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_LE(failures, 4);
    EXPECT_LE(log.Count("Failed to accept", engine::LogLevel::Error), 2);
    ASSERT_TRUE(
        RunUntil([&] { return waiting.Pump() && Packets(waiting.received()).size() == 1; }, kIoFrames));
    EXPECT_EQ(Packets(waiting.received())[0],
              PacketCodec::EncodeServer(proto::kEcho, 0, engine::AsBytes("late")));
}
#endif  // MOONPORT_NO_DESCRIPTOR_EXHAUSTION_TESTS

TEST_F(GameServerTest, StopClosesTheListener) {
    const int port = server_.port();
    server_.Stop();
    net().SendConnect("127.0.0.1", port);
    ASSERT_TRUE(RunUntil([&] { return !host_.calls.empty(); }, kIoFrames));
    EXPECT_EQ(host_.calls[0].name, "Network.OnDisconnect");
    EXPECT_EQ(host_.calls[0].error, static_cast<int>(ENetError::ConnectFail));
}

}  // namespace
}  // namespace moonport::test
