// The interface shaders of the game's content as rasteriser kernels: "Custom/UIGray" (the image in
// grey) and "Custom/OutlineEx" (a text glyph with an outline ring of the vertex's width and
// colour around it, from the widened quads of OutlineEx).
#pragma once

namespace moonport {

void RegisterUiShaders();

}  // namespace moonport
