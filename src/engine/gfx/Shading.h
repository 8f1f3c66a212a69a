// Shader passes as C++ kernels, registered by shader name and pass index, and the sampling
// helpers they use. A pass has a fragment kernel (one colour per covered pixel, used when a
// mesh is drawn and by blits without a whole-image kernel) and/or a blit kernel that writes a
// whole target at once (the fast path of image effects). Registering a pass also registers the
// engine shader of that name, so materials made from content find it.
//
// Built-in shaders: "UI/Default" and "Unlit/Transparent" (texture x vertex colour x "_Color",
// alpha-blended, queue 3000), "Unlit/Texture" (opaque, depth-tested, queue 2000) and
// "Hidden/BlitCopy" (pass 0 copies its source, resampled by the source's filter mode).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Math.h"
#include "engine/gfx/RenderTexture.h"

namespace engine {

class Material;

// Four floats (r, g, b, a or x, y, z, w) in one SIMD register.
using Float4 = float __attribute__((vector_size(16)));

inline Float4 ToFloat4(Color c) {
    return Float4{c.r, c.g, c.b, c.a};
}
inline Color ToColor(Float4 v) {
    return {v[0], v[1], v[2], v[3]};
}

enum class BlendMode {
    Opaque,    // the fragment replaces the pixel
    Alpha,     // src * a + dst * (1 - a); alpha: a + dst.a * (1 - a)
    Additive,  // dst + src * a
};

// What a fragment kernel sees for one pixel.
struct FragmentInput {
    Float4 color;  // interpolated vertex colour (a triangle's one colour when its corners share it)
    std::array<Vector2, 4> uv{};  // uv0..uv3 (zero for channels the mesh lacks)
    float x = 0, y = 0;           // pixel centre in target pixels, from the bottom-left
    // Where uv0 falls in the main texture, 16.16 fixed point in texels from its top-left corner
    // (see PixelMath.h): set for the interface kernel, which samples there.
    std::int32_t texelX = 0, texelY = 0;
};

// Per draw: what the pass's `prepare` step resolved once, for the kernels to read cheaply.
struct ShaderContext {
    const Material* material = nullptr;
    TextureView mainTexture;  // the material's "_MainTex", or the texture the draw passed
    int targetWidth = 0;
    int targetHeight = 0;
    Float4 color{1, 1, 1, 1};  // the material's "_Color"
    std::array<float, 8> floats{};
    std::array<TextureView, 4> textures{};
};

struct BlitContext {
    TextureView source;
    RenderTexture* target = nullptr;
    const Material* material = nullptr;
};

struct ShaderPass {
    std::string tag = "SRPDefaultUnlit";  // the pass's light-mode tag, matched by DrawRenderers
    BlendMode blend = BlendMode::Alpha;
    bool zTest = false;  // against the target's depth plane, when it has one
    bool zWrite = false;
    // Fills the context's floats, colours and textures from the material and the globals.
    std::function<void(ShaderContext&)> prepare;
    std::function<Float4(const FragmentInput&, const ShaderContext&)> fragment;
    std::function<void(const BlitContext&)> blit;
};

class ShaderPasses {
  public:
    // Registers (or replaces) pass `index` of `shader`. `renderQueue` is the shader's default
    // queue for materials that set none; `properties` are the names its materials carry.
    static void Register(std::string_view shader, int index, ShaderPass pass, int renderQueue = 2000,
                         std::vector<std::string> properties = {});
    // Null when the shader or the pass is unknown.
    static const ShaderPass* Find(std::string_view shader, int index);
    static int PassCount(std::string_view shader);
    static int RenderQueue(std::string_view shader);
    // The material's render queue, or its shader's default.
    static int RenderQueueOf(const Material& material);
    // Registers the built-in shaders (done on first use of the registry).
    static void RegisterBuiltins();
};

// Samples with clamped addressing, by the view's filter mode. Empty views answer white.
Float4 Sample(const TextureView& texture, float u, float v);
Float4 SamplePoint(const TextureView& texture, float u, float v);
Float4 SampleBilinear(const TextureView& texture, float u, float v);

// The built-in interface kernel: "_MainTex" (white without one) x vertex colour x "_Color", in
// 8-bit premultiplied colour (see PixelMath.h): the texture is sampled at the input's texel
// position, by its filter mode, and the answer is premultiplied. The rasteriser draws passes
// using it without the per-pixel kernel call.
Float4 TexturedFragment(const FragmentInput& in, const ShaderContext& ctx);
bool UsesTexturedFragment(const ShaderPass& pass);

// The samplers' bodies, for kernels that inline them (the same arithmetic as the functions).
namespace sampling {

constexpr float kInv255 = 1.0f / 255.0f;

inline Float4 Load(const std::uint8_t* p) {
    return Float4{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
                  static_cast<float>(p[3])} *
           kInv255;
}

// floor(v) for v within the int range, without a library call.
inline int FloorInt(float v) {
    int i = static_cast<int>(v);
    return v < static_cast<float>(i) ? i - 1 : i;
}

inline int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : (hi < v ? hi : v);
}

// `t` is not empty.
inline Float4 Point(const TextureView& t, float u, float v) {
    int x = Clamp(FloorInt(u * t.width), 0, t.width - 1);
    int row = Clamp(FloorInt((1.0f - v) * t.height), 0, t.height - 1);
    return Load(t.pixels + (static_cast<std::size_t>(row) * t.width + x) * 4);
}

// `t` is not empty.
inline Float4 Bilinear(const TextureView& t, float u, float v) {
    float fx = u * t.width - 0.5f;
    float fy = (1.0f - v) * t.height - 0.5f;
    int x0 = FloorInt(fx);
    int y0 = FloorInt(fy);
    float ax = fx - static_cast<float>(x0);
    float ay = fy - static_cast<float>(y0);
    int x1 = Clamp(x0 + 1, 0, t.width - 1);
    int y1 = Clamp(y0 + 1, 0, t.height - 1);
    x0 = Clamp(x0, 0, t.width - 1);
    y0 = Clamp(y0, 0, t.height - 1);
    const std::size_t stride = static_cast<std::size_t>(t.width) * 4;
    const std::uint8_t* r0 = t.pixels + y0 * stride;
    const std::uint8_t* r1 = t.pixels + y1 * stride;
    Float4 top = Load(r0 + x0 * 4) * (1 - ax) + Load(r0 + x1 * 4) * ax;
    Float4 bottom = Load(r1 + x0 * 4) * (1 - ax) + Load(r1 + x1 * 4) * ax;
    return top * (1 - ay) + bottom * ay;
}

}  // namespace sampling

}  // namespace engine
