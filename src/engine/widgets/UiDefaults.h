// Settings of the interface toolkit, each with its default: fonts, the drag threshold, scroll
// view physics. Deployments override them through the build settings.
#pragma once

#include <string_view>

#include "engine/core/BuildSettings.h"

namespace engine::ui_defaults {

// The font file used for text elements whose font names no file of its own.
inline constexpr std::string_view kFontPathSetting = "ui.font_path";
inline constexpr std::string_view kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
MOONPORT_SETTING(kFontPathSetting, kFontPath,
                 "The font file used for text elements whose font names no file of its own");
// Fonts searched, in order, for characters the element's own font lacks; ';'-separated.
inline constexpr std::string_view kFallbackFontsSetting = "ui.fallback_fonts";
inline constexpr std::string_view kFallbackFonts =
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";
MOONPORT_SETTING(kFallbackFontsSetting, kFallbackFonts,
                 "Fonts searched, in order, for characters the element's own font lacks");

// Side of the square glyph atlas in pixels.
inline constexpr std::string_view kGlyphAtlasSizeSetting = "ui.glyph_atlas_size";
inline constexpr long long kGlyphAtlasSize = 1024;
MOONPORT_SETTING(kGlyphAtlasSizeSetting, kGlyphAtlasSize, "Side of the square glyph atlas in pixels");

// Most input steps an input script may hold (a tap makes two, a drag one a frame), so that a
// script cannot make a run hold millions of them.
inline constexpr std::string_view kInputScriptMaxStepsSetting = "ui.input_script_max_steps";
inline constexpr long long kInputScriptMaxSteps = 1000000;
MOONPORT_SETTING(kInputScriptMaxStepsSetting, kInputScriptMaxSteps,
                 "Most input steps an input script may hold (a tap makes two, a drag one a frame)");

// Pixels a pointer must move while pressed before a drag begins.
inline constexpr std::string_view kDragThresholdSetting = "ui.drag_threshold";
inline constexpr long long kDragThreshold = 10;

// Whether the interface is drawn into the screen image each frame.
inline constexpr std::string_view kDrawSetting = "ui.draw";
inline constexpr bool kDraw = true;
MOONPORT_SETTING(kDrawSetting, kDraw, "Whether the interface is drawn into the screen image each frame");

// Layer names besides the built-in ones: "8=Scene;9=Effect".
inline constexpr std::string_view kLayersSetting = "ui.layers";
inline constexpr std::string_view kLayers = "";
MOONPORT_SETTING(kLayersSetting, kLayers, "Layer names besides the built-in ones, as 8=Scene;9=Effect");
MOONPORT_SETTING(kDragThresholdSetting, kDragThreshold,
                 "Pixels a pointer must move while pressed before a drag begins");

// Scroll views: the elasticity of an elastic view and the share of velocity kept per second.
inline constexpr float kScrollElasticity = 0.1f;
inline constexpr float kScrollDecelerationRate = 0.135f;
inline constexpr float kScrollSensitivity = 1.0f;

}  // namespace engine::ui_defaults
