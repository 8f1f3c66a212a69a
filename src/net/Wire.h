// Little-endian 32-bit integers as they stand on the wire, and the packet header sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace moonport::wire {

// Client packet: length, checksum, token (8), message id, error code.
inline constexpr std::size_t kClientHeaderSize = 24;
// Server packet: length, type id, error code.
inline constexpr std::size_t kServerHeaderSize = 12;
inline constexpr std::size_t kLengthFieldSize = 4;

inline std::int32_t ReadInt32(const std::uint8_t* p) {
    std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return static_cast<std::int32_t>(v);
}

inline void WriteInt32(std::uint8_t* p, std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// memcpy that keeps the short copies of packet heads and small bodies inline.
inline void CopyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    if (n >= 16 && n <= 32) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 4 && n < 16) {
        if (n >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        }
    } else if (n != 0) {
        std::memcpy(to, from, n);
    }
}

}  // namespace moonport::wire
