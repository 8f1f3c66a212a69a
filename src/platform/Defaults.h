// Setting keys and fallback values of the crash-report and SDK bridges, kept in one place.
// Deployments override them through the build settings.
#pragma once

#include "engine/core/BuildSettings.h"

#include <cstddef>
#include <string_view>

namespace moonport::platform_defaults {

// Path added to EnvConfig.uploadUrl to make the address that the desktop crash-report stand-in
// posts its reports to.
inline constexpr std::string_view kCrashUploadPathSetting = "platform.bugly.upload_path";
inline constexpr std::string_view kCrashUploadPath = "/crash/report";
MOONPORT_SETTING(kCrashUploadPathSetting, kCrashUploadPath,
                 "Path added to EnvConfig.uploadUrl where the desktop crash-report stand-in posts reports");

// A report with the same category and message as one sent less than this long ago is counted,
// not sent; the next one that goes out carries the count.
inline constexpr std::string_view kRepeatWindowSetting = "platform.bugly.repeat_window_ms";
inline constexpr long long kRepeatWindowMs = 1000;
MOONPORT_SETTING(kRepeatWindowSetting, kRepeatWindowMs,
                 "Milliseconds within which a repeated crash report is counted, not sent");
// Distinct reports remembered for that counting.
inline constexpr std::size_t kRepeatMemory = 256;

// The file in the crash-report folder that the fatal-signal handler writes for the next start.
inline constexpr std::string_view kSignalReportFile = "crash-signal.txt";

// The script function that receives the SDK's messages.
inline constexpr std::string_view kSdkMessageFunction = "SDKInterface.OnMessage";

}  // namespace moonport::platform_defaults
