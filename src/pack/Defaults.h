// Fixed names and fallback values of the content build, kept in one place: the folders of a
// content source, the number of first-start packs, and the names of its temporary directories.
#pragma once

#include "engine/core/BuildSettings.h"

#include <cstdint>
#include <string_view>

namespace moonport::pack::defaults {

// Log and error tag of the content build.
inline constexpr std::string_view kTag = "[Pack]";

// The folders and files of a content source, relative to its root.
inline constexpr std::string_view kLuaDir = "Lua";
inline constexpr std::string_view kAssetsDir = "Assets";
inline constexpr std::string_view kExtraDir = "Extra";
inline constexpr std::string_view kPatchDir = "Patch";
inline constexpr std::string_view kRawDir = "Raw";
inline constexpr std::string_view kBundleRulesFile = "bundles.txt";

// The package number the extra files are filed under ("extra/<package>/"), unless the command
// line names another; it must match the client's `package`.
inline constexpr std::string_view kPackageSetting = "pack.package";
inline constexpr std::int32_t kPackage = 1;
MOONPORT_SETTING(kPackageSetting, kPackage,
                 "The package number the extra files are filed under (\"extra/<package>/\"), unless the "
                 "command line names another");

// The Lua family prefix of script bundle names ("lua/game.bndlpak").
inline constexpr std::string_view kLuaBundlePrefix = "lua/";

// Name of the start-up configuration file the first-start archive carries when the source has it.
inline constexpr std::string_view kSdkConfigFile = "sdkConfig.txt";

// Infixes of the directories next to OUT: the one the build writes into, and the one the old
// output is moved to while the new one takes its place.
inline constexpr std::string_view kStagingInfix = ".packing.";
inline constexpr std::string_view kRetiredInfix = ".retired.";

}  // namespace moonport::pack::defaults
