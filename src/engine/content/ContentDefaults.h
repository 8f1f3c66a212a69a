// Setting keys and fallback values of the engine's content layer (bundles, assets, scenes), kept
// in one place. Deployments override them through the build settings.
#pragma once

#include "engine/core/BuildSettings.h"

#include <string_view>

namespace engine::content_defaults {

// Bytes of a bundle checked against its CRC per frame by an asynchronous load, so that checking a
// large bundle spreads over frames.
inline constexpr std::string_view kCrcBytesPerFrameSetting = "engine.bundle.crc_bytes_per_frame";
inline constexpr long long kCrcBytesPerFrame = 4 << 20;
MOONPORT_SETTING(kCrcBytesPerFrameSetting, kCrcBytesPerFrame,
                 "Bytes of a bundle checked against its CRC per frame by an asynchronous load");

// Most entries a bundle table may declare; a larger count is taken as a corrupt file.
inline constexpr std::string_view kMaxEntriesSetting = "engine.bundle.max_entries";
inline constexpr long long kMaxEntries = 1 << 20;
MOONPORT_SETTING(kMaxEntriesSetting, kMaxEntries, "Most entries a bundle table may declare");

// Sample frames at which a decoded Ogg Vorbis clip is cut, so a corrupt length cannot exhaust
// memory (one hour at 48 kHz).
inline constexpr std::string_view kMaxAudioFramesSetting = "engine.audio.max_decoded_frames";
inline constexpr long long kMaxAudioFrames = 48000LL * 3600;
MOONPORT_SETTING(kMaxAudioFramesSetting, kMaxAudioFrames,
                 "Sample frames at which a decoded Ogg Vorbis clip is cut (one hour at 48 kHz)");

// Most memory the Ogg Vorbis decoder may take for one stream's setup and work buffers.
inline constexpr std::string_view kMaxVorbisArenaSetting = "engine.audio.max_decoder_bytes";
inline constexpr long long kMaxVorbisArenaBytes = 32LL << 20;
MOONPORT_SETTING(kMaxVorbisArenaSetting, kMaxVorbisArenaBytes,
                 "Most memory the Ogg Vorbis decoder may take for one stream's setup and work buffers");

// Clips longer than this (seconds) keep their Ogg Vorbis data and decode while they play, so a
// synchronous load of minutes of music does not decode all of it at once.
inline constexpr std::string_view kStreamMinSecondsSetting = "engine.audio.stream_min_seconds";
inline constexpr long long kStreamMinSeconds = 10;
MOONPORT_SETTING(kStreamMinSecondsSetting, kStreamMinSeconds,
                 "Clips longer than this (seconds) decode while they play instead of at load");

// Largest width or height of a decoded picture; larger ones are refused before decoding.
inline constexpr std::string_view kMaxTextureSideSetting = "engine.texture.max_side";
inline constexpr long long kMaxTextureSide = 16384;
MOONPORT_SETTING(kMaxTextureSideSetting, kMaxTextureSide, "Largest width or height of a decoded picture");

}  // namespace engine::content_defaults
