/*
 * Builds and takes apart the packets of both directions. A client packet is encoded as a length
 * field, a checksum, an encrypted token, a message id, an error code and the body; the token hides
 * a time and a send counter under DES. Decoding checks size, length and checksum before it hands
 * out any field, and leaves the token encrypted for ReadToken. Server packets carry neither
 * checksum nor token. Key schedule and IV are prepared once in the constructor, and the const
 * methods work on copies of the IV.
 */
#include "net/PacketCodec.h"

#include <nettle/cbc.h>

#include <charconv>
#include <chrono>
#include <cstring>

#include "download/CRC32.h"
#include "engine/core/BuildSettings.h"
#include "net/Defaults.h"
#include "net/Wire.h"

namespace moonport {
namespace {

constexpr std::size_t kTokenSize = 8;
// The length and checksum fields lie before this offset, so neither is covered by the checksum.
constexpr std::size_t kChecksummedFrom = 8;  // token, message id, error code, body

std::uint32_t Crc(engine::ByteView bytes) {
    return static_cast<std::uint32_t>(CRC32::GetCRC32(bytes));
}

}  // namespace

// Accepts decimal or 0x-prefixed hex with an optional sign and returns the 64-bit pattern. Sign
// and prefix are stripped by hand because std::from_chars takes neither a plus nor "0x". A second
// sign, trailing characters or a bare "0x" end in the exception.
std::uint64_t PacketCodec::ParseIv(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // A negative number may reach -2^63, the lowest signed value; without a minus the whole
    // unsigned range is allowed.
    const bool fits = !negative || value <= (std::uint64_t{1} << 63);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !fits) {
        throw std::invalid_argument("the DES IV '" + std::string(text) + "' is not a 64-bit integer");
    }
    // Two's complement negation: "-1" parses as 1 and becomes 0xFFFFFFFFFFFFFFFF.
    return negative ? ~value + 1 : value;
}

// A malformed IV setting throws here, while the key's length is checked only when the codec is
// constructed.
PacketCodec::Keys PacketCodec::KeysFromSettings() {
    Keys keys;
    keys.desKey = engine::BuildSettings::Get(net::defaults::kDesKeySetting, net::defaults::kDesKey);
    keys.desIv = ParseIv(engine::BuildSettings::Get(net::defaults::kDesIvSetting, net::defaults::kDesIv));
    keys.checksumPrefix =
        engine::BuildSettings::Get(net::defaults::kChecksumPrefixSetting, net::defaults::kChecksumPrefix);
    return keys;
}

PacketCodec::PacketCodec(Keys keys) : keys_(std::move(keys)) {
    if (keys_.desKey.size() != DES_KEY_SIZE) {
        // The key itself stays out of the message.
        throw std::invalid_argument("the DES key must hold 8 bytes, not " +
                                    std::to_string(keys_.desKey.size()));
    }
    // The most significant byte goes first: 0x0102030405060708 gives 01 02 03 and so on up to 08.
    for (std::size_t i = 0; i < iv_.size(); ++i) {
        iv_[i] = static_cast<std::uint8_t>(keys_.desIv >> (8 * (iv_.size() - 1 - i)));
    }
    // Weak keys are accepted: the key is fixed by the server, not chosen here.
    des_set_key(&des_, reinterpret_cast<const std::uint8_t*>(keys_.desKey.data()));
}

// Encrypts time and counter as one block plus a padding block, then keeps only the first cipher
// block. In CBC that block depends on nothing but the IV and the first plain block, which is why
// ReadToken can decrypt it alone.
std::array<std::uint8_t, 8> PacketCodec::MakeToken(std::int32_t time, std::int32_t sendCount) const {
    std::uint8_t plain[2 * DES_BLOCK_SIZE];
    wire::WriteInt32(plain, time);
    wire::WriteInt32(plain + 4, sendCount);
    std::memset(plain + DES_BLOCK_SIZE, DES_BLOCK_SIZE, DES_BLOCK_SIZE);  // PKCS#7: a whole block of 8s
    // cbc_encrypt overwrites the IV it is given, so it gets a copy; otherwise each token would
    // depend on the one before.
    std::uint8_t iv[DES_BLOCK_SIZE];
    std::memcpy(iv, iv_.data(), sizeof iv);
    std::uint8_t cipher[2 * DES_BLOCK_SIZE];
    cbc_encrypt(&des_, reinterpret_cast<nettle_cipher_func*>(des_encrypt), DES_BLOCK_SIZE, iv, sizeof plain,
                cipher, plain);
    std::array<std::uint8_t, 8> token{};
    std::memcpy(token.data(), cipher, token.size());
    return token;
}

// Any eight bytes decrypt to some pair of numbers, so it is up to the caller to judge the time and
// counter.
PacketCodec::TokenFields PacketCodec::ReadToken(std::span<const std::uint8_t, 8> token) const {
    std::uint8_t iv[DES_BLOCK_SIZE];
    std::memcpy(iv, iv_.data(), sizeof iv);
    std::uint8_t plain[DES_BLOCK_SIZE];
    cbc_decrypt(&des_, reinterpret_cast<nettle_cipher_func*>(des_decrypt), DES_BLOCK_SIZE, iv, DES_BLOCK_SIZE,
                plain, token.data());
    return {wire::ReadInt32(plain), wire::ReadInt32(plain + 4)};
}

// Rounds to the nearest second, with exact halves going to the even one: 2.5 s gives 2, 3.5 s
// gives 4.
std::int32_t PacketCodec::RoundSeconds(std::int64_t ns) {
    constexpr std::int64_t kNs = 1'000'000'000;
    std::int64_t q = ns / kNs;
    std::int64_t r = ns % kNs;
    // Division truncates towards zero, so a negative remainder is shifted to make q the floor. For
    // -1.5 s, q goes from -1 to -2 and r becomes half a second; -2 is even and stays.
    if (r < 0) {
        r += kNs;
        --q;
    }
    if (r > kNs / 2 || (r == kNs / 2 && (q & 1) != 0)) {
        ++q;
    }
    return static_cast<std::int32_t>(q);
}

std::int32_t PacketCodec::TokenTimeNow() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return RoundSeconds(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

engine::Bytes PacketCodec::EncodeClient(std::int32_t messageId, engine::ByteView body, std::int32_t sendCount,
                                        std::int32_t time) const {
    engine::Bytes out(wire::kClientHeaderSize + body.size());
    EncodeClientInto(out, messageId, body, sendCount, time);
    return out;
}

// `out` must have exactly the header's size plus the body's, and must not overlap `body`. Token,
// ids and body have to be in place before the checksum is computed.
void PacketCodec::EncodeClientInto(std::span<std::uint8_t> out, std::int32_t messageId, engine::ByteView body,
                                   std::int32_t sendCount, std::int32_t time) const {
    const std::size_t total = wire::kClientHeaderSize + body.size();
    if (out.size() != total || total - wire::kLengthFieldSize > static_cast<std::size_t>(INT32_MAX)) {
        throw std::invalid_argument("a client packet with a " + std::to_string(body.size()) +
                                    "-byte body does not fit " + std::to_string(out.size()) + " bytes");
    }
    std::uint8_t* p = out.data();
    auto token = MakeToken(time, sendCount);
    std::memcpy(p + 8, token.data(), kTokenSize);
    wire::WriteInt32(p + 16, messageId);
    wire::WriteInt32(p + 20, 0);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!body.empty()) {
        std::memcpy(p + wire::kClientHeaderSize, body.data(), body.size());
    }
    const std::string& prefix = keys_.checksumPrefix;
    std::uint32_t crc;
    if (prefix.size() <= kChecksummedFrom) {
        // The prefix goes right in front of the checksummed bytes, in the room the length and
        // checksum fields take, which are written afterwards.
        std::memcpy(p + kChecksummedFrom - prefix.size(), prefix.data(), prefix.size());
        // With a 3-byte prefix and a 2-byte body, the packet has 26 bytes and the sum runs over
        // 21, from offset 5 to the end.
        crc = Crc(
            engine::ByteView(p + kChecksummedFrom - prefix.size(), total - kChecksummedFrom + prefix.size()));
    } else {
        // A longer prefix has no room in front, so this path copies. The two fields still
        // unwritten don't matter, as ClientChecksum skips them.
        crc = ClientChecksum(out);
    }
    wire::WriteInt32(p, static_cast<std::int32_t>(total - wire::kLengthFieldSize));
    wire::WriteInt32(p + 4, static_cast<std::int32_t>(crc));
}

// Sums the prefix followed by everything from the token on. DecodeClient relies on it too, so it
// must give the same result as the in-place sum in EncodeClientInto.
std::uint32_t PacketCodec::ClientChecksum(engine::ByteView packet) const {
    if (packet.size() < kChecksummedFrom) {
        throw PacketError("a client packet of " + std::to_string(packet.size()) +
                          " bytes has no checksummed part");
    }
    engine::Bytes input;
    input.reserve(keys_.checksumPrefix.size() + packet.size() - kChecksummedFrom);
    input.insert(input.end(), keys_.checksumPrefix.begin(), keys_.checksumPrefix.end());
    input.insert(input.end(), packet.begin() + kChecksummedFrom, packet.end());
    return Crc(input);
}

// The returned body is a view into `packet`, whose bytes must outlive it.
PacketCodec::ClientPacket PacketCodec::DecodeClient(engine::ByteView packet) const {
    if (packet.size() < wire::kClientHeaderSize) {
        throw PacketError("the packet has " + std::to_string(packet.size()) +
                          " bytes, fewer than the 24 of a header");
    }
    const std::int32_t n = wire::ReadInt32(packet.data());
    // The length must match exactly, so the caller passes one whole packet without trailing bytes.
    // The size check above keeps the subtraction from wrapping.
    if (n < 0 || static_cast<std::size_t>(n) != packet.size() - wire::kLengthFieldSize) {
        throw PacketError("length field " + std::to_string(n) + " does not match the " +
                          std::to_string(packet.size() - wire::kLengthFieldSize) + " bytes that follow it");
    }
    ClientPacket out;
    out.checksum = static_cast<std::uint32_t>(wire::ReadInt32(packet.data() + 4));
    const std::uint32_t want = ClientChecksum(packet);
    if (out.checksum != want) {
        throw PacketError("the checksum does not match the packet's content");
    }
    std::memcpy(out.token.data(), packet.data() + 8, kTokenSize);
    out.messageId = wire::ReadInt32(packet.data() + 16);
    out.errorCode = wire::ReadInt32(packet.data() + 20);
    out.body = packet.subspan(wire::kClientHeaderSize);
    return out;
}

engine::Bytes PacketCodec::EncodeServer(std::int32_t typeId, std::int32_t errorCode, engine::ByteView body) {
    engine::Bytes out;
    AppendServer(out, typeId, errorCode, body);
    return out;
}

// Appends, so several packets can be gathered in one buffer. `body` must not point into `out`,
// which may reallocate while growing.
void PacketCodec::AppendServer(engine::Bytes& out, std::int32_t typeId, std::int32_t errorCode,
                               engine::ByteView body) {
    // Keeps 8 plus the body size within an int32, and throws before `out` is touched.
    if (body.size() > static_cast<std::size_t>(INT32_MAX) - 8) {
        throw std::invalid_argument("a server packet body of " + std::to_string(body.size()) +
                                    " bytes is too large");
    }
    std::uint8_t head[wire::kServerHeaderSize];
    // The length counts type id, error code and body but not itself: a 3-byte body gives 11.
    wire::WriteInt32(head, static_cast<std::int32_t>(8 + body.size()));
    wire::WriteInt32(head + 4, typeId);
    wire::WriteInt32(head + 8, errorCode);
    out.insert(out.end(), head, head + sizeof head);
    out.insert(out.end(), body.begin(), body.end());
}

void PacketCodec::ThrowShortServerPacket(std::size_t size) {
    throw PacketError("a server packet of " + std::to_string(size) +
                      " bytes has no room for its type id and error code");
}

}  // namespace moonport
