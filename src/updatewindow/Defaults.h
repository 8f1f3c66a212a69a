// Asset paths, layout numbers, fixed texts and settings of the update window and its terminal
// front end, kept in one place.
#pragma once

#include "engine/core/BuildSettings.h"

#include <cstdint>
#include <string_view>

namespace moonport::update_window_defaults {

// The window's layout asset, loaded through the asset manager, and where it is placed.
inline constexpr std::string_view kLayoutPath = "Assets/UI/Prefab/Update/Updatewindow.prefab";
inline constexpr std::string_view kShowAreaPath = "UIRoot/RootCanvas/ShowArea";
// The canvas whose margins are laid out before the window is made.
inline constexpr std::string_view kRootCanvasPath = "UIRoot/RootCanvas";

// Children of the window's root found by name.
inline constexpr std::string_view kBgChild = "bg";
inline constexpr std::string_view kLogoChild = "logo";

// The background picture, an extra file of the package: kBackgroundPrefix + package + kBackgroundName.
inline constexpr std::string_view kBackgroundPrefix = "extra/";
inline constexpr std::string_view kBackgroundName = "/ui_dl_bg_01.jpg";

// The full progress bar, in units of the interface layout.
inline constexpr float kProgressBarWidth = 1266.0f;
inline constexpr float kProgressBarHeight = 16.0f;

// The version line: this text, then the resource version.
inline constexpr std::string_view kVersionPrefix = "APP: 4.0    RES: ";

// Shows or hides the logo when the configuration's extra parameters say so.
inline constexpr std::string_view kLogoPattern = "\"logo\":(true|false)[,}]";

inline constexpr std::string_view kMissingLayout = "没有找到UpdateWindow预设";

// Terminal front end: the fewest frames between two redraws, and the bar's width in characters.
inline constexpr std::string_view kRedrawFramesSetting = "update.terminal_redraw_frames";
inline constexpr std::int64_t kRedrawFrames = 6;
MOONPORT_SETTING(kRedrawFramesSetting, kRedrawFrames,
                 "Fewest frames between two redraws of the terminal progress line");
inline constexpr int kTerminalBarWidth = 24;
// Into a file or a pipe (a log collector, CI) a new line at most this often, plus the last one.
inline constexpr std::string_view kFileLineMsSetting = "update.terminal_file_line_ms";
inline constexpr std::int64_t kFileLineMs = 1000;
MOONPORT_SETTING(kFileLineMsSetting, kFileLineMs,
                 "Fewest milliseconds between two progress lines written to a file or pipe (not a terminal)");

inline constexpr std::string_view kTag = "[UpdateWindow]";

}  // namespace moonport::update_window_defaults
