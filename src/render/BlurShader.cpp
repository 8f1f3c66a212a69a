#include "render/BlurShader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "engine/content/Asset.h"
#include "engine/gfx/Parallel.h"
#include "engine/gfx/Shading.h"

namespace moonport::render {
namespace {

using engine::Float4;
using U8x4 = std::uint8_t __attribute__((vector_size(4)));

// One bilinear tap along an axis: two texel indices (already clamped) and the second's weight.
struct Tap {
    int i0, i1;
    float a;
};

Tap MakeTap(float coordinate, int size) {
    float f = coordinate - 0.5f;
    float fl = std::floor(f);
    int i0 = static_cast<int>(fl);
    Tap t;
    t.a = f - fl;
    t.i0 = std::clamp(i0, 0, size - 1);
    t.i1 = std::clamp(i0 + 1, 0, size - 1);
    return t;
}

inline Float4 Px(const float* row, int i) {
    Float4 v;
    std::memcpy(&v, row + i * 4, sizeof v);
    return v;
}

inline Float4 H(const float* row, const Tap& t) {
    Float4 a = Px(row, t.i0);
    Float4 b = Px(row, t.i1);
    return a + (b - a) * t.a;
}

// out[i] = lerp(r0[i], r1[i], a) over a whole row of bytes, as floats.
void BlendRows(const std::uint8_t* __restrict r0, const std::uint8_t* __restrict r1, float a,
               float* __restrict out, int count) {
    const float b = 1.0f - a;
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<float>(r0[i]) * b + static_cast<float>(r1[i]) * a;
    }
}

// out[i] = lerp(a-rows) + lerp(b-rows): two vertical taps summed.
void BlendRowPair(const std::uint8_t* __restrict a0, const std::uint8_t* __restrict a1, float wa,
                  const std::uint8_t* __restrict b0, const std::uint8_t* __restrict b1, float wb,
                  float* __restrict out, int count) {
    const float va = 1.0f - wa, vb = 1.0f - wb;
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<float>(a0[i]) * va + static_cast<float>(a1[i]) * wa +
                 static_cast<float>(b0[i]) * vb + static_cast<float>(b1[i]) * wb;
    }
}

inline void Store(std::uint8_t* out, Float4 v) {
    v = v + 0.5f;
    v = v < 0.0f ? Float4{0, 0, 0, 0} : v;
    v = v > 255.0f ? Float4{255, 255, 255, 255} : v;
    auto i = __builtin_convertvector(v, std::int32_t __attribute__((vector_size(16))));
    U8x4 b = __builtin_convertvector(i, U8x4);
    std::memcpy(out, &b, 4);
}

struct Scratch {
    std::vector<float> a, b, c;
    void Fit(int floats) {
        if (static_cast<int>(a.size()) < floats) {
            a.resize(floats);
            b.resize(floats);
            c.resize(floats);
        }
    }
};

Scratch& ThreadScratch() {
    thread_local Scratch s;
    return s;
}

// Per-column taps shared by every row of one kernel run (filled by the caller's thread).
struct ColumnTaps {
    std::vector<Tap> taps;  // `perColumn` taps for each target column
    int perColumn = 0;
};

ColumnTaps& Columns() {
    static ColumnTaps c;
    return c;
}

const std::uint8_t* SourceRow(const engine::TextureView& s, int row) {
    return s.pixels + static_cast<std::size_t>(row) * s.width * 4;
}

// The horizontal taps of every target column, one for each offset (in source pixels) from the
// column's centre, in the order given; `sx` is source pixels per target pixel.
const Tap* FillColumnTaps(int targetWidth, int sourceWidth, float sx, std::initializer_list<float> offsets) {
    auto& cols = Columns();
    const int per = static_cast<int>(offsets.size());
    cols.perColumn = per;
    cols.taps.resize(static_cast<std::size_t>(targetWidth) * per);
    for (int x = 0; x < targetWidth; ++x) {
        const float cx = (x + 0.5f) * sx;
        Tap* t = cols.taps.data() + x * per;
        for (float offset : offsets) {
            *t++ = MakeTap(cx + offset, sourceWidth);
        }
    }
    return cols.taps.data();
}

}  // namespace

void BlurDownsample(const engine::TextureView& source, engine::RenderTexture& target, float blur) {
    const int sw = source.width, sh = source.height, tw = target.width(), th = target.height();
    const float sx = static_cast<float>(sw) / tw, sy = static_cast<float>(sh) / th;
    const float d = 0.5f + std::max(0.0f, blur);
    const Tap* taps = FillColumnTaps(tw, sw, sx, {0.0f, -d, d});
    engine::render::ParallelFor(th, 16, [&](int begin, int end) {
        Scratch& s = ThreadScratch();
        s.Fit(sw * 4);
        for (int y = begin; y < end; ++y) {
            float cy = (y + 0.5f) * sy;
            Tap c = MakeTap(cy, sh), m = MakeTap(cy - d, sh), p = MakeTap(cy + d, sh);
            BlendRows(SourceRow(source, c.i0), SourceRow(source, c.i1), c.a, s.a.data(), sw * 4);
            BlendRowPair(SourceRow(source, m.i0), SourceRow(source, m.i1), m.a, SourceRow(source, p.i0),
                         SourceRow(source, p.i1), p.a, s.b.data(), sw * 4);
            std::uint8_t* out = target.row(y);
            const float* centre = s.a.data();
            const float* sides = s.b.data();
            for (int x = 0; x < tw; ++x) {
                const Tap* t = taps + x * 3;
                Float4 v = H(centre, t[0]) * 4.0f + H(sides, t[1]) + H(sides, t[2]);
                Store(out + x * 4, v * 0.125f);
            }
        }
    });
}

void BlurUpsample(const engine::TextureView& source, engine::RenderTexture& target, float blur) {
    const int sw = source.width, sh = source.height, tw = target.width(), th = target.height();
    const float sx = static_cast<float>(sw) / tw, sy = static_cast<float>(sh) / th;
    const float d = 0.5f + std::max(0.0f, blur);
    const Tap* taps = FillColumnTaps(tw, sw, sx, {-2 * d, 2 * d, 0.0f, -d, d});
    engine::render::ParallelFor(th, 16, [&](int begin, int end) {
        Scratch& s = ThreadScratch();
        s.Fit(sw * 4);
        for (int y = begin; y < end; ++y) {
            float cy = (y + 0.5f) * sy;
            Tap c = MakeTap(cy, sh);
            Tap m2 = MakeTap(cy - 2 * d, sh), p2 = MakeTap(cy + 2 * d, sh);
            Tap m1 = MakeTap(cy - d, sh), p1 = MakeTap(cy + d, sh);
            BlendRows(SourceRow(source, c.i0), SourceRow(source, c.i1), c.a, s.a.data(), sw * 4);
            BlendRowPair(SourceRow(source, m2.i0), SourceRow(source, m2.i1), m2.a, SourceRow(source, p2.i0),
                         SourceRow(source, p2.i1), p2.a, s.b.data(), sw * 4);
            BlendRowPair(SourceRow(source, m1.i0), SourceRow(source, m1.i1), m1.a, SourceRow(source, p1.i0),
                         SourceRow(source, p1.i1), p1.a, s.c.data(), sw * 4);
            std::uint8_t* out = target.row(y);
            const float* centre = s.a.data();
            const float* far = s.b.data();
            const float* near = s.c.data();
            for (int x = 0; x < tw; ++x) {
                const Tap* t = taps + x * 5;
                Float4 v =
                    H(centre, t[0]) + H(centre, t[1]) + H(far, t[2]) + (H(near, t[3]) + H(near, t[4])) * 2.0f;
                Store(out + x * 4, v * (1.0f / 12.0f));
            }
        }
    });
}

void RegisterBlurShaders() {
    auto pass = [](bool down) {
        engine::ShaderPass p;
        p.tag = "DualBlur";
        p.blend = engine::BlendMode::Opaque;
        p.blit = [down](const engine::BlitContext& b) {
            float blur = b.material != nullptr ? b.material->GetFloat("_Blur") : 0.0f;
            if (!b.source || b.target == nullptr) {
                return;
            }
            if (down) {
                BlurDownsample(b.source, *b.target, blur);
            } else {
                BlurUpsample(b.source, *b.target, blur);
            }
        };
        return p;
    };
    engine::ShaderPasses::Register(kBlurShader, 0, pass(true), 3000, {"_MainTex", "_Blur"});
    engine::ShaderPasses::Register(kBlurShader, 1, pass(false), 3000, {"_MainTex", "_Blur"});

    static const int tempId = engine::ShaderProperty::ToID("_TempTexture");
    engine::ShaderPass background;
    background.prepare = [](engine::ShaderContext& ctx) {
        ctx.textures[0] = engine::GlobalTextures::Get(tempId);
        ctx.floats[0] = 1.0f;
        if (ctx.material != nullptr) {
            ctx.color = engine::ToFloat4(ctx.material->color());
            if (ctx.material->HasProperty("_Brightness")) {
                ctx.floats[0] = ctx.material->GetFloat("_Brightness");
            }
        }
    };
    background.tag = "LightweightForward";
    background.fragment = [](const engine::FragmentInput& in, const engine::ShaderContext& ctx) {
        if (!ctx.textures[0]) {
            return Float4{0, 0, 0, 0};  // nothing blurred yet
        }
        Float4 c = engine::Sample(ctx.textures[0], in.x / ctx.targetWidth, in.y / ctx.targetHeight);
        float brightness = ctx.floats[0];
        Float4 lit{c[0] * brightness, c[1] * brightness, c[2] * brightness, c[3]};
        return lit * in.color * ctx.color;
    };
    engine::ShaderPasses::Register(kBlurBackgroundShader, 0, background, 3000, {"_Color"});

    engine::ShaderPass overlay;
    overlay.tag = "LightweightForward";
    overlay.prepare = [](engine::ShaderContext& ctx) {
        if (ctx.material != nullptr) {
            ctx.color = engine::ToFloat4(ctx.material->color());
        }
    };
    overlay.fragment = [](const engine::FragmentInput& in, const engine::ShaderContext& ctx) {
        return engine::Sample(ctx.mainTexture, in.uv[0].x, in.uv[0].y) * in.color * ctx.color;
    };
    engine::ShaderPasses::Register(kBlurOverlayShader, 0, overlay, 3000, {"_MainTex", "_Color"});
}

}  // namespace moonport::render
