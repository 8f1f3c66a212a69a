// Setting keys, fallback values and fixed texts of the update state machine, kept in one place.
// Deployments override the settings through the build settings.
#pragma once

#include "engine/core/BuildSettings.h"

#include <cstdint>
#include <string_view>

namespace moonport::update_defaults {

// Seconds between two reachability samples of the network watcher.
inline constexpr std::string_view kReachabilitySampleSetting = "update.reachability_sample_time";
inline constexpr float kReachabilitySample = 0.5f;
MOONPORT_SETTING(kReachabilitySampleSetting, kReachabilitySample,
                 "Seconds between two reachability samples of the network watcher");

// Records of a version list compared between two progress reports (each followed by a frame).
inline constexpr std::string_view kCompareBatchSetting = "update.compare_batch";
inline constexpr std::int64_t kCompareBatch = 1000;
MOONPORT_SETTING(
    kCompareBatchSetting, kCompareBatch,
    "Records of a version list compared between two progress reports (each followed by a frame)");

// Placeholder record of a download whose length comes with the answer and whose hash is not
// checked by the download itself (the code patch, the extra files).
inline constexpr std::string_view kPlaceholderHash = "123dc";
inline constexpr std::int64_t kPatchPlaceholderLength = 1000;

// Marks an install under way in the update directory: written before downloads start replacing
// files, removed once the installed list describes what they brought. Found at a start, it
// means the list may not describe the files, and the list is brought in line with them.
inline constexpr std::string_view kInstallMarker = "install.pending";

// "1": a version list or extra-files list is adopted only with a valid detached signature
// (name + ".sig" beside it, made with the code patch's key). Otherwise a list is checked when
// the deployment set its own public key and the signature is there.
inline constexpr std::string_view kRequireSignedListsSetting = "update.require_signed_lists";
inline constexpr long long kRequireSignedLists = 0;
MOONPORT_SETTING(kRequireSignedListsSetting, kRequireSignedLists,
                 "1: a version or extra-files list is adopted only with a valid signature (name + \".sig\")");
inline constexpr std::string_view kSignatureSuffix = ".sig";

// A new code patch is downloaded beside the installed one, under its name + this suffix, and
// replaces it only once verified.
inline constexpr std::string_view kPatchDownloadSuffix = ".new";

// A file of a resource update is downloaded beside the installed one, under its name + this
// suffix, and put in place only when the whole update has arrived. An update that does not
// finish keeps what arrived as the downloads' resume files (+ ".tmp"), which the next start's
// downloads take up without fetching them again.
inline constexpr std::string_view kStagedSuffix = ".new";

// What a missing patch runtime answers.
inline constexpr std::string_view kNoPatchRuntime = "no patch runtime installed";

// The largest code-patch file, in bytes: the update refuses a longer download, the patch runtime
// a longer file (patch/Defaults.h refers to these).
inline constexpr std::string_view kPatchMaxSizeSetting = "patch.max_size";
inline constexpr std::int64_t kPatchMaxSize = 32ll * 1024 * 1024;
MOONPORT_SETTING(kPatchMaxSizeSetting, kPatchMaxSize, "The largest code-patch file, in bytes");

// Log tags.
inline constexpr std::string_view kTag = "[VersionManager]";
inline constexpr std::string_view kMonitorTag = "[NetworkMonitor]";

}  // namespace moonport::update_defaults
