// Installs the interface library: the engine's interface component types, the game's text and
// image extensions and mesh effects ("TextEx", "ImageEx", "OutlineEx", "FontGradient") for layouts,
// and the interface shaders.
#pragma once

namespace moonport {

void InstallUi();

}  // namespace moonport
