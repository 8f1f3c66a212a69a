// Setting keys and fallback values of the download queue and its downloads, kept in one place.
// Deployments may tune them through the build settings.
#pragma once

#include "engine/core/BuildSettings.h"

#include <cstdint>
#include <string_view>

namespace moonport::download_defaults {

// Retries after a failed attempt; a download makes at most this many plus one attempts.
inline constexpr std::string_view kRetriesSetting = "download.retries";
inline constexpr std::int32_t kRetries = 4;
MOONPORT_SETTING(kRetriesSetting, kRetries, "Retries of a download after a failed attempt");

// Downloads in flight at once.
inline constexpr std::string_view kMaxDownloadsSetting = "download.max_downloads";
inline constexpr std::int32_t kMaxDownloads = 3;
MOONPORT_SETTING(kMaxDownloadsSetting, kMaxDownloads, "Downloads in flight at once");

// Shortest interval between two speed samples, in seconds.
inline constexpr std::string_view kSampleTimeSetting = "download.sample_time";
inline constexpr float kSampleTime = 0.4f;
MOONPORT_SETTING(kSampleTimeSetting, kSampleTime, "Shortest interval between two speed samples, in seconds");

// Seconds without a sample faster than the limit below after which the transfers restart.
inline constexpr std::string_view kCheckSecondsSetting = "download.check_seconds";
inline constexpr float kCheckSeconds = 5.0f;
MOONPORT_SETTING(
    kCheckSecondsSetting, kCheckSeconds,
    "Seconds without a sample faster than download.limit_speed after which the transfers restart");

// Bytes per second; a faster sample counts as progress for the stall check.
inline constexpr std::string_view kLimitSpeedSetting = "download.limit_speed";
inline constexpr std::int32_t kLimitSpeed = 5120;
MOONPORT_SETTING(kLimitSpeedSetting, kLimitSpeed,
                 "Speed (bytes per second) below which a transfer counts as stalled");

// Length of a stall window in seconds (0: no window bookkeeping), and the stall restarts it
// counts down from.
inline constexpr std::string_view kRecoverTimeSetting = "download.recover_time";
inline constexpr float kRecoverTime = 20.0f;
MOONPORT_SETTING(kRecoverTimeSetting, kRecoverTime,
                 "Length of a stall window in seconds (0 turns stall recovery off)");
inline constexpr std::string_view kRecoverNumSetting = "download.recover_num";
inline constexpr std::int32_t kRecoverNum = 10;
MOONPORT_SETTING(kRecoverNumSetting, kRecoverNum,
                 "Restarts of stalled transfers allowed within one stall window");

// Waiting files handed to the HTTP service ahead of time, so that the next transfer starts the
// moment one ends instead of on the next frame (the number in flight stays at maxDownloads).
inline constexpr std::string_view kPrefetchFilesSetting = "download.prefetch_files";
inline constexpr std::int32_t kPrefetchFiles = 256;
MOONPORT_SETTING(kPrefetchFilesSetting, kPrefetchFiles,
                 "Waiting files handed to the HTTP service ahead of time");

// Milliseconds per frame the queue may spend taking in finished files and starting the next
// ones; what is left waits for the next frame.
inline constexpr std::string_view kFrameBudgetSetting = "download.frame_budget_ms";
inline constexpr std::int32_t kFrameBudgetMs = 6;
MOONPORT_SETTING(kFrameBudgetSetting, kFrameBudgetMs,
                 "Milliseconds per frame the download queue may spend on finished and next files");

}  // namespace moonport::download_defaults
