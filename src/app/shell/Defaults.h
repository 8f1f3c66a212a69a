// Settings of the program itself (the headless answers of the update phase), kept in one place.
#pragma once

#include <string_view>

namespace moonport::app_defaults {

// Pause before the first repeated answer by --yes to the same dialog, in milliseconds; it doubles
// with every further repeat up to the cap.
inline constexpr std::string_view kRetryDelaySetting = "app.retry_delay_ms";
inline constexpr long long kRetryDelayMs = 500;
inline constexpr std::string_view kRetryDelayCapSetting = "app.retry_delay_cap_ms";
inline constexpr long long kRetryDelayCapMs = 30000;

// Repeats of the same dialog that --yes answers before a headless run gives up (exit status 1).
inline constexpr std::string_view kRetryLimitSetting = "app.retry_limit";
inline constexpr long long kRetryLimit = 6;

// The development servers' defaults, shared by their verbs and the help texts.
inline constexpr std::string_view kHost = "127.0.0.1";
inline constexpr int kServePort = 8080;
inline constexpr int kGameServerPort = 8090;

}  // namespace moonport::app_defaults
