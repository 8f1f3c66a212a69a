// Settings of the engine log, kept in one place.
#pragma once

#include "engine/core/BuildSettings.h"

#include <cstdint>
#include <string_view>

namespace engine::log_defaults {

// The same error (level, text and stack) logged again on the main thread within this window is
// counted instead of written; the next line written carries the count.
inline constexpr std::string_view kRepeatWindowSetting = "engine.log.repeat_window_ms";
inline constexpr std::int64_t kRepeatWindowMs = 1000;
MOONPORT_SETTING(kRepeatWindowSetting, kRepeatWindowMs,
                 "Window in which a repeated error line is counted instead of written to stderr (ms)");

// How many different repeated errors are remembered at once.
inline constexpr std::size_t kRepeatMemory = 256;

}  // namespace engine::log_defaults
