// Settings of the program itself (the headless answers of the update phase), kept in one place.
#pragma once

#include "engine/core/BuildSettings.h"

#include <string_view>

namespace moonport::app_defaults {

// Pause before the first repeated answer by --yes to the same dialog, in milliseconds; it doubles
// with every further repeat up to the cap.
inline constexpr std::string_view kRetryDelaySetting = "app.retry_delay_ms";
inline constexpr long long kRetryDelayMs = 500;
MOONPORT_SETTING(kRetryDelaySetting, kRetryDelayMs,
                 "Pause before the first repeated answer by --yes to the same dialog, in milliseconds");
inline constexpr std::string_view kRetryDelayCapSetting = "app.retry_delay_cap_ms";
inline constexpr long long kRetryDelayCapMs = 30000;
MOONPORT_SETTING(kRetryDelayCapSetting, kRetryDelayCapMs,
                 "Longest pause between repeated answers by --yes, in milliseconds");

// Repeats of the same dialog that --yes answers before a headless run gives up (exit status 1).
inline constexpr std::string_view kRetryLimitSetting = "app.retry_limit";
inline constexpr long long kRetryLimit = 6;
MOONPORT_SETTING(
    kRetryLimitSetting, kRetryLimit,
    "Repeats of the same dialog that --yes answers before a headless run gives up (exit status 1)");

// The platform `moonport run` behaves as when --platform names none.
inline constexpr std::string_view kPlatformSetting = "app.platform";
inline constexpr std::string_view kPlatform = "android";
MOONPORT_SETTING(
    kPlatformSetting, kPlatform,
    "Platform `moonport run` behaves as without --platform: android, ios, windows, windows-editor, "
    "osx-editor, osx, webgl, other");

// The development servers' defaults, shared by their verbs and the help texts.
inline constexpr std::string_view kHost = "127.0.0.1";
inline constexpr int kServePort = 8080;
inline constexpr int kGameServerPort = 8090;

}  // namespace moonport::app_defaults
