/*
 * Checks the packet formats and the cutting of a received byte stream back into packets, without
 * opening a socket. Packets are built with PacketCodec, changed or cut into pieces where a test
 * needs it, and then decoded or pushed into a ByteArrayBuffer, whose output must equal the packets
 * that went in. A client packet has a 24-byte header with a checksum and an encrypted token, a
 * server packet a 12-byte one without them. FromSettings reads the static BuildSettings, so tests
 * that change a setting use the fixture that clears them afterwards.
 */
#include <gtest/gtest.h>
#include <nettle/des.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "download/CRC32.h"
#include "engine/core/BuildSettings.h"
#include "net/ByteArrayBuffer.h"
#include "net/ByteCode.h"
#include "net/Defaults.h"
#include "net/PacketCodec.h"
#include "net/Wire.h"

namespace moonport {
namespace {

using engine::Bytes;
using engine::ByteView;

std::int32_t Int(ByteView b, std::size_t at) {
    return wire::ReadInt32(b.data() + at);
}

// The result is 12 + bodySize bytes long: length field, id, error code 0, then the body. Different
// fill values let a comparison tell one packet's body from another's.
Bytes ServerPacket(std::int32_t id, std::size_t bodySize, std::uint8_t fill) {
    Bytes body(bodySize, fill);
    return PacketCodec::EncodeServer(id, 0, body);
}

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Settings are static and outlive a test, so a key left behind would change the codec that a later
// test in the same process gets from FromSettings.
class NetSettingsTest : public ::testing::Test {
  protected:
    void TearDown() override { engine::BuildSettings::Clear(); }
};

TEST(ClientPacket, LayoutChecksumAndTokenForEmptyAndShortBodies) {
    const PacketCodec codec = PacketCodec::FromSettings();
    const std::string prefix(net::defaults::kChecksumPrefix);
    struct Case {
        std::int32_t id;
        Bytes body;
        std::size_t size;
    };
    for (const Case& c : {Case{5, {}, 24}, Case{7, {1, 2, 3}, 27}}) {
        const Bytes p = codec.EncodeClient(c.id, c.body, 9, 1700000000);
        ASSERT_EQ(p.size(), c.size);
        // The length field does not count its own four bytes: a 27-byte packet carries 23.
        EXPECT_EQ(Int(p, 0), static_cast<std::int32_t>(c.size - 4));
        // The checksum runs over the prefix followed by everything from offset 8 on, which leaves
        // out the length and the checksum itself. The prefix is not part of the packet, so both
        // ends need the same one.
        Bytes checked(prefix.begin(), prefix.end());
        checked.insert(checked.end(), p.begin() + 8, p.end());
        EXPECT_EQ(static_cast<std::uint32_t>(Int(p, 4)),
                  static_cast<std::uint32_t>(CRC32::GetCRC32(checked)));
        EXPECT_EQ(Int(p, 16), c.id);
        EXPECT_EQ(Int(p, 20), 0);
        EXPECT_EQ(Bytes(p.begin() + 24, p.end()), c.body);

        // The token's first cipher block is DES of (T, S) xor the IV in big-endian form.
        std::uint8_t block[8];
        wire::WriteInt32(block, 1700000000);
        wire::WriteInt32(block + 4, 9);
        const std::uint64_t iv = PacketCodec::ParseIv(net::defaults::kDesIv);
        for (int i = 0; i < 8; ++i) {
            block[i] ^= static_cast<std::uint8_t>(iv >> (56 - 8 * i));
        }
        des_ctx des;
        des_set_key(&des, reinterpret_cast<const std::uint8_t*>(net::defaults::kDesKey.data()));
        std::uint8_t want[8];
        // The token is a single 8-byte block, so chaining comes down to the one xor above, and
        // calling Nettle directly gives an expected value that does not depend on the codec.
        des_encrypt(&des, 8, want, block);
        EXPECT_EQ(0, std::memcmp(p.data() + 8, want, 8));

        const auto fields = codec.DecodeClient(p);
        const auto token = codec.ReadToken(fields.token);
        EXPECT_EQ(token.time, 1700000000);
        EXPECT_EQ(token.sendCount, 9);
    }
}

TEST_F(NetSettingsTest, KeysIvAndPrefixComeFromTheSettings) {
    const Bytes before = PacketCodec::FromSettings().EncodeClient(1, {}, 1, 100);
    engine::BuildSettings::Set(std::string(net::defaults::kChecksumPrefixSetting), "other#7");
    // Time and counter are fixed arguments, so the two packets may differ in the checksum alone;
    // everything from offset 8 stays the same.
    const Bytes prefixed = PacketCodec::FromSettings().EncodeClient(1, {}, 1, 100);
    EXPECT_EQ(Bytes(before.begin() + 8, before.end()), Bytes(prefixed.begin() + 8, prefixed.end()));
    EXPECT_NE(Int(before, 4), Int(prefixed, 4));

    engine::BuildSettings::Set(std::string(net::defaults::kDesKeySetting), "12345678");
    engine::BuildSettings::Set(std::string(net::defaults::kDesIvSetting), "-2");
    const PacketCodec rekeyed = PacketCodec::FromSettings();
    const Bytes p = rekeyed.EncodeClient(1, {}, 1, 100);
    EXPECT_NE(Bytes(before.begin() + 8, before.begin() + 16), Bytes(p.begin() + 8, p.begin() + 16));
    EXPECT_EQ(rekeyed.ReadToken(rekeyed.DecodeClient(p).token).sendCount, 1);
    EXPECT_EQ(PacketCodec::ParseIv("-2"), 0xFFFFFFFFFFFFFFFEull);

    engine::BuildSettings::Set(std::string(net::defaults::kDesKeySetting), "short");
    EXPECT_THROW(PacketCodec::FromSettings(), std::invalid_argument);
    engine::BuildSettings::Set(std::string(net::defaults::kDesKeySetting), "12345678");
    engine::BuildSettings::Set(std::string(net::defaults::kDesIvSetting), "0x1g");
    EXPECT_THROW(PacketCodec::FromSettings(), std::invalid_argument);
}

// Exact halves go to the even second: 0.5 s gives 0, while 1.5 s and 2.5 s both give 2. One
// nanosecond past 2.5 s is no longer a tie and gives 3.
TEST(ClientPacket, TokenTimeRoundsToNearestWithTiesToEven) {
    constexpr std::int64_t s = 1'000'000'000;
    const std::pair<std::int64_t, std::int32_t> cases[] = {
        {0, 0},
        {s / 2, 0},
        {s + s / 2, 2},
        {2 * s + s / 2, 2},
        {2 * s + s / 2 + 1, 3},
        {3 * s - 1, 3},
        {7 * s + 499999999, 7},
    };
    for (auto [ns, want] : cases) {
        EXPECT_EQ(PacketCodec::RoundSeconds(ns), want) << ns;
    }
}

TEST(ClientPacket, DecodeRejectsBadLengthAndAnyChangedByte) {
    const PacketCodec codec = PacketCodec::FromSettings();
    const Bytes body{9, 8, 7};
    const Bytes good = codec.EncodeClient(3, body, 1, 100);
    EXPECT_NO_THROW(codec.DecodeClient(good));
    // The loop starts behind the length field. A flip in bytes 4 to 7 alters the stored checksum,
    // a later one the data it covers, so either way the two no longer match.
    for (std::size_t i = 4; i < good.size(); ++i) {
        Bytes bad = good;
        bad[i] ^= 0x01;
        EXPECT_THROW(codec.DecodeClient(bad), PacketError) << "byte " << i;
    }
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_THROW(codec.DecodeClient(longer), PacketError);
    EXPECT_THROW(codec.DecodeClient(ByteView(good).first(20)), PacketError);
}

TEST(ServerPacket, DecodeKeepsTheDefaultBodyOfAHeaderOnlyPacket) {
    ByteCode code;
    // Empty input is a plain false, whereas 11 bytes, one short of the header, throw.
    EXPECT_FALSE(PacketCodec::DecodeServer({}, code));
    EXPECT_THROW(PacketCodec::DecodeServer(ByteView(ServerPacket(1, 0, 0)).first(11), code), PacketError);

    ASSERT_TRUE(PacketCodec::DecodeServer(PacketCodec::EncodeServer(42, -3, Bytes{1, 2}), code));
    EXPECT_EQ(code.getTypeId(), 42);
    EXPECT_EQ(code.getErrorCode(), -3);
    EXPECT_EQ(Bytes(code.getBody().begin(), code.getBody().end()), (Bytes{1, 2}));
    EXPECT_EQ(code.getLength(), 10u);

    // A reused ByteCode must not keep the previous packet's body.
    ASSERT_TRUE(PacketCodec::DecodeServer(ServerPacket(43, 0, 0), code));
    EXPECT_EQ(code.getTypeId(), 43);
    EXPECT_EQ(Bytes(code.getBody().begin(), code.getBody().end()), Bytes(1024, 0));
    // The length counts the 1024 default bytes, although the packet's own field says just 8.
    EXPECT_EQ(code.getLength(), 8u + 1024u);

    Bytes out{5};
    code.moveBodyTo(out);
    EXPECT_EQ(out, Bytes(1024, 0));
}

TEST(ByteArrayBuffer, SplitsPacketsInOrderAndWaitsForTheRest) {
    ByteArrayBuffer buffer;
    const Bytes a = ServerPacket(1, 3, 0xAA);
    const Bytes b = ServerPacket(2, 0, 0);
    buffer.pushByteArray(Concat({a, b}));
    EXPECT_EQ(buffer.split(), (std::vector<Bytes>{a, b}));
    EXPECT_FALSE(buffer.hasBuffer());
    EXPECT_EQ(buffer.afterLength(), 0u);

    // Three pushes, the first ending inside the length field: nothing until the last.
    const Bytes c = ServerPacket(3, 40, 0xCC);
    buffer.pushByteArray(ByteView(c).first(2));
    EXPECT_TRUE(buffer.split().empty());
    buffer.pushByteArray(ByteView(c).subspan(2, 20));
    EXPECT_TRUE(buffer.split().empty());
    buffer.pushByteArray(ByteView(c).subspan(22));
    EXPECT_EQ(buffer.split(), std::vector<Bytes>{c});
    EXPECT_FALSE(buffer.hasBuffer());

    // A packet short by at most its length field's size still waits for the rest.
    const Bytes d = ServerPacket(4, 10, 0xDD);
    buffer.pushByteArray(Concat({a, Bytes(d.begin(), d.end() - 3)}));
    EXPECT_EQ(buffer.split(), std::vector<Bytes>{a});
    EXPECT_TRUE(buffer.hasBuffer());
    buffer.pushByteArray(ByteView(d).last(3));
    EXPECT_EQ(buffer.split(), std::vector<Bytes>{d});

    // A buffer released right behind a length field: the next push carries that packet's content.
    buffer.pushByteArray(Concat({a, Bytes(d.begin(), d.begin() + 4)}));
    EXPECT_EQ(buffer.split(), std::vector<Bytes>{a});
    // After the split no bytes are held, yet the buffer remembers the length it has read, 18 for
    // d's ten body bytes. The next push then starts with the id, and split still has to return d
    // with its length field in front.
    EXPECT_FALSE(buffer.hasBuffer());
    EXPECT_EQ(buffer.length(), 18);
    buffer.pushByteArray(ByteView(d).subspan(4));
    EXPECT_EQ(buffer.split(), std::vector<Bytes>{d});
}

TEST(ByteArrayBuffer, RandomChunkingsGiveTheSamePackets) {
    // The fixed seed makes the same packets and chunk sizes on each run, so a failing round can be
    // repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        std::vector<Bytes> packets;
        const int count = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < count; ++i) {
            // About one body in eight has 30000 to 79999 bytes, more than the largest chunk of
            // 20480, so such a packet has to be put together from several pushes.
            const std::size_t body = rng() % 8 == 0 ? 30000 + rng() % 50000 : rng() % 64;
            packets.push_back(ServerPacket(i, body, static_cast<std::uint8_t>(i)));
        }
        const Bytes stream = Concat(packets);
        ByteArrayBuffer buffer;
        PacketQueue queue;
        std::vector<Bytes> got;
        for (std::size_t at = 0; at < stream.size();) {
            // Odd rounds use chunks of 1 to 7 bytes, which often cut through a length field; even
            // rounds go up to 20480. The minimum keeps the last chunk inside the stream.
            const std::size_t n =
                std::min<std::size_t>(stream.size() - at, 1 + rng() % (round % 2 ? 7 : 20480));
            buffer.pushByteArray(ByteView(stream).subspan(at, n));
            at += n;
            if (round % 3 == 0) {
                for (auto& p : buffer.split()) {
                    got.push_back(std::move(p));
                }
            } else {
                buffer.splitInto(queue);
                // Stopping at random leaves packets in the queue while more are added, so order
                // across pushes is tested too. The bytes are copied out before pop removes the
                // front.
                while (!queue.empty() && rng() % 4 != 0) {
                    got.emplace_back(queue.front().begin(), queue.front().end());
                    queue.pop();
                }
            }
        }
        while (!queue.empty()) {
            got.emplace_back(queue.front().begin(), queue.front().end());
            queue.pop();
        }
        ASSERT_EQ(got, packets) << "round " << round;
        EXPECT_FALSE(buffer.hasBuffer());
    }
}

TEST(ByteArrayBuffer, AStreamThatNeverEndsOnAPacketBoundaryDoesNotGrowTheBuffer) {
    ByteArrayBuffer buffer;
    const Bytes packet = ServerPacket(1, 13, 1);  // 25 bytes: 20480-byte reads never line up
    Bytes stream;
    for (int i = 0; i < 40000; ++i) {
        stream.insert(stream.end(), packet.begin(), packet.end());
    }
    std::size_t packets = 0;
    std::size_t largest = 0;
    for (std::size_t at = 0; at < stream.size(); at += 20480) {
        buffer.pushByteArray(ByteView(stream).subspan(at, std::min<std::size_t>(20480, stream.size() - at)));
        packets += buffer.split().size();
        largest = std::max(largest, buffer.buffer().size());
    }
    EXPECT_EQ(packets, 40000u);
    EXPECT_LT(largest, 200u * 1024u);
}

TEST(ByteArrayBuffer, ALengthFieldNoPacketCanCarryStopsFraming) {
    const std::int32_t max = 4096;
    const Bytes good = ServerPacket(1, 2, 7);
    // A field counts id and error code, so 8 is the least a packet can carry and 7 is just too
    // small. The limit applies to the field, not to the whole packet: 4097 is refused, while the
    // largest packet below has field 4096 and is 4100 bytes long.
    for (std::int32_t field : {7, 0, 4, -1, INT_MIN, max + 1, INT_MAX}) {
        ByteArrayBuffer buffer(max);
        Bytes bad(12, 0);
        wire::WriteInt32(bad.data(), field);
        buffer.pushByteArray(Concat({good, bad}));
        EXPECT_EQ(buffer.split(), std::vector<Bytes>{good}) << field;
        EXPECT_TRUE(buffer.broken()) << field;
        EXPECT_NE(buffer.brokenReason().find(std::to_string(field)), std::string::npos);
        // Once broken, the buffer yields nothing, even for a well-formed packet, until clear()
        // resets it.
        buffer.pushByteArray(good);
        EXPECT_TRUE(buffer.split().empty());
        buffer.clear();
        EXPECT_FALSE(buffer.broken());
        buffer.pushByteArray(good);
        EXPECT_EQ(buffer.split(), std::vector<Bytes>{good});
    }
    ByteArrayBuffer edge(max);
    const Bytes largest = ServerPacket(2, max - 8, 3);
    edge.pushByteArray(largest);
    EXPECT_EQ(edge.split(), std::vector<Bytes>{largest});
    EXPECT_FALSE(edge.broken());
}

TEST(PacketQueue, KeepsOrderAcrossManyPushesAndPops) {
    PacketQueue queue;
    std::int32_t next = 0;
    std::int32_t expect = 0;
    for (int round = 0; round < 20; ++round) {
        // Each round adds 700 packets and removes 500, so the queue grows by 200 a time and 4000
        // of the 14000 are left at the end.
        for (int i = 0; i < 700; ++i, ++next) {
            queue.push(ServerPacket(next, static_cast<std::size_t>(next % 5), 1));
        }
        for (int i = 0; i < 500; ++i, ++expect) {
            ASSERT_EQ(Int(queue.front(), 4), expect);
            ASSERT_EQ(queue.front().size(), 12u + static_cast<std::size_t>(expect % 5));
            queue.pop();
        }
    }
    EXPECT_EQ(queue.size(), static_cast<std::size_t>(next - expect));
    queue.clear();
    EXPECT_TRUE(queue.empty());
    EXPECT_THROW(queue.pop(), std::out_of_range);
}

}  // namespace
}  // namespace moonport
