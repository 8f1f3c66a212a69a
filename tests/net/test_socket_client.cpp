/*
 * Runs the client's networking against real loopback sockets and checks what reaches the script
 * side. A test typically connects, lets the listener send or close, and runs frames; the calls
 * that come out are recorded in host_.calls, where entry 0 is the connect once ConnectTo has
 * succeeded. Arrival times are not fixed, so tests wait with RunUntil for a condition and then
 * often run a few more frames to catch a call that should not come. Settings such as the packet
 * limit are set before connecting.
 */
#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "NetFixture.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/FrameWake.h"
#include "net/Defaults.h"
#include "net/PacketCodec.h"
#include "net/Wire.h"

namespace moonport::test {
namespace {

using engine::Bytes;
using engine::ByteView;

Bytes Seq(std::int32_t i) {
    Bytes b(4);
    wire::WriteInt32(b.data(), i);
    return b;
}

TEST_F(NetTest, ARefusedConnectionGivesOneDisconnectWithConnectFailOnTheMainThread) {
    RefusingPort refusing;
    net().SendConnect("127.0.0.1", refusing.port());
    ASSERT_TRUE(RunUntil([&] { return !host_.calls.empty(); }, kIoFrames));
    Frames(5);
    ASSERT_EQ(host_.calls.size(), 1u);
    const auto& call = host_.calls[0];
    EXPECT_EQ(call.name, "Network.OnDisconnect");
    EXPECT_EQ(call.id, 0);
    EXPECT_FALSE(call.data.has_value());
    EXPECT_EQ(call.error, static_cast<int>(ENetError::ConnectFail));
    // Script calls have to come from the thread that runs the frames, whichever thread does the
    // connecting.
    EXPECT_EQ(call.thread, std::this_thread::get_id());
    EXPECT_FALSE(net().socketClient().IsConnect());
}

TEST_F(NetTest, ANameThatResolvesToNothingLogsHostInvalidAndQueuesNothing) {
    LogCapture log;
    net().SendConnect("", 80);
    Frames(3);
    // An unresolved host is reported in the log alone: no OnDisconnect follows, so a script
    // waiting for one gets nothing.
    EXPECT_EQ(log.Count("host invalid", engine::LogLevel::Error), 1);
    EXPECT_TRUE(host_.calls.empty());
    EXPECT_EQ(NetManager::EventCount(), 0u);
}

TEST_F(NetTest, SendsTheHeaderWithChecksumAndACounterStartingAtOne) {
    LoopbackListener server;
    ConnectTo(server);
    const auto& connect = host_.calls.at(0);
    EXPECT_EQ(connect.id, 0);
    EXPECT_FALSE(connect.data.has_value());
    EXPECT_EQ(connect.error, 0);

    // No body and an empty body look the same on the wire: both give a bare 24-byte packet, which
    // makes 24 + 27 + 24 = 75 bytes in all.
    net().SendMessage(5, std::nullopt);
    const Bytes body{1, 2, 3};
    net().SendMessage(7, ByteView(body));
    net().SendMessage(8, ByteView());
    ASSERT_TRUE(
        RunUntil([&] { return server.Pump() && server.received().size() >= 24 + 27 + 24; }, kIoFrames));
    const Bytes& got = server.received();
    ASSERT_EQ(got.size(), 75u);

    const PacketCodec codec = PacketCodec::FromSettings();
    // DecodeClient throws on a wrong length or checksum, so getting through it already proves
    // both.
    const auto first = codec.DecodeClient(ByteView(got).first(24));
    EXPECT_EQ(wire::ReadInt32(got.data()), 20);
    EXPECT_EQ(first.messageId, 5);
    EXPECT_EQ(first.errorCode, 0);
    EXPECT_EQ(codec.ReadToken(first.token).sendCount, 1);
    // The clock may have moved on since the send and both times are in whole seconds, hence the
    // tolerance.
    EXPECT_LE(std::abs(codec.ReadToken(first.token).time - PacketCodec::TokenTimeNow()), 2);

    const auto second = codec.DecodeClient(ByteView(got).subspan(24, 27));
    EXPECT_EQ(wire::ReadInt32(got.data() + 24), 23);
    EXPECT_EQ(second.messageId, 7);
    EXPECT_EQ(Bytes(second.body.begin(), second.body.end()), body);
    EXPECT_EQ(codec.ReadToken(second.token).sendCount, 2);

    const auto third = codec.DecodeClient(ByteView(got).subspan(51));
    EXPECT_EQ(third.messageId, 8);
    EXPECT_EQ(codec.ReadToken(third.token).sendCount, 3);
}

TEST_F(NetTest, AServerThatClosesGivesReceiveFailOnTheNextRead) {
    LoopbackListener server;
    ConnectTo(server);
    server.CloseConnection();
    ASSERT_TRUE(RunUntil([&] { return host_.Count("Network.OnDisconnect") > 0; }, kIoFrames));
    Frames(3);
    EXPECT_EQ(host_.Count("Network.OnDisconnect"), 1);
    EXPECT_EQ(host_.calls.back().error, static_cast<int>(ENetError::ReceiveFail));
    EXPECT_FALSE(net().socketClient().IsConnect());

    // Disconnected: sends go nowhere and queue nothing.
    net().SendMessage(1, std::nullopt);
    Frames(3);
    EXPECT_EQ(host_.calls.size(), 2u);
    EXPECT_EQ(NetManager::EventCount(), 0u);
}

TEST_F(NetTest, FortyFivePacketsInOneReadAreDeliveredThirtyThenFifteen) {
    LoopbackListener server;
    ConnectTo(server);
    Bytes burst;
    for (std::int32_t i = 1; i <= 44; ++i) {
        PacketCodec::AppendServer(burst, i, i % 3, Seq(i));
    }
    PacketCodec::AppendServer(burst, 45, 0, {});  // header only
    server.Send(burst);
    // The whole burst has to be in the socket before the next frame, or the client might read it
    // in parts and the split of 30 and 15 would not hold.
    ASSERT_TRUE(server.Flush());
    ASSERT_TRUE(RunUntil([&] { return host_.Count("Network.OnSocket") > 0; }, kIoFrames));
    EXPECT_EQ(host_.Count("Network.OnSocket"), 30);
    Frame();
    ASSERT_EQ(host_.Count("Network.OnSocket"), 45);
    Frame();
    EXPECT_EQ(host_.Count("Network.OnSocket"), 45);

    // Entry 0 is the connect, so packet i sits at index i, and packets 31 to 45 must carry the
    // number of the following frame.
    const long long firstFrame = host_.calls[1].frame;
    for (std::int32_t i = 1; i <= 45; ++i) {
        const auto& call = host_.calls[static_cast<std::size_t>(i)];
        EXPECT_EQ(call.name, "Network.OnSocket");
        EXPECT_EQ(call.id, i);
        EXPECT_EQ(call.frame, firstFrame + (i > 30 ? 1 : 0));
        if (i < 45) {
            EXPECT_EQ(call.error, i % 3);
            EXPECT_EQ(call.data, Seq(i));
        } else {
            EXPECT_EQ(call.data, Bytes(1024, 0));
        }
    }
}

// The pacing sleep ends when the game server's data arrives, and is skipped while packets of an
// earlier read still wait for their frame.
TEST_F(NetTest, ArrivingDataAndWaitingPacketsEndThePacingSleep) {
    LoopbackListener server;
    ConnectTo(server);
    // Sleep(0) uses up a pending signal without waiting; otherwise the later Sleep(60) could
    // return true for the connect and not for the data.
    engine::FrameWake::Sleep(0);  // the connect's own signal
    Frame();                      // a read that finds nothing watches the socket
    server.Send(ServerPacket(7, 0, Seq(7)));
    ASSERT_TRUE(server.Flush());
    EXPECT_TRUE(engine::FrameWake::Sleep(60));
    ASSERT_TRUE(RunUntil([&] { return host_.Count("Network.OnSocket") == 1; }, kIoFrames));
    EXPECT_FALSE(engine::FrameWake::Sleep(0));

    Bytes burst;
    for (std::int32_t i = 1; i <= 40; ++i) {
        PacketCodec::AppendServer(burst, i, 0, Seq(i));
    }
    server.Send(burst);
    ASSERT_TRUE(server.Flush());
    ASSERT_TRUE(RunUntil([&] { return host_.Count("Network.OnSocket") > 1; }, kIoFrames));
    EXPECT_EQ(host_.Count("Network.OnSocket"), 31);
    EXPECT_TRUE(engine::FrameWake::Sleep(0));  // ten more are for the next frame
    Frame();
    EXPECT_EQ(host_.Count("Network.OnSocket"), 41);
}

TEST_F(NetTest, AScriptErrorForOneMessageIsLoggedAndTheNextStillDispatch) {
    LoopbackListener server;
    ConnectTo(server);
    // The hook throws inside the script call for id 3. That call is still counted, so all five
    // appear, and packets 4 and 5 show that the exception does not end the dispatch.
    host_.fail = [](const RecordingScriptHost::Call& call) {
        if (call.name == "Network.OnSocket" && call.id == 3) {
            throw std::runtime_error("attempt to index a nil value");
        }
    };
    Bytes burst;
    for (std::int32_t i = 1; i <= 5; ++i) {
        PacketCodec::AppendServer(burst, i, 0, Seq(i));
    }
    LogCapture log;
    server.Send(burst);
    ASSERT_TRUE(RunUntil([&] { return host_.Count("Network.OnSocket") > 0; }, kIoFrames));
    EXPECT_EQ(host_.Count("Network.OnSocket"), 5);
    EXPECT_EQ(log.Count("Message Analysis Error: ", engine::LogLevel::Error), 1);
    EXPECT_EQ(log.Count("Message Analysis Error: 3\nattempt to index a nil value", engine::LogLevel::Error),
              1);
    EXPECT_EQ(host_.calls.back().id, 5);
}

TEST_F(NetTest, DisconnectCallsNoScriptFunction) {
    LoopbackListener server;
    ConnectTo(server);
    net().Disconnect();
    Frames(5);
    // The one call is the connect: closing on purpose is not reported to the script, though the
    // server does see the connection end.
    EXPECT_EQ(host_.calls.size(), 1u);
    EXPECT_FALSE(net().socketClient().IsConnect());
    ASSERT_TRUE(RunUntil([&] { return !server.Pump(); }, kIoFrames));
}

TEST_F(NetTest, ALargePacketArrivesWholeOverManyReads) {
    LoopbackListener server;
    ConnectTo(server);
    Bytes body(3 * 1024 * 1024 + 17);
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Neighbouring bytes differ (7, 38, 69 and so on), so a byte lost or moved by a small
        // distance shows in the comparison.
        body[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    server.Send(PacketCodec::EncodeServer(77, 0, body));
    ASSERT_TRUE(RunUntil(
        [&] {
            // Three megabytes may not fit into the socket at once, so the listener has to go on
            // sending between frames while the client reads; a single Flush up front could leave
            // the rest unsent.
            server.Flush();
            return host_.Count("Network.OnSocket") > 0;
        },
        kIoFrames));
    EXPECT_EQ(host_.calls.back().id, 77);
    EXPECT_TRUE(host_.calls.back().data == body);
}

// A peer that reads nothing: the send gives up at its one deadline (not one time-out per partial
// send) and the connection ends with SendFail.
TEST_F(NetTest, ASendToAPeerThatDoesNotReadEndsAtOneDeadlineWithSendFail) {
    engine::BuildSettings::Set(std::string(net::defaults::kSendTimeoutSetting), "200");
    // The limit of 64 MiB leaves room for the 32 MiB body, so the time-out is what ends the send.
    engine::BuildSettings::Set(std::string(net::defaults::kMaxPacketSizeSetting), std::to_string(64 << 20));
    LoopbackListener server;
    ConnectTo(server);
    const Bytes body(32 << 20, 0x5a);  // more than the loopback socket buffers hold
    LogCapture log;
    // SendMessage blocks until its deadline of 200 ms: the log entry and the closed state are
    // there as soon as it returns, with no frame run. Only the script call waits for one.
    net().SendMessage(3, ByteView(body));
    EXPECT_EQ(log.Count("timed out after 200 ms", engine::LogLevel::Error), 1);
    EXPECT_FALSE(net().socketClient().IsConnect());
    ASSERT_TRUE(RunUntil([&] { return host_.Count("Network.OnDisconnect") > 0; }, kIoFrames));
    EXPECT_EQ(host_.calls.back().error, static_cast<int>(ENetError::SendFail));
}

struct BadLength {
    const char* name;
    std::int32_t field;
    bool afterAGoodPacket;
};

class BadLengthTest : public NetTest, public ::testing::WithParamInterface<BadLength> {};

TEST_P(BadLengthTest, ClosesTheConnectionWithOneReceiveFail) {
    // The limit is lowered so that 4097 is the first value too large; 8 stays the smallest
    // allowed.
    engine::BuildSettings::Set(std::string(net::defaults::kMaxPacketSizeSetting), "4096");
    LoopbackListener server;
    ConnectTo(server);
    Bytes stream;
    if (GetParam().afterAGoodPacket) {
        PacketCodec::AppendServer(stream, 9, 0, Seq(9));
    }
    Bytes bad(16, 0);
    wire::WriteInt32(bad.data(), GetParam().field);
    stream.insert(stream.end(), bad.begin(), bad.end());
    // More data behind the bad field must not be read as packets.
    PacketCodec::AppendServer(stream, 10, 0, Seq(10));

    LogCapture log;
    server.Send(stream);
    ASSERT_TRUE(RunUntil([&] { return host_.Count("Network.OnDisconnect") > 0; }, kIoFrames));
    Frames(5);
    EXPECT_EQ(host_.Count("Network.OnDisconnect"), 1);
    for (const auto& call : host_.calls) {
        if (call.name == "Network.OnDisconnect") {
            EXPECT_EQ(call.error, static_cast<int>(ENetError::ReceiveFail));
        }
    }
    // A good packet in front of the bad field is still delivered, but id 10 behind it must not be,
    // so the count is one at most.
    EXPECT_EQ(host_.Count("Network.OnSocket"), GetParam().afterAGoodPacket ? 1 : 0);
    EXPECT_EQ(log.Count("length field " + std::to_string(GetParam().field), engine::LogLevel::Error), 1);
    EXPECT_FALSE(net().socketClient().IsConnect());
    // The buffer's broken state has to be gone after the close, or the next connection would start
    // with a buffer that yields no packets.
    EXPECT_FALSE(net().socketClient().receiveBuffer().broken());
    ASSERT_TRUE(RunUntil([&] { return !server.Pump(); }, kIoFrames));
}

// The name field becomes part of the test's name, so it has to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Fields, BadLengthTest,
                         ::testing::Values(BadLength{"BelowEight", 7, false}, BadLength{"Zero", 0, false},
                                           BadLength{"Negative", -1, false},
                                           BadLength{"Lowest", INT_MIN, false},
                                           BadLength{"AboveMax", 4097, false},
                                           BadLength{"AfterAPacket", 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace moonport::test
