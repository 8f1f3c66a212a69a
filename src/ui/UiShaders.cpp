#include "ui/UiShaders.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "engine/content/Asset.h"
#include "engine/gfx/Shading.h"

namespace moonport {
namespace {

using engine::Float4;

// The outline's directions, k / 16 of a turn each (computed once, as the kernel did per pixel).
struct Direction {
    float x, y;
};
const std::array<Direction, 16>& Directions() {
    static const std::array<Direction, 16> table = [] {
        std::array<Direction, 16> t{};
        for (int k = 0; k < 16; ++k) {
            const float a = 6.2831853f * static_cast<float>(k) / 16;
            t[k] = {std::cos(a), std::sin(a)};
        }
        return t;
    }();
    return table;
}

// The alpha of engine::Sample at (u, v), the same arithmetic on that channel alone; 0 outside
// the glyph's rectangle.
float GlyphAlpha(const engine::TextureView& tex, float u, float v, engine::Vector2 lo, engine::Vector2 hi) {
    namespace s = engine::sampling;
    if (u < lo.x || u > hi.x || v < lo.y || v > hi.y) {
        return 0.0f;
    }
    if (!tex) {
        return 1.0f;  // an empty view samples white
    }
    auto alpha = [&tex](int x, int y) {
        return static_cast<float>(tex.pixels[(static_cast<std::size_t>(y) * tex.width + x) * 4 + 3]) *
               s::kInv255;
    };
    if (tex.filter == engine::FilterMode::Point) {
        return alpha(s::Clamp(s::FloorInt(u * tex.width), 0, tex.width - 1),
                     s::Clamp(s::FloorInt((1.0f - v) * tex.height), 0, tex.height - 1));
    }
    const float fx = u * tex.width - 0.5f;
    const float fy = (1.0f - v) * tex.height - 0.5f;
    int x0 = s::FloorInt(fx);
    int y0 = s::FloorInt(fy);
    const float ax = fx - static_cast<float>(x0);
    const float ay = fy - static_cast<float>(y0);
    const int x1 = s::Clamp(x0 + 1, 0, tex.width - 1);
    const int y1 = s::Clamp(y0 + 1, 0, tex.height - 1);
    x0 = s::Clamp(x0, 0, tex.width - 1);
    y0 = s::Clamp(y0, 0, tex.height - 1);
    const float top = alpha(x0, y0) * (1 - ax) + alpha(x1, y0) * ax;
    const float bottom = alpha(x0, y1) * (1 - ax) + alpha(x1, y1) * ax;
    return top * (1 - ay) + bottom * ay;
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
        // The ring: the most glyph within the width, from 32 taps (16 directions, full and half
        // width). It does not show where the glyph is solid, nor where every tap falls outside
        // the glyph's rectangle.
        if (width > 0 && tex && glyph < 1.0f) {
            const float du = width / static_cast<float>(tex.width);
            const float dv = width / static_cast<float>(tex.height);
            const bool reaches =
                uv.x + du >= lo.x && uv.x - du <= hi.x && uv.y + dv >= lo.y && uv.y - dv <= hi.y;
            const auto& directions = Directions();
            for (int k = 0; reaches && k < 16 && ring < 1.0f; ++k) {
                const float cx = directions[k].x, sy = directions[k].y;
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
