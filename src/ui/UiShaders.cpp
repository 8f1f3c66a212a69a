#include "ui/UiShaders.h"

#include <algorithm>
#include <cmath>

#include "engine/content/Asset.h"
#include "engine/gfx/Shading.h"

namespace moonport {
namespace {

using engine::Float4;

float GlyphAlpha(const engine::TextureView& tex, float u, float v, engine::Vector2 lo, engine::Vector2 hi) {
    if (u < lo.x || u > hi.x || v < lo.y || v > hi.y) {
        return 0.0f;
    }
    return engine::Sample(tex, u, v)[3];
}

}  // namespace

void RegisterUiShaders() {
    auto prepare = [](engine::ShaderContext& ctx) {
        if (ctx.material != nullptr) {
            ctx.color = engine::ToFloat4(ctx.material->color());
        }
    };
    engine::ShaderPass gray;
    gray.prepare = prepare;
    gray.fragment = [](const engine::FragmentInput& in, const engine::ShaderContext& ctx) {
        Float4 c = engine::Sample(ctx.mainTexture, in.uv[0].x, in.uv[0].y) * in.color * ctx.color;
        const float g = c[0] * 0.299f + c[1] * 0.587f + c[2] * 0.114f;
        return Float4{g, g, g, c[3]};
    };
    engine::ShaderPasses::Register("Custom/UIGray", 0, gray, 3000, {"_MainTex", "_Color", "_ClipRect"});

    engine::ShaderPass outline;
    outline.prepare = prepare;
    outline.fragment = [](const engine::FragmentInput& in, const engine::ShaderContext& ctx) {
        const engine::TextureView& tex = ctx.mainTexture;
        const engine::Vector2 uv = in.uv[0], lo = in.uv[1], hi = in.uv[2];
        // uv3: the outline colour and width packed by the canvas (see UiRenderer).
        const float packedA = in.uv[3].x, packedB = in.uv[3].y;
        const float r = std::floor(packedA / 256.0f + 1e-3f);
        const float g = std::round(packedA - r * 256.0f);
        const float b = std::floor(packedB / 256.0f + 1e-3f);
        const float width = std::round(packedB - b * 256.0f);
        const float glyph = GlyphAlpha(tex, uv.x, uv.y, lo, hi);
        float ring = 0;
        if (width > 0 && tex) {
            const float du = width / static_cast<float>(tex.width);
            const float dv = width / static_cast<float>(tex.height);
            constexpr int kDirections = 16;
            for (int k = 0; k < kDirections && ring < 1.0f; ++k) {
                const float a = 6.2831853f * static_cast<float>(k) / kDirections;
                const float cx = std::cos(a), sy = std::sin(a);
                for (float f : {1.0f, 0.5f}) {
                    ring = std::max(ring, GlyphAlpha(tex, uv.x + cx * du * f, uv.y + sy * dv * f, lo, hi));
                }
            }
        }
        const Float4 inner = in.color * ctx.color;
        const Float4 edge{r / 255.0f, g / 255.0f, b / 255.0f, 1.0f};
        const float alpha = std::max(glyph, ring);
        Float4 out = edge * (1.0f - glyph) + inner * glyph;
        out[3] = alpha * inner[3];
        return out;
    };
    engine::ShaderPasses::Register("Custom/OutlineEx", 0, outline, 3000,
                                   {"_MainTex", "_Color", "_OutlineColor", "_OutlineWidth"});
}

}  // namespace moonport
