// Setting keys and fallback values of the networking library, kept in one place. The real key,
// IV and prefix are agreed with the game server and come from the deployment's key file.
#pragma once

#include "engine/core/BuildSettings.h"

#include <cstdint>
#include <string_view>

namespace moonport::net::defaults {

// DES key of the packet token: 8 ASCII characters.
inline constexpr std::string_view kDesKeySetting = "net.des_key";
inline constexpr std::string_view kDesKey = "mPn8$kQ2";
MOONPORT_SETTING(kDesKeySetting, kDesKey, "DES key of the packet token: 8 ASCII characters");

// DES IV of the packet token: a 64-bit integer (decimal, or hexadecimal with 0x), used in its
// 8-byte big-endian form.
inline constexpr std::string_view kDesIvSetting = "net.des_iv";
inline constexpr std::string_view kDesIv = "0x4d6f6f6e506f7274";
MOONPORT_SETTING(kDesIvSetting, kDesIv, "DES IV of the packet token");

// Text put in front of the checksummed bytes of every client packet (7 ASCII characters).
inline constexpr std::string_view kChecksumPrefixSetting = "net.checksum_prefix";
inline constexpr std::string_view kChecksumPrefix = "mP#crc7";
MOONPORT_SETTING(kChecksumPrefixSetting, kChecksumPrefix,
                 "Text put in front of the checksummed bytes of every client packet (7 ASCII characters)");

// The largest value a packet's length field may carry, in either direction.
inline constexpr std::string_view kMaxPacketSizeSetting = "net.max_packet_size";
inline constexpr std::int32_t kMaxPacketSize = 16 * 1024 * 1024;
MOONPORT_SETTING(kMaxPacketSizeSetting, kMaxPacketSize,
                 "The largest value a packet's length field may carry, in either direction");

// How long an asynchronous connect may take before it counts as failed.
inline constexpr std::string_view kConnectTimeoutSetting = "net.connect_timeout_ms";
inline constexpr int kConnectTimeoutMs = 15000;
MOONPORT_SETTING(kConnectTimeoutSetting, kConnectTimeoutMs,
                 "How long an asynchronous connect may take before it counts as failed");

// How long one message send may take in all, across partial sends, before the connection is
// given up (a message of which nothing left in that time is dropped instead).
inline constexpr std::string_view kSendTimeoutSetting = "net.send_timeout_ms";
inline constexpr int kSendTimeoutMs = 1000;
MOONPORT_SETTING(kSendTimeoutSetting, kSendTimeoutMs,
                 "How long one message send may take in all, across partial sends, in milliseconds");

// Game server: how far a token's time may lie from the server's clock, in seconds.
inline constexpr std::string_view kTokenWindowSetting = "net.token_window_seconds";
inline constexpr int kTokenWindowSeconds = 300;
MOONPORT_SETTING(kTokenWindowSetting, kTokenWindowSeconds,
                 "Game server: how far a token's time may lie from the server's clock, in seconds");

// Game server: the most queued outgoing bytes per connection before it is dropped.
inline constexpr std::string_view kServerOutboxLimitSetting = "net.server_outbox_limit";
inline constexpr std::int64_t kServerOutboxLimit = 64ll * 1024 * 1024;
MOONPORT_SETTING(kServerOutboxLimitSetting, kServerOutboxLimit,
                 "Game server: the most queued outgoing bytes per connection before it is dropped");

// Game server: queued outgoing bytes of one connection at which the server stops reading from
// it until the client has taken its replies, and the queued bytes of all connections at which
// it reads from none: a client that never reads cannot make the server grow.
inline constexpr std::string_view kServerReadPauseSetting = "net.server_read_pause";
inline constexpr std::int64_t kServerReadPause = 1024 * 1024;
inline constexpr std::string_view kServerMemoryBudgetSetting = "net.server_memory_budget";
inline constexpr std::int64_t kServerMemoryBudget = 32ll * 1024 * 1024;
MOONPORT_SETTING(kServerReadPauseSetting, kServerReadPause,
                 "Game server: queued outgoing bytes of one connection at which it stops reading from it");
MOONPORT_SETTING(kServerMemoryBudgetSetting, kServerMemoryBudget,
                 "Game server: queued outgoing bytes of all connections at which it reads from none");

// Game server: after accept fails for want of descriptors or memory, the listener rests this
// long (doubling up to the second value) before it is tried again, and the failure is logged
// once per rest.
inline constexpr int kAcceptBackoffFirstMs = 50;
inline constexpr int kAcceptBackoffMaxMs = 1000;

// Game server: accepted packets remembered to refuse the same bytes again on another
// connection within the token window (a recorded login replayed).
inline constexpr std::size_t kReplayMemory = 1 << 16;

}  // namespace moonport::net::defaults
