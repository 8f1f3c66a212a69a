// Setting keys and fallback values of the engine's request and settings layer, kept in one place.
// Deployments override them through the build settings.
#pragma once

#include "engine/core/BuildSettings.h"

#include <cstdint>
#include <string_view>

namespace engine::io_defaults {

// The User-Agent header of every HTTP request.
inline constexpr std::string_view kUserAgentSetting = "engine.http.user_agent";
inline constexpr std::string_view kUserAgent = "Moonport/1.0";
MOONPORT_SETTING(kUserAgentSetting, kUserAgent, "The User-Agent header of every HTTP request");

// Time allowed for the TCP (and TLS) connect of one HTTP request, in milliseconds.
inline constexpr std::string_view kConnectTimeoutSetting = "engine.http.connect_timeout_ms";
inline constexpr long long kConnectTimeoutMs = 15000;
MOONPORT_SETTING(kConnectTimeoutSetting, kConnectTimeoutMs,
                 "Time allowed for the TCP (and TLS) connect of one HTTP request, in milliseconds");

// A transfer that moves fewer than this many bytes a second for this many seconds fails
// ("Operation too slow"), so a server that accepts and never answers, or trickles, cannot hold
// a request for ever. 0 seconds turns the limit off.
inline constexpr std::string_view kLowSpeedBytesSetting = "engine.http.low_speed_bytes";
inline constexpr long long kLowSpeedBytes = 1024;
inline constexpr std::string_view kLowSpeedTimeSetting = "engine.http.low_speed_seconds";
inline constexpr long long kLowSpeedSeconds = 30;
MOONPORT_SETTING(
    kLowSpeedBytesSetting, kLowSpeedBytes,
    "Bytes a second below which a transfer counts as stalled (with engine.http.low_speed_seconds)");
MOONPORT_SETTING(kLowSpeedTimeSetting, kLowSpeedSeconds,
                 "Seconds below the low-speed limit after which a transfer fails; 0 turns the limit off");

// Redirects followed before a request fails.
inline constexpr std::string_view kMaxRedirectsSetting = "engine.http.max_redirects";
inline constexpr long long kMaxRedirects = 10;
MOONPORT_SETTING(kMaxRedirectsSetting, kMaxRedirects, "Redirects followed before a request fails");

// Bytes a streaming request may hold for its receiver between two polls before the transfer is
// paused; keeps memory bounded when the network is faster than the frame loop.
inline constexpr std::string_view kStreamBufferSetting = "engine.http.stream_buffer_bytes";
inline constexpr long long kStreamBufferBytes = 1 << 20;
MOONPORT_SETTING(
    kStreamBufferSetting, kStreamBufferBytes,
    "Bytes a streaming request may hold for its receiver between two polls before the transfer is paused");

// Largest block handed to a streaming receiver in one call.
inline constexpr std::size_t kStreamBlockBytes = 64 * 1024;

// Largest block the worker thread writes to a file at once.
inline constexpr std::size_t kFileBlockBytes = 256 * 1024;

// Bytes of a local file read per request and poll, so that a large copy spreads over frames.
inline constexpr std::string_view kLocalReadBudgetSetting = "engine.io.local_read_bytes_per_poll";
inline constexpr long long kLocalReadBudgetBytes = 8 << 20;
MOONPORT_SETTING(kLocalReadBudgetSetting, kLocalReadBudgetBytes,
                 "Bytes of a local file read per request and poll, so that a large copy spreads over frames");

// The file name of the persistent settings store inside the data directory.
inline constexpr std::string_view kSettingsFileName = "settings.json";

}  // namespace engine::io_defaults
