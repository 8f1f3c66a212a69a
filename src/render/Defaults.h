// Settings of the screen effects, in one place.
#pragma once

namespace moonport::render {

// The pipeline settings asset (JSON text in a bundle) with the "DualBlur" record.
inline constexpr const char* kPipelineSettingsSetting = "render.pipeline_settings";
inline constexpr const char* kPipelineSettings = "Assets/Render/RenderPipeline.json";

}  // namespace moonport::render
