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
#include "engine/gfx/PixelMath.h"
#include "engine/gfx/Shading.h"

namespace engine::render {
namespace {

DrawStats gStats;
bool gFastPaths = true;

struct ScreenVertex {
    float x, y, z, invW;
    Float4 color;               // times invW
    Float4 plainColor;          // as the mesh gives it
    std::array<Vector2, 4> uv;  // times invW
    Vector2 plainUv0;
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

// ---- fragments into pixels ------------------------------------------------------------------

// A kernel's straight colour as blending takes it: stored as it is by opaque passes, else
// premultiplied and blended.
inline void StoreStraight(std::uint8_t* dst, Float4 v, BlendMode mode) {
    const pixel::Rgba q{{pixel::ToByte(v[0]), pixel::ToByte(v[1]), pixel::ToByte(v[2]), pixel::ToByte(v[3])}};
    if (mode == BlendMode::Opaque) {
        std::memcpy(dst, q.c, 4);
        return;
    }
    pixel::Blend(dst, pixel::Premultiply(q), mode);
}

// The interface kernel's colour (premultiplied already).
inline void StorePremultiplied(std::uint8_t* dst, Float4 v, BlendMode mode) {
    pixel::Blend(dst, {{pixel::ToByte(v[0]), pixel::ToByte(v[1]), pixel::ToByte(v[2]), pixel::ToByte(v[3])}},
                 mode);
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

// ---- texel positions ------------------------------------------------------------------------

constexpr std::int64_t kPositionLimit = std::int64_t{1} << 30;

inline std::int32_t ClampPosition(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp(v, -kPositionLimit, kPositionLimit));
}

// Where uv0 of a triangle without perspective falls in the main texture: an affine function of
// the pixel, p(x, y) = c + a * (x - refX) + b * (y - refY) in 1/65536 texels, exactly the same
// for every path.
struct TexelPlane {
    bool valid = false;
    std::int64_t cx = 0, ax = 0, bx = 0, cy = 0, ay = 0, by = 0;
    int refX = 0, refY = 0;

    std::int64_t X(int x, int y) const { return cx + ax * (x - refX) + bx * (y - refY); }
    std::int64_t Y(int x, int y) const { return cy + ay * (x - refX) + by * (y - refY); }
};

bool Fits(double v) {
    return std::isfinite(v) && std::abs(v) < 4.0e15;
}

TexelPlane MakePlane(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                     const TextureView& t, int refX, int refY) {
    TexelPlane p;
    const double x0 = v0.x, y0 = v0.y;
    const double dx1 = v1.x - x0, dy1 = v1.y - y0, dx2 = v2.x - x0, dy2 = v2.y - y0;
    const double area = dx1 * dy2 - dx2 * dy1;
    if (area == 0 || !std::isfinite(area)) {
        return p;
    }
    const double du1 = double(v1.plainUv0.x) - v0.plainUv0.x, du2 = double(v2.plainUv0.x) - v0.plainUv0.x;
    const double dv1 = double(v1.plainUv0.y) - v0.plainUv0.y, dv2 = double(v2.plainUv0.y) - v0.plainUv0.y;
    const double dudx = (du1 * dy2 - du2 * dy1) / area, dudy = (du2 * dx1 - du1 * dx2) / area;
    const double dvdx = (dv1 * dy2 - dv2 * dy1) / area, dvdy = (dv2 * dx1 - dv1 * dx2) / area;
    // The steps per pixel are rounded; the positions start at the top-left corner of the
    // triangle's box, exact there, and move by the rounded steps.
    const double w = t.width * 65536.0, h = t.height * 65536.0;
    const double steps[4] = {dudx * w, dudy * w, -dvdx * h, -dvdy * h};
    std::int64_t* out[4] = {&p.ax, &p.bx, &p.ay, &p.by};
    for (int k = 0; k < 4; ++k) {
        if (!Fits(steps[k])) {
            return p;
        }
        *out[k] = static_cast<std::int64_t>(std::floor(steps[k] + 0.5));
    }
    const double cornerX = std::min({x0, double(v1.x), double(v2.x)});
    const double cornerY = std::max({y0, double(v1.y), double(v2.y)});
    const double u = v0.plainUv0.x + dudx * (cornerX - x0) + dudy * (cornerY - y0);
    const double v = v0.plainUv0.y + dvdx * (cornerX - x0) + dvdy * (cornerY - y0);
    const double dx = refX + 0.5 - cornerX, dy = refY + 0.5 - cornerY;
    const double start[2] = {u * w + double(p.ax) * dx + double(p.bx) * dy,
                             (1.0 - v) * h + double(p.ay) * dx + double(p.by) * dy};
    if (!Fits(start[0]) || !Fits(start[1])) {
        return p;
    }
    p.cx = static_cast<std::int64_t>(std::floor(start[0] + 0.5));
    p.cy = static_cast<std::int64_t>(std::floor(start[1] + 0.5));
    p.refX = refX;
    p.refY = refY;
    p.valid = true;
    return p;
}

// The same position from an interpolated uv (perspective, or a plane out of range).
inline void TexelFromUv(const TextureView& t, Vector2 uv, std::int32_t& x, std::int32_t& y) {
    auto fixed = [](double v) {
        const double limit = static_cast<double>(kPositionLimit);
        if (!(v > -limit)) {
            return static_cast<std::int32_t>(-kPositionLimit);
        }
        if (!(v < limit)) {
            return static_cast<std::int32_t>(kPositionLimit);
        }
        return static_cast<std::int32_t>(std::floor(v + 0.5));
    };
    x = fixed(double(uv.x) * t.width * 65536.0);
    y = fixed((1.0 - double(uv.y)) * t.height * 65536.0);
}

// ---- triangles ------------------------------------------------------------------------------

struct Triangle {
    const ScreenVertex *v0, *v1, *v2;
    Edge e0, e1, e2;
    float invArea, flatW;
    bool perspective;
    bool flatColor;  // one colour at every corner: that colour throughout
    TexelPlane plane;
};

// Barycentric weights of a pixel centre (times w for the attributes).
struct Weights {
    float l0, l1, l2, q0, q1, q2;
};

inline Weights WeightsAt(const Triangle& t, float f0, float f1, float f2) {
    Weights w;
    w.l0 = f0 * t.invArea;
    w.l1 = f1 * t.invArea;
    w.l2 = f2 * t.invArea;
    w.q0 = w.l0 * t.flatW;
    w.q1 = w.l1 * t.flatW;
    w.q2 = w.l2 * t.flatW;
    if (t.perspective) {
        const float invW = w.l0 * t.v0->invW + w.l1 * t.v1->invW + w.l2 * t.v2->invW;
        const float k = invW != 0 ? 1.0f / invW : 0.0f;
        w.q0 = w.l0 * k;
        w.q1 = w.l1 * k;
        w.q2 = w.l2 * k;
    }
    return w;
}

inline Float4 ColorAt(const Triangle& t, const Weights& w) {
    return t.flatColor ? t.v0->plainColor : t.v0->color * w.q0 + t.v1->color * w.q1 + t.v2->color * w.q2;
}

inline void TexelAt(const Triangle& t, const Weights& w, const TextureView& texture, int x, int y,
                    std::int32_t& tx, std::int32_t& ty) {
    if (t.plane.valid) {
        tx = ClampPosition(t.plane.X(x, y));
        ty = ClampPosition(t.plane.Y(x, y));
    } else {
        const Vector2 uv = t.v0->uv[0] * w.q0 + t.v1->uv[0] * w.q1 + t.v2->uv[0] * w.q2;
        TexelFromUv(texture, uv, tx, ty);
    }
}

// The pass's own kernel, called per pixel with every uv channel the mesh has.
struct AnyKernel {
    const ShaderPass& pass;
    int uvChannels;
    bool interface;  // the built-in interface kernel (premultiplied colour, sampled at the texel)
    void operator()(std::uint8_t* dst, FragmentInput& in, const Triangle& t, const Weights& w, int x, int y,
                    const ShaderContext& ctx) const {
        in.color = ColorAt(t, w);
        for (int c = 0; c < uvChannels; ++c) {
            in.uv[c] = t.v0->uv[c] * w.q0 + t.v1->uv[c] * w.q1 + t.v2->uv[c] * w.q2;
        }
        if (interface && ctx.mainTexture) {
            TexelAt(t, w, ctx.mainTexture, x, y, in.texelX, in.texelY);
        }
        const Float4 c = pass.fragment(in, ctx);
        if (interface) {
            StorePremultiplied(dst, c, pass.blend);
        } else {
            StoreStraight(dst, c, pass.blend);
        }
    }
};

// The interface kernel inline: what TexturedFragment answers, without the call and the floats.
struct InterfaceKernel {
    BlendMode blend;
    bool textured, point;
    pixel::Texels texels;
    void operator()(std::uint8_t* dst, FragmentInput&, const Triangle& t, const Weights& w, int x, int y,
                    const ShaderContext& ctx) const {
        const pixel::Rgba m = pixel::FromColor(ColorAt(t, w) * ctx.color);
        if (!textured) {
            pixel::Blend(dst, m, blend);
            return;
        }
        std::int32_t tx, ty;
        TexelAt(t, w, ctx.mainTexture, x, y, tx, ty);
        const pixel::Rgba texel =
            point ? pixel::SamplePoint(texels, tx, ty) : pixel::SampleBilinear(texels, tx, ty);
        pixel::Blend(dst, pixel::Modulate(texel, m), blend);
    }
};

// ---- spans: a row of covered pixels at once (the interface kernel, flat colour, no perspective
// and no depth) ------------------------------------------------------------------------------

#if defined(__SSE2__)
// a * b / 255 rounded, in 16-bit lanes holding 0..255.
__attribute__((always_inline)) inline __m128i Mul255(__m128i a, __m128i b) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

__attribute__((always_inline)) inline __m128i AlphaLanes(__m128i pixels16) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels16, 0xff), 0xff);
}

// Four premultiplied pixels over four pixels.
__attribute__((always_inline)) inline __m128i Over4(__m128i s, __m128i d) {
    const __m128i zero = _mm_setzero_si128(), k255 = _mm_set1_epi16(255);
    const __m128i sl = _mm_unpacklo_epi8(s, zero), sh = _mm_unpackhi_epi8(s, zero);
    const __m128i dl = _mm_unpacklo_epi8(d, zero), dh = _mm_unpackhi_epi8(d, zero);
    const __m128i kl = _mm_sub_epi16(k255, AlphaLanes(sl)), kh = _mm_sub_epi16(k255, AlphaLanes(sh));
    return _mm_packus_epi16(_mm_add_epi16(sl, Mul255(dl, kl)), _mm_add_epi16(sh, Mul255(dh, kh)));
}

// Four texels times one colour (`m16`: its channels in 16-bit lanes, twice).
__attribute__((always_inline)) inline __m128i Modulate4(__m128i t, __m128i m16) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_packus_epi16(Mul255(_mm_unpacklo_epi8(t, zero), m16), Mul255(_mm_unpackhi_epi8(t, zero), m16));
}

inline __m128i Load4(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store4(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
#endif

// One colour over (or in place of) `n` pixels.
void SpanSolid(std::uint8_t* dst, int n, pixel::Rgba m, BlendMode blend) {
    if (blend == BlendMode::Additive) {
        for (int i = 0; i < n; ++i) {
            pixel::Blend(dst + i * 4, m, blend);
        }
        return;
    }
    if (blend == BlendMode::Alpha && m.c[3] == 0) {
        return;  // premultiplied: nothing to add
    }
    std::uint32_t word;
    std::memcpy(&word, m.c, 4);
    if (blend == BlendMode::Opaque || m.c[3] == 255) {
        auto* out = reinterpret_cast<std::uint32_t*>(dst);
        std::fill(out, out + n, word);
        return;
    }
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i m16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(word)), zero);
    const __m128i keep = _mm_set1_epi16(static_cast<short>(255 - m.c[3]));
    for (; i + 4 <= n; i += 4) {
        const __m128i d = Load4(dst + i * 4);
        const __m128i lo = _mm_add_epi16(m16, Mul255(_mm_unpacklo_epi8(d, zero), keep));
        const __m128i hi = _mm_add_epi16(m16, Mul255(_mm_unpackhi_epi8(d, zero), keep));
        Store4(dst + i * 4, _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i) {
        pixel::Blend(dst + i * 4, m, blend);
    }
}

// `n` premultiplied texels, times `m` unless it is white, over (or in place of) `n` pixels.
void SpanTextured(std::uint8_t* dst, const std::uint8_t* src, int n, pixel::Rgba m, BlendMode blend) {
    const bool white = m.c[0] == 255 && m.c[1] == 255 && m.c[2] == 255 && m.c[3] == 255;
    int i = 0;
#if defined(__SSE2__)
    if (blend != BlendMode::Additive) {
        std::uint32_t word;
        std::memcpy(&word, m.c, 4);
        const __m128i m16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(word)), _mm_setzero_si128());
        const __m128i ones = _mm_set1_epi8(-1), zero = _mm_setzero_si128();
        for (; i + 4 <= n; i += 4) {
            __m128i s = Load4(src + i * 4);
            if (!white) {
                s = Modulate4(s, m16);
            }
            if (blend == BlendMode::Opaque) {
                Store4(dst + i * 4, s);
                continue;
            }
            const int opaque = _mm_movemask_epi8(_mm_cmpeq_epi8(s, ones)) & 0x8888;
            if (opaque == 0x8888) {
                Store4(dst + i * 4, s);
                continue;
            }
            if ((_mm_movemask_epi8(_mm_cmpeq_epi8(s, zero)) & 0x8888) == 0x8888) {
                continue;  // four clear texels leave the pixels as they are
            }
            Store4(dst + i * 4, Over4(s, Load4(dst + i * 4)));
        }
    }
#endif
    for (; i < n; ++i) {
        pixel::Rgba s = pixel::Load(src + i * 4);
        if (!white) {
            s = pixel::Modulate(s, m);
        }
        pixel::Blend(dst + i * 4, s, blend);
    }
}

#if defined(__SSE2__)
// Bilinear samples along one texel row (y fixed): the two texel rows are blended once into 16-bit
// channels (with the edge texels repeated once on each side), then each pixel takes a pair of
// neighbours from that row. `px` steps by `ax` for `n` pixels.
const std::uint8_t* FetchBilinearRow(const pixel::Texels& t, std::int32_t px, std::int32_t py,
                                     std::int32_t ax, int n, std::uint8_t* buffer) {
    const std::int32_t sy = py - 0x8000;
    const int iy = sy >> 16;
    const int wy = static_cast<int>((static_cast<unsigned>(sy) >> 9) & 127);
    const std::uint8_t* r0 = t.At(0, pixel::Clamp(iy, 0, t.height - 1));
    const std::uint8_t* r1 = t.At(0, pixel::Clamp(iy + 1, 0, t.height - 1));
    // Texel columns the pixels reach, as indices of the left texel of their pair, -1..width-1.
    const std::int32_t first = px - 0x8000, last = first + ax * (n - 1);
    const int lo = pixel::Clamp(std::min(first, last) >> 16, -1, t.width - 1);
    const int hi = pixel::Clamp(std::max(first, last) >> 16, -1, t.width - 1);
    thread_local std::vector<std::uint16_t> blended;
    blended.resize(static_cast<std::size_t>(hi - lo + 2) * 4 + 8);
    std::uint16_t* row = blended.data();
    const __m128i zero = _mm_setzero_si128();
    const __m128i wTop = _mm_set1_epi16(static_cast<short>(128 - wy)),
                  wBottom = _mm_set1_epi16(static_cast<short>(wy));
    // Texel columns lo..hi+1 (clamped), one pair of texels per step.
    for (int c = lo; c <= hi + 1; c += 2) {
        const int c0 = pixel::Clamp(c, 0, t.width - 1) * 4, c1 = pixel::Clamp(c + 1, 0, t.width - 1) * 4;
        std::uint32_t a0, a1, b0, b1;
        std::memcpy(&a0, r0 + c0, 4);
        std::memcpy(&a1, r0 + c1, 4);
        std::memcpy(&b0, r1 + c0, 4);
        std::memcpy(&b1, r1 + c1, 4);
        const __m128i top = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(a0)),
                                                                 _mm_cvtsi32_si128(static_cast<int>(a1))),
                                              zero);
        const __m128i bottom = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(b0)),
                                                                    _mm_cvtsi32_si128(static_cast<int>(b1))),
                                                 zero);
        const __m128i v = _mm_add_epi16(_mm_mullo_epi16(top, wTop), _mm_mullo_epi16(bottom, wBottom));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + (c - lo) * 4), v);
    }
    auto one = [&](std::int32_t x) {
        x -= 0x8000;
        const int ix = pixel::Clamp(x >> 16, -1, t.width - 1);
        const int wx = static_cast<int>((static_cast<unsigned>(x) >> 9) & 127);
        // The left and right texels of the pair (a clamped left one at -1 and at the last
        // column gives the edge texel twice).
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + (ix - lo) * 4));
        v = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
        return _mm_srli_epi32(_mm_madd_epi16(v, _mm_set1_epi32(wx << 16 | (128 - wx))), 14);
    };
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i a = one(px), b = one(px + ax), c = one(px + 2 * ax), d = one(px + 3 * ax);
        px += 4 * ax;
        Store4(buffer + i * 4, _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
    for (; i < n; ++i, px += ax) {
        const __m128i a = one(px);
        const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(a, a), zero));
        std::memcpy(buffer + i * 4, &packed, 4);
    }
    return buffer;
}
#endif

// The texels of `n` pixels from (x, y) on, into `buffer` or straight from the texture (1:1
// draws of a premultiplied texture). Answers where they are.
const std::uint8_t* FetchRow(const pixel::Texels& t, bool point, const TexelPlane& plane, int x, int y, int n,
                             std::uint8_t* buffer) {
    const std::int64_t x0 = plane.X(x, y), y0 = plane.Y(x, y);
    const std::int64_t x1 = plane.X(x + n - 1, y), y1 = plane.Y(x + n - 1, y);
    // Stepped in 32 bits when every position stays inside the clamp and a step is at most 256 texels.
    const bool fits = std::max({std::abs(x0), std::abs(y0), std::abs(x1), std::abs(y1)}) <= kPositionLimit &&
                      std::max(std::abs(plane.ax), std::abs(plane.ay)) <= (std::int64_t{1} << 24);
    if (!fits) {
        // Positions beyond the clamp: one at a time, clamped as every path clamps them.
        for (int i = 0; i < n; ++i) {
            const std::int32_t px = ClampPosition(plane.X(x + i, y)), py = ClampPosition(plane.Y(x + i, y));
            const pixel::Rgba v = point ? pixel::SamplePoint(t, px, py) : pixel::SampleBilinear(t, px, py);
            std::memcpy(buffer + i * 4, v.c, 4);
        }
        return buffer;
    }
    auto px = static_cast<std::int32_t>(x0), py = static_cast<std::int32_t>(y0);
    const auto ax = static_cast<std::int32_t>(plane.ax), ay = static_cast<std::int32_t>(plane.ay);
    if (ax == 0x10000 && ay == 0 && t.premultiplied) {
        // Texel for pixel: point sampling, or bilinear exactly between texel centres.
        const std::int32_t bx = point ? px : px - 0x8000, by = point ? py : py - 0x8000;
        const bool centred = point || (((bx >> 9) & 127) == 0 && ((by >> 9) & 127) == 0);
        const int first = bx >> 16;
        if (centred && first >= 0 && first + n <= t.width) {
            return t.At(first, pixel::Clamp(by >> 16, 0, t.height - 1));
        }
    }
    if (point) {
        for (int i = 0; i < n; ++i, px += ax, py += ay) {
            const pixel::Rgba v = pixel::SamplePoint(t, px, py);
            std::memcpy(buffer + i * 4, v.c, 4);
        }
        return buffer;
    }
#if defined(__SSE2__)
    if (t.premultiplied && ay == 0) {
        return FetchBilinearRow(t, px, py, ax, n, buffer);
    }
    if (t.premultiplied) {
        const __m128i zero = _mm_setzero_si128();
        const std::size_t stride = static_cast<std::size_t>(t.width) * 4;
        auto texel = [](const std::uint8_t* p) {
            int v;
            std::memcpy(&v, p, 4);
            return _mm_cvtsi32_si128(v);
        };
        auto one = [&](std::int32_t sx, std::int32_t sy) {
            sx -= 0x8000;
            sy -= 0x8000;
            const int ix = sx >> 16, iy = sy >> 16;
            const int wx = static_cast<int>((static_cast<unsigned>(sx) >> 9) & 127);
            const int wy = static_cast<int>((static_cast<unsigned>(sy) >> 9) & 127);
            const int c0 = pixel::Clamp(ix, 0, t.width - 1) * 4,
                      c1 = pixel::Clamp(ix + 1, 0, t.width - 1) * 4;
            const std::uint8_t* r0 = t.pixels + pixel::Clamp(iy, 0, t.height - 1) * stride;
            const std::uint8_t* r1 = t.pixels + pixel::Clamp(iy + 1, 0, t.height - 1) * stride;
            // Rows first (both columns at once), then columns with a multiply-add of pairs.
            const __m128i top = _mm_unpacklo_epi8(_mm_unpacklo_epi32(texel(r0 + c0), texel(r0 + c1)), zero);
            const __m128i bottom =
                _mm_unpacklo_epi8(_mm_unpacklo_epi32(texel(r1 + c0), texel(r1 + c1)), zero);
            __m128i v = _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(static_cast<short>(128 - wy))),
                                      _mm_mullo_epi16(bottom, _mm_set1_epi16(static_cast<short>(wy))));
            v = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
            return _mm_srli_epi32(_mm_madd_epi16(v, _mm_set1_epi32(wx << 16 | (128 - wx))), 14);
        };
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            const __m128i a = one(px, py), b = one(px + ax, py + ay);
            const __m128i c = one(px + 2 * ax, py + 2 * ay), d = one(px + 3 * ax, py + 3 * ay);
            px += 4 * ax;
            py += 4 * ay;
            Store4(buffer + i * 4, _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
        }
        for (; i < n; ++i, px += ax, py += ay) {
            const __m128i a = one(px, py);
            const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(a, a), zero));
            std::memcpy(buffer + i * 4, &packed, 4);
        }
        return buffer;
    }
#endif
    for (int i = 0; i < n; ++i, px += ax, py += ay) {
        const pixel::Rgba v = pixel::SampleBilinear(t, px, py);
        std::memcpy(buffer + i * 4, v.c, 4);
    }
    return buffer;
}

// ---- triangles and rectangles --------------------------------------------------------------

struct DrawState {
    RenderTexture& target;
    RectInt bounds;
    const ShaderPass& pass;
    const ShaderContext& ctx;
    int uvChannels;
    bool interface;  // the pass uses the interface kernel
    bool spans;      // fast paths on: interface spans where they apply
};

std::vector<std::uint8_t>& RowBuffer() {
    thread_local std::vector<std::uint8_t> buffer;
    return buffer;
}

// A triangle (or a rectangle, shaded by the weights of one of its triangles) ready for rows.
struct Primitive {
    Triangle t;
    RectInt box;  // pixels that may be covered: bounds clipped, corners inclusive
    bool testDepth = false, writeDepth = false, useDepth = false;
    bool spans = false;  // rows go to the span kernels
    bool textured = false, point = false;
    pixel::Rgba spanColor{};
    std::uint8_t* buffer = nullptr;
};

// Sets up `t` from three corners; false when nothing can be covered.
bool SetUp(const DrawState& s, const ScreenVertex* v0, const ScreenVertex* v1, const ScreenVertex* v2,
           Primitive& p) {
    float area = (v1->x - v0->x) * (v2->y - v0->y) - (v2->x - v0->x) * (v1->y - v0->y);
    if (area == 0 || !std::isfinite(area)) {
        return false;
    }
    if (area < 0) {
        std::swap(v1, v2);
        area = -area;
    }
    const RectInt& bounds = s.bounds;
    const int minX = std::max(bounds.x, static_cast<int>(std::floor(std::min({v0->x, v1->x, v2->x}))));
    const int maxX =
        std::min(bounds.x + bounds.width - 1, static_cast<int>(std::ceil(std::max({v0->x, v1->x, v2->x}))));
    const int minY = std::max(bounds.y, static_cast<int>(std::floor(std::min({v0->y, v1->y, v2->y}))));
    const int maxY =
        std::min(bounds.y + bounds.height - 1, static_cast<int>(std::ceil(std::max({v0->y, v1->y, v2->y}))));
    if (minX > maxX || minY > maxY) {
        return false;
    }
    p.box = {minX, minY, maxX - minX + 1, maxY - minY + 1};
    Triangle& t = p.t;
    t.v0 = v0;
    t.v1 = v1;
    t.v2 = v2;
    // Edge k is opposite vertex k, so its value is vertex k's barycentric weight times the area.
    t.e0 = MakeEdge(*v1, *v2);
    t.e1 = MakeEdge(*v2, *v0);
    t.e2 = MakeEdge(*v0, *v1);
    t.invArea = 1.0f / area;
    // With equal 1/w at the corners (2D and orthographic draws, faces parallel to the image)
    // the attributes only need the one constant factor w.
    t.perspective = v0->invW != v1->invW || v0->invW != v2->invW;
    t.flatW = v0->invW != 0 ? 1.0f / v0->invW : 0.0f;
    t.flatColor = std::memcmp(&v0->plainColor, &v1->plainColor, sizeof(Float4)) == 0 &&
                  std::memcmp(&v0->plainColor, &v2->plainColor, sizeof(Float4)) == 0;
    p.textured = s.interface && static_cast<bool>(s.ctx.mainTexture);
    p.point = s.ctx.mainTexture.filter == FilterMode::Point;
    if (p.textured && !t.perspective) {
        t.plane = MakePlane(*v0, *v1, *v2, s.ctx.mainTexture, minX, minY);
    }
    const float* depth = s.target.depth();
    p.testDepth = depth != nullptr && s.pass.zTest;
    p.writeDepth = depth != nullptr && s.pass.zWrite;
    p.useDepth = p.testDepth || p.writeDepth;
    p.spans = s.spans && !t.perspective && !p.useDepth && t.flatColor && (!p.textured || t.plane.valid);
    if (p.spans) {
        p.spanColor = pixel::FromColor(v0->plainColor * s.ctx.color);
        if (p.textured) {
            auto& b = RowBuffer();
            b.resize(static_cast<std::size_t>(s.target.width()) * 4 + 16);
            p.buffer = b.data();
        }
    }
    return true;
}

// Shades the pixels x0..x1 of row y; answers how many were drawn.
template <class Kernel>
int ShadeRow(const DrawState& s, const Primitive& p, const pixel::Texels& texels, int y, int x0, int x1,
             FragmentInput& in, const Kernel& kernel) {
    RenderTexture& target = s.target;
    const int row = target.height() - 1 - y;
    std::uint8_t* out = target.row(row);
    if (p.spans) {
        const int n = x1 - x0 + 1;
        if (p.textured) {
            const std::uint8_t* src = FetchRow(texels, p.point, p.t.plane, x0, y, n, p.buffer);
            SpanTextured(out + x0 * 4, src, n, p.spanColor, s.pass.blend);
        } else {
            SpanSolid(out + x0 * 4, n, p.spanColor, s.pass.blend);
        }
        return n;
    }
    const Triangle& t = p.t;
    const float py = y + 0.5f;
    const float r0 = t.e0.b * py + t.e0.c, r1 = t.e1.b * py + t.e1.c, r2 = t.e2.b * py + t.e2.c;
    float* depth = target.depth();
    float* depthRow = depth != nullptr ? depth + static_cast<std::size_t>(row) * target.width() : nullptr;
    in.y = py;
    int drawn = 0;
    for (int x = x0; x <= x1; ++x) {
        const float px = x + 0.5f;
        const Weights w = WeightsAt(t, t.e0.a * px + r0, t.e1.a * px + r1, t.e2.a * px + r2);
        float z = 0;
        if (p.useDepth) {
            z = w.l0 * t.v0->z + w.l1 * t.v1->z + w.l2 * t.v2->z;
            if (p.testDepth && z > depthRow[x]) {
                continue;
            }
        }
        in.x = px;
        kernel(out + x * 4, in, t, w, x, y, s.ctx);
        if (p.writeDepth) {
            depthRow[x] = z;
        }
        ++drawn;
    }
    return drawn;
}

template <class Kernel>
void DrawTriangle(const DrawState& s, const ScreenVertex* v0, const ScreenVertex* v1, const ScreenVertex* v2,
                  const Kernel& kernel) {
    Primitive p;
    if (!SetUp(s, v0, v1, v2, p)) {
        return;
    }
    ++gStats.triangles;
    const pixel::Texels texels(s.ctx.mainTexture);
    const Triangle& t = p.t;
    const Edge &e0 = t.e0, &e1 = t.e1, &e2 = t.e2;
    const int minX = p.box.x, maxX = p.box.x + p.box.width - 1;
    long long pixels = 0;
    FragmentInput in;
    for (int y = p.box.y; y < p.box.y + p.box.height; ++y) {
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
        if (x0 <= x1) {
            pixels += ShadeRow(s, p, texels, y, x0, x1, in, kernel);
        }
    }
    gStats.pixels += pixels;
}

// Two triangles that make up an axis-aligned rectangle of one colour without perspective (the
// interface's quads): the rectangle's four outer edges decide which pixels it covers, every
// pixel once (the shared diagonal of two triangles can leave a pixel to both or to neither), and
// the first triangle's weights shade it all. Answers false, drawing nothing, for any other pair.
template <class Kernel>
bool DrawRectangle(const DrawState& s, const ScreenVertex* const a[3], const ScreenVertex* const b[3],
                   const Kernel& kernel) {
    if (s.target.depth() != nullptr && (s.pass.zTest || s.pass.zWrite)) {
        return false;
    }
    const ScreenVertex* all[6] = {a[0], a[1], a[2], b[0], b[1], b[2]};
    const float xa = a[0]->x, ya = a[0]->y;
    float xb = xa, yb = ya;
    for (const ScreenVertex* v : all) {
        if (v->x != xa) {
            xb = v->x;
        }
        if (v->y != ya) {
            yb = v->y;
        }
    }
    if (xb == xa || yb == ya) {
        return false;
    }
    int corners[6];  // bit 0: at xb, bit 1: at yb
    for (int i = 0; i < 6; ++i) {
        const ScreenVertex* v = all[i];
        if ((v->x != xa && v->x != xb) || (v->y != ya && v->y != yb) || v->invW != a[0]->invW ||
            std::memcmp(&v->plainColor, &a[0]->plainColor, sizeof(Float4)) != 0) {
            return false;
        }
        corners[i] = (v->x == xb ? 1 : 0) | (v->y == yb ? 2 : 0);
    }
    int maskA = 0, maskB = 0;
    for (int i = 0; i < 3; ++i) {
        maskA |= 1 << corners[i];
        maskB |= 1 << corners[i + 3];
    }
    // Three corners each, all four together, sharing a diagonal (corners 0 and 3, or 1 and 2).
    const int shared = maskA & maskB;
    if (__builtin_popcount(maskA) != 3 || __builtin_popcount(maskB) != 3 || (maskA | maskB) != 15 ||
        (shared != 0b1001 && shared != 0b0110)) {
        return false;
    }
    // Every uv channel affine over the rectangle: the corner the first triangle lacks is where
    // its three corners put it, and the shared corners agree.
    const ScreenVertex* at[4] = {};
    for (int i = 0; i < 3; ++i) {
        at[corners[i]] = all[i];
    }
    const int missing = __builtin_ctz(15 & ~maskA);
    const int opposite = 3 - missing;
    auto near = [](Vector2 p, Vector2 q) {
        auto close = [](float u, float v) { return std::abs(u - v) <= 1e-5f + 1e-6f * std::abs(u); };
        return close(p.x, q.x) && close(p.y, q.y);
    };
    for (int i = 3; i < 6; ++i) {
        const ScreenVertex* v = all[i];
        for (int c = 0; c < s.uvChannels; ++c) {
            Vector2 expected;
            if (corners[i] == missing) {
                expected = at[missing ^ 1]->uv[c] + at[missing ^ 2]->uv[c] - at[opposite]->uv[c];
            } else {
                expected = at[corners[i]]->uv[c];
            }
            if (!near(v->uv[c], expected)) {
                return false;
            }
        }
    }
    Primitive p;
    if (!SetUp(s, a[0], a[1], a[2], p)) {
        return false;
    }
    // The box of the whole rectangle, and the plane anchored at its corner.
    const RectInt& bounds = s.bounds;
    const float x0f = std::min(xa, xb), x1f = std::max(xa, xb), y0f = std::min(ya, yb),
                y1f = std::max(ya, yb);
    const int minX = std::max(bounds.x, static_cast<int>(std::floor(x0f)));
    const int maxX = std::min(bounds.x + bounds.width - 1, static_cast<int>(std::ceil(x1f)));
    const int minY = std::max(bounds.y, static_cast<int>(std::floor(y0f)));
    const int maxY = std::min(bounds.y + bounds.height - 1, static_cast<int>(std::ceil(y1f)));
    gStats.triangles += 2;
    if (minX > maxX || minY > maxY) {
        return true;
    }
    if (p.textured && !p.t.perspective) {
        p.t.plane = MakePlane(*p.t.v0, *p.t.v1, *p.t.v2, s.ctx.mainTexture, minX, minY);
        p.spans = p.spans && p.t.plane.valid;
    }
    // The outer edges, counter-clockwise as each triangle has them.
    auto edge = [](float px, float py, float qx, float qy) {
        ScreenVertex p{}, q{};
        p.x = px;
        p.y = py;
        q.x = qx;
        q.y = qy;
        return MakeEdge(p, q);
    };
    const Edge bottom = edge(x0f, y0f, x1f, y0f), right = edge(x1f, y0f, x1f, y1f);
    const Edge top = edge(x1f, y1f, x0f, y1f), left = edge(x0f, y1f, x0f, y0f);
    // (A vertical edge's value does not depend on y, nor a horizontal one's on x.)
    auto column = [&](int x) {
        const float px = x + 0.5f;
        return Inside(left.a * px + left.c, left) && Inside(right.a * px + right.c, right);
    };
    auto row = [&](int y) {
        const float py = y + 0.5f;
        return Inside(bottom.b * py + bottom.c, bottom) && Inside(top.b * py + top.c, top);
    };
    int cx0 = minX, cx1 = maxX, cy0 = minY, cy1 = maxY;
    while (cx0 <= cx1 && !column(cx0)) {
        ++cx0;
    }
    while (cx1 >= cx0 && !column(cx1)) {
        --cx1;
    }
    while (cy0 <= cy1 && !row(cy0)) {
        ++cy0;
    }
    while (cy1 >= cy0 && !row(cy1)) {
        --cy1;
    }
    if (cx0 > cx1 || cy0 > cy1) {
        return true;
    }
    const pixel::Texels texels(s.ctx.mainTexture);
    long long pixels = 0;
    FragmentInput in;
    for (int y = cy0; y <= cy1; ++y) {
        pixels += ShadeRow(s, p, texels, y, cx0, cx1, in, kernel);
    }
    gStats.pixels += pixels;
    return true;
}

template <class Kernel>
void DrawTriangles(const DrawState& s, const Mesh& mesh, const std::vector<ScreenVertex>& vertices,
                   const std::vector<bool>& behind, const Kernel& kernel) {
    const std::size_t count = mesh.indices.size();
    for (std::size_t t = 0; t + 2 < count; t += 3) {
        std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
        if (behind[a] || behind[b] || behind[c]) {
            continue;
        }
        if (t + 5 < count) {
            const std::uint32_t d = mesh.indices[t + 3], e = mesh.indices[t + 4], f = mesh.indices[t + 5];
            if (!behind[d] && !behind[e] && !behind[f]) {
                const ScreenVertex* first[3] = {&vertices[a], &vertices[b], &vertices[c]};
                const ScreenVertex* second[3] = {&vertices[d], &vertices[e], &vertices[f]};
                if (DrawRectangle(s, first, second, kernel)) {
                    t += 3;
                    continue;
                }
            }
        }
        DrawTriangle(s, &vertices[a], &vertices[b], &vertices[c], kernel);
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
        s.plainColor = mesh.colors.empty() ? Float4{1, 1, 1, 1} : ToFloat4(mesh.colors[i]);
        s.color = s.plainColor * invW;
        s.plainUv0 = uvChannels > 0 ? mesh.uv[0][i] : Vector2{};
        for (int c = 0; c < uvChannels; ++c) {
            s.uv[c] = !mesh.uv[c].empty() ? mesh.uv[c][i] * invW : Vector2{};
        }
    }
    const bool interface = UsesTexturedFragment(pass);
    const DrawState state{target, bounds, pass, ctx, uvChannels, interface, gFastPaths && interface};
    if (gFastPaths && interface) {
        const InterfaceKernel kernel{pass.blend, static_cast<bool>(ctx.mainTexture),
                                     ctx.mainTexture.filter == FilterMode::Point,
                                     pixel::Texels(ctx.mainTexture)};
        DrawTriangles(state, mesh, vertices, behind, kernel);
    } else {
        DrawTriangles(state, mesh, vertices, behind, AnyKernel{pass, uvChannels, interface});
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
    const bool interface = UsesTexturedFragment(*pass);
    FragmentInput in;
    in.color = Float4{1, 1, 1, 1};
    for (int y = 0; y < target.height(); ++y) {
        std::uint8_t* out = target.row(target.height() - 1 - y);
        in.y = y + 0.5f;
        for (int x = 0; x < target.width(); ++x) {
            in.x = x + 0.5f;
            in.uv[0] = {in.x / target.width(), in.y / target.height()};
            if (interface && ctx.mainTexture) {
                TexelFromUv(ctx.mainTexture, in.uv[0], in.texelX, in.texelY);
            }
            // A copy: the kernel's colour replaces the pixel.
            const Float4 c = pass->fragment(in, ctx);
            for (int k = 0; k < 4; ++k) {
                out[x * 4 + k] = pixel::ToByte(c[k]);
            }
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

bool FastPaths() {
    return gFastPaths;
}

}  // namespace engine::render
