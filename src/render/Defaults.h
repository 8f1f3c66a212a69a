// Settings of the screen effects, in one place.
#pragma once

#include "engine/core/BuildSettings.h"

namespace moonport::render {

// The pipeline settings asset (JSON text in a bundle) with the "DualBlur" record.
inline constexpr const char* kPipelineSettingsSetting = "render.pipeline_settings";
inline constexpr const char* kPipelineSettings = "Assets/Render/RenderPipeline.json";
MOONPORT_SETTING(kPipelineSettingsSetting, kPipelineSettings,
                 "The render pipeline settings asset (JSON with the DualBlur record) in the bundles");

}  // namespace moonport::render
