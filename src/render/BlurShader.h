// The shipped blur shader "Custom/DualBlur" (pass 0 down-samples, pass 1 up-samples, float
// property "_Blur"); "Custom/BlurBackground", which shows the global "_TempTexture" at the
// pixel's screen position, times "_Brightness" (1 when unset), "_Color" and the vertex colour
// (transparent while nothing is blurred); and "Custom/BlurOverlay" (texture x colour). The last
// two carry the pass tag "LightweightForward": the cameras' own draws leave them out, the blur
// pass draws them over the blurred picture (a pop-up window and its background).
//
// The dual filter, in source texels (texel centres at i + 0.5), with d = 0.5 + _Blur:
//   down: (4 * s(c) + s(c + (-d, -d)) + s(c + (d, -d)) + s(c + (-d, d)) + s(c + (d, d))) / 8
//   up:   (s(c + (-2d, 0)) + s(c + (2d, 0)) + s(c + (0, -2d)) + s(c + (0, 2d))
//          + 2 * (s(c + (-d, -d)) + s(c + (d, -d)) + s(c + (-d, d)) + s(c + (d, d)))) / 12
// where c is the target pixel's centre mapped into the source and s a bilinear sample with
// clamped edges. Weights sum to one, so flat areas stay flat; a larger _Blur spreads further.
// Both passes run as whole-image kernels over worker threads and allocate nothing once warm.
#pragma once

#include "engine/gfx/RenderTexture.h"

namespace moonport::render {

inline constexpr const char* kBlurShader = "Custom/DualBlur";
inline constexpr const char* kBlurBackgroundShader = "Custom/BlurBackground";
inline constexpr const char* kBlurOverlayShader = "Custom/BlurOverlay";

void RegisterBlurShaders();

// The kernels themselves (the shader passes call these). A level exactly half (or twice) its
// source takes a 16-bit fixed-point kernel, within a level of the general one (which
// engine::render::SetFastPaths(false) selects for every size); with the default _Blur 0.5 its
// weights are small integers and it sums them exactly. A doubling into a target of 4 MiB or more
// writes it past the caches.
void BlurDownsample(const engine::TextureView& source, engine::RenderTexture& target, float blur);
void BlurUpsample(const engine::TextureView& source, engine::RenderTexture& target, float blur);

// Off: the fixed-point kernels take 16 bytes at a time even where the processor takes 32; both
// give the same bytes (tests compare them).
void SetWideVectors(bool enabled);

}  // namespace moonport::render
