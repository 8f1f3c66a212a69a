// The triangle rasteriser and blits: draws meshes into render textures with a material's pass
// (texture sampling, point or bilinear by the texture's filter mode; vertex colour; opaque, alpha
// or additive blending; an optional clip rectangle and depth test), and copies images through a
// pass. Everything runs on the calling thread except whole-image blit kernels, which may split
// rows over worker threads.
//
// Positions: by default a mesh's positions are target pixels with the origin at the bottom-left
// corner and y up (z is ignored); interface canvases draw this way. With `objectToClip` they are
// object space, transformed to clip space (GL convention: x, y, z in -w..w) and then to pixels;
// triangles with a vertex behind the eye (w <= 0) are skipped. Attributes are interpolated
// perspective-correct (a triangle whose corners share one colour has that colour throughout).
// Pixel centres are at (x + 0.5, y + 0.5); shared edges are covered once, and two triangles that
// make up an axis-aligned rectangle of one colour without perspective are drawn as that rectangle
// (each pixel once, shaded by the first triangle).
//
// Blending is in 8-bit premultiplied colour (see PixelMath.h): a kernel's straight colour is
// premultiplied, then put over the pixel (alpha), added to it (additive) or stored in its place
// (opaque; straight, except the interface kernel's, which is premultiplied already).
#pragma once

#include <cstdint>

#include <glm/mat4x4.hpp>

#include "engine/gfx/Mesh.h"
#include "engine/gfx/RenderTexture.h"

namespace engine {

class Material;

struct RectInt {
    int x = 0, y = 0, width = 0, height = 0;  // pixels, from the bottom-left corner
    bool operator==(const RectInt&) const = default;
};

namespace render {

struct DrawParams {
    // Null: vertex colour times `mainTexture` (white without one), alpha-blended.
    const Material* material = nullptr;
    int pass = 0;
    // Pixels outside are left alone. Null: the whole target.
    const RectInt* clip = nullptr;
    // Used in place of the material's "_MainTex" when set (an interface image's sprite).
    TextureView mainTexture;
    // Null: positions are target pixels.
    const glm::mat4* objectToClip = nullptr;
};

struct DrawStats {
    long long drawCalls = 0;
    long long triangles = 0;
    long long pixels = 0;
    long long blits = 0;
};

// Draws every triangle of `mesh`. Throws std::invalid_argument for a malformed mesh and
// std::runtime_error for a material whose shader has no such pass.
void DrawMesh(RenderTexture& target, const Mesh& mesh, const DrawParams& params);
inline void DrawMesh(RenderTexture& target, const Mesh& mesh, const Material* material = nullptr,
                     int pass = 0, const RectInt* clip = nullptr) {
    DrawParams p;
    p.material = material;
    p.pass = pass;
    p.clip = clip;
    DrawMesh(target, mesh, p);
}

// Copies `source` into `target` through `material`'s pass (a plain resampling copy without a
// material). The pass's blit kernel runs when it has one; otherwise its fragment kernel runs for
// every target pixel with uv0 over the whole source and the source as "_MainTex".
void Blit(const TextureView& source, RenderTexture& target, const Material* material = nullptr, int pass = 0);

// Counts since the last reset (tests and the frame readout).
DrawStats Stats();
void ResetStats();

// Off: every draw takes the general path (the pass's kernel called per pixel). The fast paths
// draw the same bytes; tests compare the two. Whole-image kernels read the switch too.
void SetFastPaths(bool enabled);
bool FastPaths();

}  // namespace render
}  // namespace engine
