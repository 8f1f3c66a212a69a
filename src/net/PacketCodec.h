// Builds and reads the packets of the game-server connection: the client packet with its DES
// token and CRC-32 checksum, and the server packet with its type id and error code.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nettle/des.h>

#include "engine/core/Bytes.h"
#include "net/ByteCode.h"
#include "net/Wire.h"

namespace moonport {

// A packet that cannot be read: too short, a bad length field, a checksum that does not match.
class PacketError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class PacketCodec {
  public:
    // The secrets shared with the game server.
    struct Keys {
        std::string desKey;          // 8 bytes
        std::uint64_t desIv = 0;     // used in its 8-byte big-endian form
        std::string checksumPrefix;  // put in front of the checksummed bytes, never sent
    };

    struct TokenFields {
        std::int32_t time = 0;
        std::int32_t sendCount = 0;
    };

    // What a client packet carries after its length field.
    struct ClientPacket {
        std::uint32_t checksum = 0;
        std::array<std::uint8_t, 8> token{};
        std::int32_t messageId = 0;
        std::int32_t errorCode = 0;
        engine::ByteView body;
    };

    // Reads the key, IV and prefix settings; throws std::invalid_argument for malformed values.
    static Keys KeysFromSettings();
    static PacketCodec FromSettings() { return PacketCodec(KeysFromSettings()); }
    // Parses a 64-bit integer text: decimal (possibly negative) or hexadecimal with "0x".
    static std::uint64_t ParseIv(std::string_view text);

    // Throws std::invalid_argument unless the key holds 8 bytes.
    explicit PacketCodec(Keys keys);

    // Token of one packet: T and S as little-endian ints, DES-CBC with PKCS#7 (16 bytes out),
    // first 8 bytes kept.
    std::array<std::uint8_t, 8> MakeToken(std::int32_t time, std::int32_t sendCount) const;
    // Recovers T and S from a token (the first cipher block depends only on the first plain one).
    TokenFields ReadToken(std::span<const std::uint8_t, 8> token) const;
    // Seconds since 1970-01-01 UTC rounded to the nearest integer, ties to even.
    static std::int32_t TokenTimeNow();
    static std::int32_t RoundSeconds(std::int64_t nanosecondsSinceEpoch);

    // The 24 + body.size() bytes of a client packet.
    engine::Bytes EncodeClient(std::int32_t messageId, engine::ByteView body, std::int32_t sendCount,
                               std::int32_t time) const;
    // The same into `out`, which must hold exactly 24 + body.size() bytes.
    void EncodeClientInto(std::span<std::uint8_t> out, std::int32_t messageId, engine::ByteView body,
                          std::int32_t sendCount, std::int32_t time) const;
    // CRC-32 of the prefix followed by bytes 8 to the end of a client packet.
    std::uint32_t ClientChecksum(engine::ByteView packet) const;
    // Splits a whole client packet into its fields and checks its length field and checksum;
    // throws PacketError saying which is wrong. The token is not judged here.
    ClientPacket DecodeClient(engine::ByteView packet) const;

    // The 12 + body.size() bytes of a server packet.
    static engine::Bytes EncodeServer(std::int32_t typeId, std::int32_t errorCode, engine::ByteView body);
    static void AppendServer(engine::Bytes& out, std::int32_t typeId, std::int32_t errorCode,
                             engine::ByteView body);
    // A whole server packet into `code`: the head is bytes 4 to 11, the body bytes 12 to the
    // end when there are any (else the default body stays). False for no bytes; PacketError for
    // fewer than 12. The length field is not examined.
    static bool DecodeServer(engine::ByteView packet, ByteCode& code) {
        if (packet.empty()) {
            return false;
        }
        if (packet.size() < wire::kServerHeaderSize) {
            ThrowShortServerPacket(packet.size());
        }
        code.setHead(packet.data() + wire::kLengthFieldSize);
        if (packet.size() > wire::kServerHeaderSize) {
            code.setBody(packet.subspan(wire::kServerHeaderSize));
        } else {
            code.resetBody();
        }
        return true;
    }

  private:
    [[noreturn]] static void ThrowShortServerPacket(std::size_t size);

    Keys keys_;
    std::array<std::uint8_t, 8> iv_{};
    des_ctx des_{};
};

}  // namespace moonport
