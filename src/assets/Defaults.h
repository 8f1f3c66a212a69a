// Setting keys, fallback values and fixed names of the asset library, kept in one place. The
// real values of the settings come from the key file shared with the content build.
#pragma once

#include "engine/core/BuildSettings.h"

#include <cstddef>
#include <string_view>

namespace moonport::assets::defaults {

// Most queued asynchronous or web bundle loads in flight after the queue is serviced in a frame;
// 0 or less starts every load at once.
inline constexpr std::string_view kMaxBundlesPerFrameSetting = "assets.max_bundles_per_frame";
inline constexpr int kMaxBundlesPerFrame = 60;
MOONPORT_SETTING(kMaxBundlesPerFrameSetting, kMaxBundlesPerFrame,
                 "Most queued bundle loads in flight after a frame; 0 or less starts every load at once");

// The module name the content build records with every class of a manifest file. Readers with
// the resolver accept any module; readers without it only this one.
inline constexpr std::string_view kManifestModuleSetting = "assets.manifest_module";
inline constexpr std::string_view kManifestModule = "Moonport.Content";
MOONPORT_SETTING(kManifestModuleSetting, kManifestModule,
                 "The module name the content build records with every class of a manifest file");

// Largest manifest file accepted (bytes); a bigger one is taken as a corrupt file.
inline constexpr std::string_view kMaxManifestBytesSetting = "assets.max_manifest_bytes";
inline constexpr long long kMaxManifestBytes = 256LL << 20;
MOONPORT_SETTING(kMaxManifestBytesSetting, kMaxManifestBytes, "Largest manifest file accepted (bytes)");

// Development manifests, relative to the working directory.
inline constexpr std::string_view kJsonManifestFile = "Assets/ManifestJ.bytes";
inline constexpr std::string_view kBinManifestTestFile = "Assets/ManifestB.bytes";

// Timing labels of the development loaders.
inline constexpr std::string_view kJsonTimingLabel = "读取Json文件耗费的时间";
inline constexpr std::string_view kBinTimingLabel = "读取bytes文件耗费的时间";

// Rank of a variant entry whose variant is not active.
inline constexpr int kNoVariantRank = 2147483646;

}  // namespace moonport::assets::defaults
