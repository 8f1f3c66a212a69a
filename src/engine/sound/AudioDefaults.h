// Setting keys and fallback values of the engine's audio layer (outputs, device buffering, the
// resampled-clip cache), kept in one place. Deployments override them through the build settings.
#pragma once

#include "engine/core/BuildSettings.h"

#include <string_view>

namespace engine::audio_defaults {

// Where the mixed sound goes: "null" (nowhere, the headless default), "wav:PATH" (a 16-bit stereo
// WAV file at 48 kHz) or "device" (the machine's audio output through SDL2).
inline constexpr std::string_view kOutputSetting = "engine.audio.output";
inline constexpr std::string_view kOutput = "null";
MOONPORT_SETTING(kOutputSetting, kOutput, "Where the mixed sound goes");

// Sound buffered between the frame loop and the audio device, in milliseconds; the device starts
// once a quarter of it is filled.
inline constexpr std::string_view kDeviceBufferSetting = "engine.audio.device_buffer_ms";
inline constexpr long long kDeviceBufferMs = 200;
MOONPORT_SETTING(kDeviceBufferSetting, kDeviceBufferMs,
                 "Sound buffered between the frame loop and the audio device, in milliseconds");

// A WAV file's last milliseconds fade out when its output closes (the end of a run), so the sound
// ends without a click.
inline constexpr std::string_view kWavFadeOutSetting = "engine.audio.wav_fade_out_ms";
inline constexpr long long kWavFadeOutMs = 100;
MOONPORT_SETTING(kWavFadeOutSetting, kWavFadeOutMs,
                 "Milliseconds at the end of a WAV sound file that fade out when the output closes");

// Frames of one device callback.
inline constexpr std::string_view kDevicePeriodSetting = "engine.audio.device_period_frames";
inline constexpr long long kDevicePeriodFrames = 512;
MOONPORT_SETTING(kDevicePeriodSetting, kDevicePeriodFrames, "Frames of one device callback");

// Clips played at another rate than the mixer's (or at a pitch other than 1) are resampled once
// and kept: at most this many bytes in all, and a clip whose resampled form would be larger than
// the per-clip limit is resampled while it plays instead.
inline constexpr std::string_view kRenderCacheSetting = "engine.audio.render_cache_bytes";
inline constexpr long long kRenderCacheBytes = 64LL << 20;
MOONPORT_SETTING(kRenderCacheSetting, kRenderCacheBytes, "Bytes of resampled clips kept for reuse");
inline constexpr std::string_view kRenderClipSetting = "engine.audio.render_clip_bytes";
inline constexpr long long kRenderClipBytes = 8LL << 20;
MOONPORT_SETTING(kRenderClipSetting, kRenderClipBytes,
                 "Largest clip (bytes) that is resampled once and kept rather than resampled while it plays");

// Input frames decoded per block by a clip that plays from its stream.
inline constexpr int kStreamBlockFrames = 1024;

}  // namespace engine::audio_defaults
