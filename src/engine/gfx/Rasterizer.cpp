#include "engine/gfx/Rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <glm/vec4.hpp>

#include "engine/content/Asset.h"
#include "engine/gfx/Shading.h"

namespace engine::render {
namespace {

DrawStats gStats;

struct ScreenVertex {
    float x, y, z, invW;
    Float4 color;               // times invW
    std::array<Vector2, 4> uv;  // times invW
};

struct Edge {
    float a, b, c;  // E(p) = a * px + b * py + c, positive inside
    bool topLeft;
};

Edge MakeEdge(const ScreenVertex& p, const ScreenVertex& q) {
    // For a counter-clockwise triangle (y up) the inside is left of p -> q.
    Edge e;
    e.a = -(q.y - p.y);
    e.b = q.x - p.x;
    e.c = -(e.a * p.x + e.b * p.y);
    e.topLeft = (q.y < p.y) || (q.y == p.y && q.x < p.x);
    return e;
}

inline bool Inside(float w, const Edge& e) {
    return w > 0 || (w == 0 && e.topLeft);
}

#if defined(__SSE2__)
// clamp(v * 255 + 0.5, 0, 255) truncated, per channel, four at once.
__attribute__((always_inline)) inline void StoreBytes(std::uint8_t* dst, Float4 v) {
    __m128 x = static_cast<__m128>(v * 255.0f + 0.5f);
    x = _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    __m128i i = _mm_cvttps_epi32(x);
    i = _mm_packs_epi32(i, i);
    i = _mm_packus_epi16(i, i);
    const int packed = _mm_cvtsi128_si32(i);
    std::memcpy(dst, &packed, 4);
}

__attribute__((always_inline)) inline Float4 LoadBytes(const std::uint8_t* p) {
    int packed;
    std::memcpy(&packed, p, 4);
    __m128i i = _mm_cvtsi32_si128(packed);
    i = _mm_unpacklo_epi8(i, _mm_setzero_si128());
    i = _mm_unpacklo_epi16(i, _mm_setzero_si128());
    return static_cast<Float4>(_mm_cvtepi32_ps(i)) * (1.0f / 255.0f);
}
#else
// The same conversions without SSE2: clamp(v * 255 + 0.5, 0, 255) truncated, per channel.
__attribute__((always_inline)) inline void StoreBytes(std::uint8_t* dst, Float4 v) {
    for (int k = 0; k < 4; ++k) {
        float x = v[k] * 255.0f + 0.5f;
        x = x > 0.0f ? x : 0.0f;  // NaN becomes 0, as with SSE's max
        x = x < 255.0f ? x : 255.0f;
        dst[k] = static_cast<std::uint8_t>(static_cast<int>(x));
    }
}

__attribute__((always_inline)) inline Float4 LoadBytes(const std::uint8_t* p) {
    return Float4{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
                  static_cast<float>(p[3])} *
           (1.0f / 255.0f);
}
#endif

__attribute__((always_inline)) inline void BlendInto(std::uint8_t* dst, Float4 src, BlendMode mode) {
    switch (mode) {
        case BlendMode::Opaque:
            break;
        case BlendMode::Alpha: {
            float a = std::clamp(src[3], 0.0f, 1.0f);
            if (a <= 0.0f) {
                return;  // fully transparent: the pixel stays
            }
            if (a >= 1.0f) {
                break;  // opaque: the fragment replaces the pixel
            }
            Float4 d = LoadBytes(dst);
            Float4 out = src * a + d * (1 - a);
            out[3] = a + d[3] * (1 - a);
            src = out;
            break;
        }
        case BlendMode::Additive: {
            float a = std::clamp(src[3], 0.0f, 1.0f);
            Float4 d = LoadBytes(dst);
            src = d + src * a;
            src[3] = d[3] + a * (1 - d[3]);
            break;
        }
    }
    StoreBytes(dst, src);
}

const ShaderPass& DefaultPass() {
    static const ShaderPass* pass = ShaderPasses::Find("UI/Default", 0);
    return *pass;
}

const ShaderPass& ResolvePass(const Material* material, int pass) {
    if (material == nullptr) {
        return DefaultPass();
    }
    const std::string& shader = material->shader() ? material->shader()->name() : std::string();
    const ShaderPass* found = ShaderPasses::Find(shader, pass);
    if (found == nullptr) {
        throw std::runtime_error("Failed to draw with material '" + material->name() + "': shader '" +
                                 shader + "' has no pass " + std::to_string(pass));
    }
    return *found;
}

void Prepare(ShaderContext& ctx, const ShaderPass& pass, const Material* material, TextureView mainTexture,
             const RenderTexture& target) {
    ctx.material = material;
    ctx.targetWidth = target.width();
    ctx.targetHeight = target.height();
    if (mainTexture) {
        ctx.mainTexture = mainTexture;
    } else if (material != nullptr) {
        if (auto t = material->mainTexture()) {
            ctx.mainTexture = ViewOf(*t);
        }
    }
    if (pass.prepare) {
        pass.prepare(ctx);
    }
}

// What a covered pixel gets, before blending. Every policy computes the same floats as the
// general kernel call would, so the fast paths draw the same bytes.
struct AnyKernel {  // the pass's own kernel, with every uv channel the mesh has
    const ShaderPass& pass;
    int uvChannels;
    Float4 operator()(FragmentInput& in, const ScreenVertex* v0, const ScreenVertex* v1,
                      const ScreenVertex* v2, float q0, float q1, float q2, const ShaderContext& ctx) const {
        in.color = v0->color * q0 + v1->color * q1 + v2->color * q2;
        for (int c = 0; c < uvChannels; ++c) {
            in.uv[c] = v0->uv[c] * q0 + v1->uv[c] * q1 + v2->uv[c] * q2;
        }
        return pass.fragment(in, ctx);
    }
};

// TexturedFragment without a texture: white x colour x "_Color".
struct UntexturedKernel {
    Float4 operator()(FragmentInput&, const ScreenVertex* v0, const ScreenVertex* v1, const ScreenVertex* v2,
                      float q0, float q1, float q2, const ShaderContext& ctx) const {
        const Float4 color = v0->color * q0 + v1->color * q1 + v2->color * q2;
        return Float4{1, 1, 1, 1} * color * ctx.color;
    }
};

// TexturedFragment with a texture, sampled by `Bilinear` (point or bilinear).
template <bool Bilinear>
struct TexturedKernel {
    Float4 operator()(FragmentInput&, const ScreenVertex* v0, const ScreenVertex* v1, const ScreenVertex* v2,
                      float q0, float q1, float q2, const ShaderContext& ctx) const {
        const Float4 color = v0->color * q0 + v1->color * q1 + v2->color * q2;
        const Vector2 uv = v0->uv[0] * q0 + v1->uv[0] * q1 + v2->uv[0] * q2;
        const Float4 texel = Bilinear ? sampling::Bilinear(ctx.mainTexture, uv.x, uv.y)
                                      : sampling::Point(ctx.mainTexture, uv.x, uv.y);
        return texel * color * ctx.color;
    }
};

bool gFastPaths = true;

struct RunEdges {
    float a0, a1, a2, r0, r1, r2, invArea, flatW;
};

// UntexturedKernel with opaque or alpha blending and no depth, four pixels at a time: the same
// operations per lane as the per-pixel code. Returns the first pixel it left (fewer than four
// remain up to x1).
int ShadeFlatRun(std::uint8_t* out, int x0, int x1, const RunEdges& e, const ScreenVertex* v0,
                 const ScreenVertex* v1, const ScreenVertex* v2, const ShaderContext& ctx, BlendMode blend) {
#if defined(__SSE2__)
    const __m128 a0 = _mm_set1_ps(e.a0), a1 = _mm_set1_ps(e.a1), a2 = _mm_set1_ps(e.a2);
    const __m128 r0 = _mm_set1_ps(e.r0), r1 = _mm_set1_ps(e.r1), r2 = _mm_set1_ps(e.r2);
    const __m128 invArea = _mm_set1_ps(e.invArea), flatW = _mm_set1_ps(e.flatW);
    const __m128 half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 k255 = _mm_set1_ps(255.0f), inv255 = _mm_set1_ps(1.0f / 255.0f);
    const __m128i byteMask = _mm_set1_epi32(0xff);
    __m128 c0[4], c1[4], c2[4], tint[4];
    for (int k = 0; k < 4; ++k) {
        c0[k] = _mm_set1_ps(v0->color[k]);
        c1[k] = _mm_set1_ps(v1->color[k]);
        c2[k] = _mm_set1_ps(v2->color[k]);
        tint[k] = _mm_set1_ps(ctx.color[k]);
    }
    const bool alpha = blend == BlendMode::Alpha;
    int x = x0;
    for (; x + 3 <= x1; x += 4) {
        const __m128 px = _mm_add_ps(_mm_cvtepi32_ps(_mm_setr_epi32(x, x + 1, x + 2, x + 3)), half);
        const __m128 q0 = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(a0, px), r0), invArea), flatW);
        const __m128 q1 = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(a1, px), r1), invArea), flatW);
        const __m128 q2 = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(a2, px), r2), invArea), flatW);
        __m128 src[4];
        for (int k = 0; k < 4; ++k) {
            const __m128 c =
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0[k], q0), _mm_mul_ps(c1[k], q1)), _mm_mul_ps(c2[k], q2));
            src[k] = _mm_mul_ps(c, tint[k]);
        }
        std::uint8_t* p = out + x * 4;
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i keep = _mm_setzero_si128();
        if (alpha) {
            const __m128 a = _mm_min_ps(_mm_max_ps(src[3], zero), one);
            const __m128 blendLanes = _mm_and_ps(_mm_cmpgt_ps(a, zero), _mm_cmplt_ps(a, one));
            keep = _mm_castps_si128(_mm_cmple_ps(a, zero));
            if (_mm_movemask_ps(blendLanes) != 0) {
                const __m128 na = _mm_sub_ps(one, a);
                __m128 d[4];
                for (int k = 0; k < 4; ++k) {
                    d[k] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(old, 8 * k), byteMask)),
                                      inv255);
                }
                for (int k = 0; k < 3; ++k) {
                    const __m128 mixed = _mm_add_ps(_mm_mul_ps(src[k], a), _mm_mul_ps(d[k], na));
                    src[k] = _mm_or_ps(_mm_and_ps(blendLanes, mixed), _mm_andnot_ps(blendLanes, src[k]));
                }
                const __m128 mixedA = _mm_add_ps(a, _mm_mul_ps(d[3], na));
                src[3] = _mm_or_ps(_mm_and_ps(blendLanes, mixedA), _mm_andnot_ps(blendLanes, src[3]));
            }
        }
        __m128i packed = _mm_setzero_si128();
        for (int k = 0; k < 4; ++k) {
            __m128 v = _mm_add_ps(_mm_mul_ps(src[k], k255), half);
            v = _mm_min_ps(_mm_max_ps(v, zero), k255);
            packed = _mm_or_si128(packed, _mm_slli_epi32(_mm_cvttps_epi32(v), 8 * k));
        }
        packed = _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
    }
    return x;
#else
    // Without SSE2 the per-pixel loop shades the whole run.
    (void)out, (void)x1, (void)e, (void)v0, (void)v1, (void)v2, (void)ctx, (void)blend;
    return x0;
#endif
}

template <class Kernel>
void DrawTriangle(RenderTexture& target, const ScreenVertex* v0, const ScreenVertex* v1,
                  const ScreenVertex* v2, const RectInt& bounds, const ShaderPass& pass,
                  const ShaderContext& ctx, const Kernel& kernel) {
    float area = (v1->x - v0->x) * (v2->y - v0->y) - (v2->x - v0->x) * (v1->y - v0->y);
    if (area == 0 || !std::isfinite(area)) {
        return;
    }
    if (area < 0) {
        std::swap(v1, v2);
        area = -area;
    }
    int minX = std::max(bounds.x, static_cast<int>(std::floor(std::min({v0->x, v1->x, v2->x}))));
    int maxX =
        std::min(bounds.x + bounds.width - 1, static_cast<int>(std::ceil(std::max({v0->x, v1->x, v2->x}))));
    int minY = std::max(bounds.y, static_cast<int>(std::floor(std::min({v0->y, v1->y, v2->y}))));
    int maxY =
        std::min(bounds.y + bounds.height - 1, static_cast<int>(std::ceil(std::max({v0->y, v1->y, v2->y}))));
    if (minX > maxX || minY > maxY) {
        return;
    }
    ++gStats.triangles;
    // Edge k is opposite vertex k, so its value is vertex k's barycentric weight times the area.
    const Edge e0 = MakeEdge(*v1, *v2);
    const Edge e1 = MakeEdge(*v2, *v0);
    const Edge e2 = MakeEdge(*v0, *v1);
    const float invArea = 1.0f / area;
    float* depth = target.depth();
    const bool testDepth = depth != nullptr && pass.zTest;
    const bool writeDepth = depth != nullptr && pass.zWrite;
    const bool useDepth = testDepth || writeDepth;
    // With equal 1/w at the corners (2D and orthographic draws, faces parallel to the image)
    // the attributes only need the one constant factor w.
    const bool perspective = v0->invW != v1->invW || v0->invW != v2->invW;
    const float flatW = v0->invW != 0 ? 1.0f / v0->invW : 0.0f;
    const BlendMode blend = pass.blend;
    const bool flatRun = gFastPaths && !perspective && !useDepth && blend != BlendMode::Additive;
    long long pixels = 0;
    FragmentInput in;
    for (int y = minY; y <= maxY; ++y) {
        const float py = y + 0.5f;
        // The row's covered span from the three edge lines, widened by a pixel; the exact test
        // below decides the pixels at its ends.
        float lo = static_cast<float>(minX), hi = static_cast<float>(maxX);
        bool empty = false;
        for (const Edge* e : {&e0, &e1, &e2}) {
            const float rest = e->b * py + e->c;
            if (e->a > 0) {
                lo = std::max(lo, -rest / e->a - 0.5f - 1.0f);
            } else if (e->a < 0) {
                hi = std::min(hi, -rest / e->a - 0.5f + 1.0f);
            } else if (rest < 0) {
                empty = true;
            }
        }
        if (empty || !(lo <= hi)) {
            continue;
        }
        int x0 = std::max(minX, static_cast<int>(std::floor(lo)));
        int x1 = std::min(maxX, static_cast<int>(std::ceil(hi)));
        const float r0 = e0.b * py + e0.c, r1 = e1.b * py + e1.c, r2 = e2.b * py + e2.c;
        // Each edge value is monotonic along the row, so the covered pixels are one run: trim
        // the widened span's ends to it and shade the run without further tests.
        auto covered = [&](int x) {
            const float px = x + 0.5f;
            return Inside(e0.a * px + r0, e0) && Inside(e1.a * px + r1, e1) && Inside(e2.a * px + r2, e2);
        };
        while (x0 <= x1 && !covered(x0)) {
            ++x0;
        }
        while (x1 >= x0 && !covered(x1)) {
            --x1;
        }
        if (x0 > x1) {
            continue;
        }
        const int row = target.height() - 1 - y;
        std::uint8_t* out = target.row(row);
        float* depthRow = depth != nullptr ? depth + static_cast<std::size_t>(row) * target.width() : nullptr;
        in.y = py;
        int x = x0;
        if constexpr (std::is_same_v<Kernel, UntexturedKernel>) {
            if (flatRun) {
                const RunEdges edges{e0.a, e1.a, e2.a, r0, r1, r2, invArea, flatW};
                const int done = ShadeFlatRun(out, x0, x1, edges, v0, v1, v2, ctx, blend);
                pixels += done - x0;
                x = done;
            }
        }
        for (; x <= x1; ++x) {
            const float px = x + 0.5f;
            const float f0 = e0.a * px + r0;
            const float f1 = e1.a * px + r1;
            const float f2 = e2.a * px + r2;
            const float l0 = f0 * invArea, l1 = f1 * invArea, l2 = f2 * invArea;
            float z = 0;
            if (useDepth) {
                z = l0 * v0->z + l1 * v1->z + l2 * v2->z;
                if (testDepth && z > depthRow[x]) {
                    continue;
                }
            }
            float q0 = l0 * flatW, q1 = l1 * flatW, q2 = l2 * flatW;
            if (perspective) {
                float invW = l0 * v0->invW + l1 * v1->invW + l2 * v2->invW;
                float k = invW != 0 ? 1.0f / invW : 0.0f;
                q0 = l0 * k;
                q1 = l1 * k;
                q2 = l2 * k;
            }
            in.x = px;
            const Float4 color = kernel(in, v0, v1, v2, q0, q1, q2, ctx);
            BlendInto(out + x * 4, color, blend);
            if (writeDepth) {
                depthRow[x] = z;
            }
            ++pixels;
        }
    }
    gStats.pixels += pixels;
}

template <class Kernel>
void DrawTriangles(RenderTexture& target, const Mesh& mesh, const std::vector<ScreenVertex>& vertices,
                   const std::vector<bool>& behind, const RectInt& bounds, const ShaderPass& pass,
                   const ShaderContext& ctx, const Kernel& kernel) {
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
        if (behind[a] || behind[b] || behind[c]) {
            continue;
        }
        DrawTriangle(target, &vertices[a], &vertices[b], &vertices[c], bounds, pass, ctx, kernel);
    }
}

}  // namespace

void DrawMesh(RenderTexture& target, const Mesh& mesh, const DrawParams& params) {
    mesh.Validate();
    const ShaderPass& pass = ResolvePass(params.material, params.pass);
    if (!pass.fragment) {
        throw std::runtime_error("Failed to draw mesh '" + mesh.name + "': pass " +
                                 std::to_string(params.pass) + " has no fragment kernel");
    }
    ++gStats.drawCalls;
    RectInt bounds{0, 0, target.width(), target.height()};
    if (params.clip != nullptr) {
        int x0 = std::max(bounds.x, params.clip->x);
        int y0 = std::max(bounds.y, params.clip->y);
        int x1 = std::min(bounds.x + bounds.width, params.clip->x + params.clip->width);
        int y1 = std::min(bounds.y + bounds.height, params.clip->y + params.clip->height);
        if (x1 <= x0 || y1 <= y0) {
            return;
        }
        bounds = {x0, y0, x1 - x0, y1 - y0};
    }
    ShaderContext ctx;
    Prepare(ctx, pass, params.material, params.mainTexture, target);

    int uvChannels = 0;
    for (int c = 0; c < 4; ++c) {
        if (!mesh.uv[c].empty()) {
            uvChannels = c + 1;
        }
    }
    thread_local std::vector<ScreenVertex> vertices;
    thread_local std::vector<bool> behind;
    const int n = mesh.vertexCount();
    vertices.resize(n);
    behind.assign(n, false);
    for (int i = 0; i < n; ++i) {
        ScreenVertex& s = vertices[i];
        const Vector3 p = mesh.positions[i];
        float invW = 1.0f;
        if (params.objectToClip != nullptr) {
            glm::vec4 clip = *params.objectToClip * glm::vec4(p.x, p.y, p.z, 1.0f);
            if (clip.w <= 1e-6f) {
                behind[i] = true;
                clip.w = 1e-6f;
            }
            invW = 1.0f / clip.w;
            s.x = (clip.x * invW * 0.5f + 0.5f) * target.width();
            s.y = (clip.y * invW * 0.5f + 0.5f) * target.height();
            s.z = clip.z * invW * 0.5f + 0.5f;
        } else {
            s.x = p.x;
            s.y = p.y;
            s.z = 0;
        }
        s.invW = invW;
        s.color = (mesh.colors.empty() ? Float4{1, 1, 1, 1} : ToFloat4(mesh.colors[i])) * invW;
        for (int c = 0; c < uvChannels; ++c) {
            s.uv[c] = c < 4 && !mesh.uv[c].empty() ? mesh.uv[c][i] * invW : Vector2{};
        }
    }
    if (gFastPaths && UsesTexturedFragment(pass)) {
        if (!ctx.mainTexture) {
            DrawTriangles(target, mesh, vertices, behind, bounds, pass, ctx, UntexturedKernel{});
        } else if (ctx.mainTexture.filter == FilterMode::Point) {
            DrawTriangles(target, mesh, vertices, behind, bounds, pass, ctx, TexturedKernel<false>{});
        } else {
            DrawTriangles(target, mesh, vertices, behind, bounds, pass, ctx, TexturedKernel<true>{});
        }
    } else {
        DrawTriangles(target, mesh, vertices, behind, bounds, pass, ctx, AnyKernel{pass, uvChannels});
    }
}

void Blit(const TextureView& source, RenderTexture& target, const Material* material, int passIndex) {
    ++gStats.blits;
    const ShaderPass* pass =
        material == nullptr ? ShaderPasses::Find("Hidden/BlitCopy", 0) : &ResolvePass(material, passIndex);
    if (pass->blit) {
        pass->blit(BlitContext{source, &target, material});
        return;
    }
    if (!pass->fragment) {
        throw std::runtime_error("Failed to blit with material '" + material->name() + "': pass " +
                                 std::to_string(passIndex) + " has no kernel");
    }
    ShaderContext ctx;
    Prepare(ctx, *pass, material, source, target);
    FragmentInput in;
    in.color = Float4{1, 1, 1, 1};
    for (int y = 0; y < target.height(); ++y) {
        std::uint8_t* out = target.row(target.height() - 1 - y);
        in.y = y + 0.5f;
        for (int x = 0; x < target.width(); ++x) {
            in.x = x + 0.5f;
            in.uv[0] = {in.x / target.width(), in.y / target.height()};
            Float4 c = pass->fragment(in, ctx);
            BlendInto(out + x * 4, c, BlendMode::Opaque);
        }
    }
}

DrawStats Stats() {
    return gStats;
}

void ResetStats() {
    gStats = {};
}

void SetFastPaths(bool enabled) {
    gFastPaths = enabled;
}

}  // namespace engine::render
