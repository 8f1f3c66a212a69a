#include "render/BlurShader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "engine/content/Asset.h"
#include "engine/gfx/Parallel.h"
#include "engine/gfx/Rasterizer.h"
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
    // Copying the bytes avoids any demand on the alignment of the row; i counts texels of four
    // floats.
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
    // r0 and r1 may be the same row, as happens at a clamped edge; __restrict allows that because
    // neither is written. out must not overlap them.
    const float b = 1.0f - a;
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<float>(r0[i]) * b + static_cast<float>(r1[i]) * a;
    }
}

// out[i] = lerp(a-rows) + lerp(b-rows): two vertical taps summed.
void BlendRowPair(const std::uint8_t* __restrict a0, const std::uint8_t* __restrict a1, float wa,
                  const std::uint8_t* __restrict b0, const std::uint8_t* __restrict b1, float wb,
                  float* __restrict out, int count) {
    // The sum is not halved, so values reach 510; the kernels divide by their total weight at the
    // end.
    const float va = 1.0f - wa, vb = 1.0f - wb;
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<float>(a0[i]) * va + static_cast<float>(a1[i]) * wa +
                 static_cast<float>(b0[i]) * vb + static_cast<float>(b1[i]) * wb;
    }
}

inline void Store(std::uint8_t* out, Float4 v) {
    v = v + 0.5f;
#if defined(__SSE2__)
    // Truncated, saturated to 0..255 by the packs (the kernels' sums are finite).
    __m128i i = _mm_cvttps_epi32(_mm_max_ps(static_cast<__m128>(v), _mm_setzero_ps()));
    i = _mm_packs_epi32(i, i);
    const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(i, i));
    std::memcpy(out, &packed, 4);
#else
    v = v < 0.0f ? Float4{0, 0, 0, 0} : v;
    v = v > 255.0f ? Float4{255, 255, 255, 255} : v;
    auto i = __builtin_convertvector(v, std::int32_t __attribute__((vector_size(16))));
    U8x4 b = __builtin_convertvector(i, U8x4);
    std::memcpy(out, &b, 4);
#endif
}

struct Scratch {
    std::vector<float> a, b, c;
    // Grows the three buffers together, so the size of one stands for all, and never shrinks them.
    // Old contents mean nothing: a kernel overwrites the part it uses for each row.
    void Fit(int floats) {
        if (static_cast<int>(a.size()) < floats) {
            a.resize(floats);
            b.resize(floats);
            c.resize(floats);
        }
    }
};

Scratch& ThreadScratch() {
    // One set per thread lets rows be processed in parallel without locks and saves allocating for
    // each run.
    thread_local Scratch s;
    return s;
}

// Per-column taps shared by every row of one kernel run (filled by the caller's thread).
struct ColumnTaps {
    std::vector<Tap> taps;  // `perColumn` taps for each target column
    int perColumn = 0;
};

ColumnTaps& Columns() {
    // A single table serves all runs. The next fill overwrites it and may move its storage, so a
    // kernel run must finish before another one begins.
    static ColumnTaps c;
    return c;
}

const std::uint8_t* SourceRow(const engine::TextureView& s, int row) {
    // Rows are taken as tightly packed, four bytes a pixel with no padding. The cast makes the
    // product size_t, so large images do not overflow int.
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
        // The target pixel's centre in source pixels: from 8 columns to 4, sx is 2 and column 1
        // has its centre at 3.0, which MakeTap turns into an even mix of texels 2 and 3.
        const float cx = (x + 0.5f) * sx;
        // Taps of one column lie side by side, so the kernels index them by the position of the
        // offset in the list.
        Tap* t = cols.taps.data() + x * per;
        for (float offset : offsets) {
            *t++ = MakeTap(cx + offset, sourceWidth);
        }
    }
    return cols.taps.data();
}

void DownsampleGeneral(const engine::TextureView& source, engine::RenderTexture& target, float blur) {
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

void UpsampleGeneral(const engine::TextureView& source, engine::RenderTexture& target, float blur) {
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

// ---- exact halving and doubling in 16-bit fixed point ---------------------------------------
//
// When a level is exactly half (down) or twice (up) its source in both directions, every
// target column of one parity takes its taps at the same offsets from a source column, with the
// same weights. Rows are then blended vertically once per target row into 16-bit channels
// (value x 256, the taps' 1/256 weights) with the edge pixels repeated on both sides, and each
// target pixel is a sum of products of those rows with constant 16-bit weights (value x 256 x
// weight / 65536, the weights including the filter's own and summing to one): no clamping, no
// float per tap. The result is within a level of the general kernels.

// The repeat on each side for taps up to `reach` source pixels away.
int Padding(float reach) {
    return static_cast<int>(std::ceil(reach)) + 2;
}

// Taps this far out (huge _Blur values) clamp nearly everything: the general kernels take them.
constexpr float kMaxReach = 64.0f;

// One tap of a blended row: source pixel `first` (relative to the target column's base) and the
// next, with weights summing to the tap's share of 65536.
struct FixedTap {
    int first;
    std::uint16_t w0, w1;
};

// The tap at `offset` source pixels from a centre that is `base + fraction` (fraction in
// [0, 1)), worth `share` of the whole.
FixedTap MakeFixedTap(float fraction, float offset, double share) {
    const float f = fraction + offset - 0.5f;
    const float fl = std::floor(f);
    const double a = f - fl;
    FixedTap t;
    t.first = static_cast<int>(fl);
    t.w1 = static_cast<std::uint16_t>(std::lround(a * share * 65536.0));
    t.w0 = static_cast<std::uint16_t>(std::lround(share * 65536.0) - t.w1);
    return t;
}

// Makes the weights of `taps` sum to exactly 65536 (the rounding left on the largest).
void Normalise(FixedTap* taps, int count) {
    long total = 0;
    std::uint16_t* largest = &taps[0].w0;
    for (int k = 0; k < count; ++k) {
        total += taps[k].w0 + taps[k].w1;
        for (std::uint16_t* w : {&taps[k].w0, &taps[k].w1}) {
            if (*w > *largest) {
                largest = w;
            }
        }
    }
    *largest = static_cast<std::uint16_t>(*largest + (65536 - total));
}

// A row blend's 1/256 weight of the second row.
int RowWeight(const Tap& t) {
    return static_cast<int>(std::lround(t.a * 256.0f));
}

struct FixedScratch {
    std::vector<std::uint16_t> rows[3];
    std::vector<std::uint16_t> folded;  // a doubling's columns folded (the exact kernel)
    void Fit(std::size_t each) {
        for (auto* r : {&rows[0], &rows[1], &rows[2], &folded}) {
            if (r->size() < each) {
                r->resize(each);
            }
        }
    }
};

FixedScratch& ThreadFixedScratch() {
    thread_local FixedScratch s;
    return s;
}

#if defined(__x86_64__) || defined(__i386__)
// Whether the processor has AVX2: the row loops below then take 32 bytes at a time (chosen once
// at run time; the SSE2 and scalar loops stay for other processors and the ends of rows).
bool gWideVectors = true;

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && gWideVectors;
}
#endif

// Row blends: out[i] = a[i] * (256 - w) + b[i] * w for the channels of `width` pixels, or the
// rounded-up mean of two such blends; then the edge pixels repeated `pad` times on each side
// (out points at pixel 0).
struct RowPair {
    const std::uint8_t *a, *b;
    int w;
};

inline std::uint16_t Blend1(const RowPair& r, int i) {
    return static_cast<std::uint16_t>(r.a[i] * (256 - r.w) + r.b[i] * r.w);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) inline __m256i Blend16(const RowPair& r, int i) {
    const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r.a + i)));
    const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r.b + i)));
    if (r.w == 128) {
        return _mm256_slli_epi16(_mm256_add_epi16(a, b), 7);  // the same: (a + b) * 128
    }
    return _mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_set1_epi16(static_cast<short>(256 - r.w))),
                            _mm256_mullo_epi16(b, _mm256_set1_epi16(static_cast<short>(r.w))));
}

__attribute__((target("avx2"))) int BlendAvx2(const RowPair* rows, int count, int n, std::uint16_t* out) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i v = Blend16(rows[0], i);
        if (count == 2) {
            v = _mm256_avg_epu16(v, Blend16(rows[1], i));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    }
    return i;
}
#endif

#if defined(__SSE2__)
inline __m128i Blend8(const RowPair& r, int i, bool high, __m128i ra, __m128i rb) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = high ? _mm_unpackhi_epi8(ra, zero) : _mm_unpacklo_epi8(ra, zero);
    const __m128i b = high ? _mm_unpackhi_epi8(rb, zero) : _mm_unpacklo_epi8(rb, zero);
    (void)i;
    return _mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(static_cast<short>(256 - r.w))),
                         _mm_mullo_epi16(b, _mm_set1_epi16(static_cast<short>(r.w))));
}
#endif

// `count` is 1 (one blend) or 2 (the mean of two).
void BlendRows(const RowPair* rows, int count, int width, int pad, std::uint16_t* out) {
    const int n = width * 4;
    int i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx2()) {
        i = BlendAvx2(rows, count, n, out);
    }
#endif
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        __m128i lo, hi;
        for (int k = 0; k < count; ++k) {
            const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k].a + i));
            const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k].b + i));
            const __m128i l = Blend8(rows[k], i, false, ra, rb), h = Blend8(rows[k], i, true, ra, rb);
            lo = k == 0 ? l : _mm_avg_epu16(lo, l);
            hi = k == 0 ? h : _mm_avg_epu16(hi, h);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), hi);
    }
#endif
    for (; i < n; ++i) {
        out[i] = count == 1 ? Blend1(rows[0], i)
                            : static_cast<std::uint16_t>((Blend1(rows[0], i) + Blend1(rows[1], i) + 1) >> 1);
    }
    for (int k = 1; k <= pad; ++k) {
        std::memcpy(out - k * 4, out, 8);
        std::memcpy(out + (width - 1 + k) * 4, out + (width - 1) * 4, 8);
    }
}

void BlendRow(const std::uint8_t* a, const std::uint8_t* b, int w, int width, int pad, std::uint16_t* out) {
    const RowPair rows[1] = {{a, b, w}};
    BlendRows(rows, 1, width, pad, out);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) int MeanAvx2(const std::uint16_t* a, const std::uint16_t* b, int i, int last,
                                             std::uint16_t* out) {
    for (; i + 16 <= last; i += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_avg_epu16(x, y));
    }
    return i;
}
#endif

// The mean of two blended rows (with their repeats), rounded up.
void MeanRow(const std::uint16_t* a, const std::uint16_t* b, int width, int pad, std::uint16_t* out) {
    int i = -pad * 4;
    const int last = (width + pad) * 4;
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx2()) {
        i = MeanAvx2(a, b, i, last, out);
    }
#endif
#if defined(__SSE2__)
    for (; i + 8 <= last; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_avg_epu16(x, y));
    }
#endif
    for (; i < last; ++i) {
        out[i] = static_cast<std::uint16_t>((a[i] + b[i] + 1) >> 1);
    }
}

// The rows blended lately on this thread, by their source rows and weight: consecutive target
// rows mostly take the same blends at other taps (with the default _Blur, each doubling row
// needs one new blend instead of five), so each is made once per run of rows.
class BlendCache {
  public:
    // Forgets every row (a new source or size) and makes room for rows of `width` pixels.
    void Start(const engine::TextureView* source, int width, int pad) {
        source_ = source;
        width_ = width;
        pad_ = pad;
        const std::size_t each = static_cast<std::size_t>(width + 2 * pad) * 4 + 8;
        for (Slot& slot : slots_) {
            slot.w = -1;
            if (slot.row.size() < each) {
                slot.row.resize(each);
            }
        }
    }
    // The blend of the tap's two rows; valid until the next call but one.
    const std::uint16_t* Get(const Tap& t) {
        const int w = RowWeight(t);
        Slot* oldest = &slots_[0];
        for (Slot& slot : slots_) {
            if (slot.w == w && slot.i0 == t.i0 && slot.i1 == t.i1) {
                slot.age = ++clock_;
                return slot.row.data() + pad_ * 4;
            }
            if (slot.age < oldest->age) {
                oldest = &slot;
            }
        }
        oldest->i0 = t.i0;
        oldest->i1 = t.i1;
        oldest->w = w;
        oldest->age = ++clock_;
        std::uint16_t* row = oldest->row.data() + pad_ * 4;
        BlendRow(SourceRow(*source_, t.i0), SourceRow(*source_, t.i1), w, width_, pad_, row);
        return row;
    }

  private:
    struct Slot {
        int i0 = -1, i1 = -1, w = -1;
        unsigned long long age = 0;
        std::vector<std::uint16_t> row;
    };
    std::array<Slot, 12> slots_;
    unsigned long long clock_ = 0;
    const engine::TextureView* source_ = nullptr;
    int width_ = 0, pad_ = 0;
};

BlendCache& ThreadBlendCache() {
    thread_local BlendCache cache;
    return cache;
}

// The sum of `count` taps over blended rows for the target pixels whose taps start at source
// pixel `base` (and, in the second half of a vector, at `base + step`), in value x 256.
struct RowTap {
    const std::uint16_t* row;
    FixedTap tap;
};

inline unsigned TapSum(const RowTap* taps, int count, int base, int c) {
    unsigned sum = 0;
    for (int k = 0; k < count; ++k) {
        const std::uint16_t* p = taps[k].row + (base + taps[k].tap.first) * 4 + c;
        sum += (p[0] * static_cast<unsigned>(taps[k].tap.w0)) >> 16;
        sum += (p[4] * static_cast<unsigned>(taps[k].tap.w1)) >> 16;
    }
    return sum;
}

inline std::uint8_t Narrow(unsigned sum) {
    const unsigned v = (sum + 128) >> 8;
    return static_cast<std::uint8_t>(v < 255 ? v : 255);
}

// The taps of a row loop in locals (the loop's stores may alias anything else): where each tap's
// pixels start (at target base 0) and its weights.
template <int N>
struct LoopTaps {
    const std::uint16_t* start[N];
    std::uint16_t w0[N], w1[N];
    explicit LoopTaps(const RowTap* taps) {
        for (int k = 0; k < N; ++k) {
            start[k] = taps[k].row + taps[k].tap.first * 4;
            w0[k] = taps[k].tap.w0;
            w1[k] = taps[k].tap.w1;
        }
    }
};

#if defined(__SSE2__)
// Two target pixels: taps from source pixels base + first (low half) and base + step + first.
template <int N>
inline __m128i TapSum2(const LoopTaps<N>& t, const __m128i* w0, const __m128i* w1, int base, int step) {
    __m128i sum = _mm_set1_epi16(128);
    for (int k = 0; k < N; ++k) {
        const std::uint16_t* p = t.start[k] + base * 4;
        __m128i left, right;
        if (step == 1) {
            left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
        } else {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + step * 4));
            left = _mm_unpacklo_epi64(a, b);
            right = _mm_unpackhi_epi64(a, b);
        }
        sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_mulhi_epu16(left, w0[k]), _mm_mulhi_epu16(right, w1[k])));
    }
    return _mm_srli_epi16(sum, 8);
}

template <int N>
void Weights2(const LoopTaps<N>& t, __m128i* w0, __m128i* w1) {
    for (int k = 0; k < N; ++k) {
        w0[k] = _mm_set1_epi16(static_cast<short>(t.w0[k]));
        w1[k] = _mm_set1_epi16(static_cast<short>(t.w1[k]));
    }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// The same loops eight target pixels at a time where the processor has AVX2 (chosen once at run
// time; the SSE2 and scalar loops stay for other processors and the ends of rows).

// Four target pixels: taps from source pixels base + first + k * step, k = 0..3.
template <int N>
__attribute__((target("avx2"))) inline __m256i TapSum4(const LoopTaps<N>& t, const __m256i* w0,
                                                       const __m256i* w1, int base, int step) {
    __m256i sum = _mm256_set1_epi16(128);
    for (int k = 0; k < N; ++k) {
        const std::uint16_t* p = t.start[k] + base * 4;
        __m256i left, right;
        if (step == 1) {
            left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
        } else {
            // Source pixels 0 1 | 2 3 and 4 5 | 6 7 from the base: pairs (0, 1), (2, 3), (4, 5),
            // (6, 7) in the order 0 4 | 2 6 and 1 5 | 3 7, put right by the caller.
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
            left = _mm256_unpacklo_epi64(a, b);
            right = _mm256_unpackhi_epi64(a, b);
        }
        sum = _mm256_add_epi16(
            sum, _mm256_add_epi16(_mm256_mulhi_epu16(left, w0[k]), _mm256_mulhi_epu16(right, w1[k])));
    }
    return _mm256_srli_epi16(sum, 8);
}

template <int N>
__attribute__((target("avx2"))) void Weights4(const LoopTaps<N>& t, __m256i* w0, __m256i* w1) {
    for (int k = 0; k < N; ++k) {
        w0[k] = _mm256_set1_epi16(static_cast<short>(t.w0[k]));
        w1[k] = _mm256_set1_epi16(static_cast<short>(t.w1[k]));
    }
}

__attribute__((target("avx2"))) int DownRowAvx2(const RowTap* taps, std::uint8_t* out, int tw) {
    const LoopTaps<3> t(taps);
    __m256i w0[3], w1[3];
    Weights4(t, w0, w1);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 8 <= tw; x += 8) {
        // Target pixels in the order x, x+2 | x+1, x+3 and x+4, x+6 | x+5, x+7.
        const __m256i a = TapSum4(t, w0, w1, 2 * x, 2), b = TapSum4(t, w0, w1, 2 * x + 8, 2);
        const __m256i packed = _mm256_packus_epi16(a, b);  // x x+2 x+4 x+6 | x+1 x+3 x+5 x+7
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4),
                            _mm256_permutevar8x32_epi32(packed, order));
    }
    return x;
}

// Stores target pixels 2i .. 2i+7 from their even (2i, 2i+2 | 2i+4, 2i+6) and odd halves, past the
// caches when the target is too large to stay in them.
template <bool stream>
__attribute__((target("avx2"))) inline void StoreEvenOdd(std::uint8_t* at, __m256i e, __m256i o) {
    const __m256i v = _mm256_packus_epi16(_mm256_unpacklo_epi64(e, o), _mm256_unpackhi_epi64(e, o));
    if constexpr (stream) {
        auto* half = reinterpret_cast<__m128i*>(at);
        _mm_stream_si128(half, _mm256_castsi256_si128(v));
        _mm_stream_si128(half + 1, _mm256_extracti128_si256(v, 1));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
    }
}

// `stream`: the row goes to memory past the caches (out 16-byte aligned), see UpRow.
template <bool stream>
__attribute__((target("avx2"))) int UpRowAvx2(const RowTap* even, const RowTap* odd, std::uint8_t* out,
                                              int tw) {
    const LoopTaps<5> te(even), to(odd);
    __m256i e0[5], e1[5], o0[5], o1[5];
    Weights4(te, e0, e1);
    Weights4(to, o0, o1);
    int i = 0;
    for (; 2 * i + 8 <= tw; i += 4) {
        // (2i, 2i+2 | 2i+4, 2i+6) and (2i+1, 2i+3 | 2i+5, 2i+7) into 2i .. 2i+7.
        const __m256i e = TapSum4(te, e0, e1, i, 1), o = TapSum4(to, o0, o1, i, 1);
        StoreEvenOdd<stream>(out + i * 8, e, o);
    }
    if constexpr (stream) {
        _mm_sfence();
    }
    return i;
}
#endif

// One target row of a halving: pixel x from source pixels 2x + each tap's first.
void DownRow(const RowTap* taps, std::uint8_t* out, int tw) {
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx2()) {
        x = DownRowAvx2(taps, out, tw);
    }
#endif
#if defined(__SSE2__)
    const LoopTaps<3> t(taps);
    __m128i w0[3], w1[3];
    Weights2(t, w0, w1);
    for (; x + 4 <= tw; x += 4) {
        const __m128i a = TapSum2(t, w0, w1, 2 * x, 2), b = TapSum2(t, w0, w1, 2 * x + 4, 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_packus_epi16(a, b));
    }
#endif
    for (; x < tw; ++x) {
        for (int ch = 0; ch < 4; ++ch) {
            out[x * 4 + ch] = Narrow(TapSum(taps, 3, 2 * x, ch));
        }
    }
}

// One target row of a doubling: pixels 2i and 2i + 1 from source pixel i + each tap's first.
// `stream`: a target far larger than a core's cache is written past the caches (no read of
// each line before it is written over); its reader comes later in the frame.
void UpRow(const RowTap* even, const RowTap* odd, std::uint8_t* out, int tw, bool stream) {
    int i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx2()) {
        i = stream && reinterpret_cast<std::uintptr_t>(out) % 16 == 0 ? UpRowAvx2<true>(even, odd, out, tw)
                                                                      : UpRowAvx2<false>(even, odd, out, tw);
    }
#else
    (void)stream;
#endif
#if defined(__SSE2__)
    const LoopTaps<5> te(even), to(odd);
    __m128i e0[5], e1[5], o0[5], o1[5];
    Weights2(te, e0, e1);
    Weights2(to, o0, o1);
    for (; 2 * i + 4 <= tw; i += 2) {
        const __m128i e = TapSum2(te, e0, e1, i, 1), o = TapSum2(to, o0, o1, i, 1);
        // (2i, 2i + 2) and (2i + 1, 2i + 3) into 2i .. 2i + 3.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 8),
                         _mm_packus_epi16(_mm_unpacklo_epi64(e, o), _mm_unpackhi_epi64(e, o)));
    }
#endif
    for (; 2 * i < tw; ++i) {
        for (int ch = 0; ch < 4; ++ch) {
            out[i * 8 + ch] = Narrow(TapSum(even, 5, i, ch));
            out[i * 8 + 4 + ch] = Narrow(TapSum(odd, 5, i, ch));
        }
    }
}

// Rows per worker thread: enough pixels that waking a thread pays (at least 64 Ki target pixels).
int RowsPerThread(int targetWidth) {
    return std::max(16, 65536 / std::max(1, targetWidth));
}

bool Halves(const engine::TextureView& source, const engine::RenderTexture& target) {
    return source.width == target.width() * 2 && source.height == target.height() * 2;
}

// ---- the default spread in exact integers ----------------------------------------------------
//
// With _Blur 0.5 (d = 1) every tap of an exact halving falls on a half and every tap of an exact
// doubling on a quarter of a source pixel, so both filters have small integer weights: a halving
// is (the sum of the 4 x 4 source block + 4 x the sum of its inner 2 x 2 + 16) / 32, a doubling
// a sum in 192ths. The sums fit 16 bits and are rounded once, as the general kernels round their
// float sums; no weight is approximated. The rows are clamped at the edges as the general
// kernels clamp their taps (edge pixels repeated).

bool ExactSpread(float blur) {
    return std::max(0.0f, blur) == 0.5f;
}

// Repeats the first and last pixels of a row of 16-bit channels `pad` times outwards.
void RepeatEdges(std::uint16_t* row, int width, int pad) {
    for (int k = 1; k <= pad; ++k) {
        std::memcpy(row - k * 4, row, 8);
        std::memcpy(row + (width - 1 + k) * 4, row + (width - 1) * 4, 8);
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) inline __m256i Widen(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline __m256i Load16(const std::uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
#endif

// A halving's rows for target row y from source rows a = 2y - 1, b = 2y, c = 2y + 1, e = 2y + 2
// (clamped): s4 = a + b + c + e and u = s4 + 4 (b + c), over `n` channels.
void HalveColumns(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, const std::uint8_t* e,
                  int n, std::uint16_t* s4, std::uint16_t* u);

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) int HalveColumnsAvx2(const std::uint8_t* a, const std::uint8_t* b,
                                                     const std::uint8_t* c, const std::uint8_t* e, int n,
                                                     std::uint16_t* s4, std::uint16_t* u) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i inner = _mm256_add_epi16(Widen(b + i), Widen(c + i));
        const __m256i all = _mm256_add_epi16(inner, _mm256_add_epi16(Widen(a + i), Widen(e + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s4 + i), all);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + i),
                            _mm256_add_epi16(all, _mm256_slli_epi16(inner, 2)));
    }
    return i;
}
#endif

void HalveColumns(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, const std::uint8_t* e,
                  int n, std::uint16_t* s4, std::uint16_t* u) {
    int i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx2()) {
        i = HalveColumnsAvx2(a, b, c, e, n, s4, u);
    }
#endif
    for (; i < n; ++i) {
        const int inner = b[i] + c[i];
        s4[i] = static_cast<std::uint16_t>(inner + a[i] + e[i]);
        u[i] = static_cast<std::uint16_t>(s4[i] + 4 * inner);
    }
}

// Target pixel x of a halving: s4[2x - 1] + u[2x] + u[2x + 1] + s4[2x + 2], in 32nds (s4 has a
// repeated pixel on each side).
inline std::uint8_t HalvedChannel(const std::uint16_t* s4, const std::uint16_t* u, int x, int ch) {
    const int at = 2 * x * 4 + ch;
    return static_cast<std::uint8_t>((s4[at - 4] + u[at] + u[at + 4] + s4[at + 8] + 16) >> 5);
}

#if defined(__x86_64__) || defined(__i386__)
// Targets x and x + 1 in the low halves of the two lanes.
__attribute__((target("avx2"))) inline __m256i HalvedPair(const std::uint16_t* s4, const std::uint16_t* u,
                                                          int x) {
    const __m256i uu = Load16(u + 2 * x * 4);
    const __m256i left = _mm256_add_epi16(Load16(s4 + (2 * x - 1) * 4), uu);   // at 2x and 2x + 2
    const __m256i right = _mm256_add_epi16(uu, Load16(s4 + (2 * x + 1) * 4));  // at 2x + 1 and 2x + 3
    return _mm256_add_epi16(left, _mm256_srli_si256(right, 8));
}

__attribute__((target("avx2"))) int HalveRowAvx2(const std::uint16_t* s4, const std::uint16_t* u,
                                                 std::uint8_t* out, int tw) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i half = _mm256_set1_epi16(16);
    int x = 0;
    for (; x + 8 <= tw; x += 8) {
        // Target pixels in the order x, x+2 | x+1, x+3 and x+4, x+6 | x+5, x+7.
        const __m256i a = _mm256_unpacklo_epi64(HalvedPair(s4, u, x), HalvedPair(s4, u, x + 2));
        const __m256i b = _mm256_unpacklo_epi64(HalvedPair(s4, u, x + 4), HalvedPair(s4, u, x + 6));
        const __m256i packed = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(a, half), 5),
                                                   _mm256_srli_epi16(_mm256_add_epi16(b, half), 5));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4),
                            _mm256_permutevar8x32_epi32(packed, order));
    }
    return x;
}
#endif

void HalveRow(const std::uint16_t* s4, const std::uint16_t* u, std::uint8_t* out, int tw) {
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx2()) {
        x = HalveRowAvx2(s4, u, out, tw);
    }
#endif
    for (; x < tw; ++x) {
        for (int ch = 0; ch < 4; ++ch) {
            out[x * 4 + ch] = HalvedChannel(s4, u, x, ch);
        }
    }
}

// A doubling's rows for one target row, from the six source rows r[0..5] around it and the
// vertical weights (p, q) = (1, 3) (even rows) or (3, 1) (odd): with P_k = p r[k] + q r[k + 1],
// the centre row P_2, the near rows P_1 + P_3 and the far rows P_0 + P_4 (in 4ths).
void DoubleColumns(const std::uint8_t* const* r, bool odd, int n, std::uint16_t* centre, std::uint16_t* near,
                   std::uint16_t* far);

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) inline __m256i Blend2(__m256i a, __m256i b, __m256i p, __m256i q) {
    return _mm256_add_epi16(_mm256_mullo_epi16(a, p), _mm256_mullo_epi16(b, q));
}

__attribute__((target("avx2"))) int DoubleColumnsAvx2(const std::uint8_t* const* r, bool odd, int n,
                                                      std::uint16_t* centre, std::uint16_t* near,
                                                      std::uint16_t* far) {
    const std::uint8_t *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3], *r4 = r[4], *r5 = r[5];
    const __m256i p = _mm256_set1_epi16(odd ? 3 : 1), q = _mm256_set1_epi16(odd ? 1 : 3);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i w0 = Widen(r0 + i), w1 = Widen(r1 + i), w2 = Widen(r2 + i);
        const __m256i w3 = Widen(r3 + i), w4 = Widen(r4 + i), w5 = Widen(r5 + i);

        _mm256_storeu_si256(reinterpret_cast<__m256i*>(centre + i), Blend2(w2, w3, p, q));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(near + i),
                            _mm256_add_epi16(Blend2(w1, w2, p, q), Blend2(w3, w4, p, q)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(far + i),
                            _mm256_add_epi16(Blend2(w0, w1, p, q), Blend2(w4, w5, p, q)));
    }
    return i;
}
#endif

void DoubleColumns(const std::uint8_t* const* r, bool odd, int n, std::uint16_t* centre, std::uint16_t* near,
                   std::uint16_t* far) {
    int i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx2()) {
        i = DoubleColumnsAvx2(r, odd, n, centre, near, far);
    }
#endif
    const int p = odd ? 3 : 1, q = odd ? 1 : 3;
    for (; i < n; ++i) {
        auto blend = [&](int k) { return p * r[k][i] + q * r[k + 1][i]; };
        centre[i] = static_cast<std::uint16_t>(blend(2));
        near[i] = static_cast<std::uint16_t>(blend(1) + blend(3));
        far[i] = static_cast<std::uint16_t>(blend(0) + blend(4));
    }
}

// The horizontal taps of both target columns 2i and 2i + 1 folded into one row at source width:
// y[k] = centre[k - 3] + centre[k + 1] + far[k - 1] + 2 (near[k - 2] + near[k]) for pixels
// 0 .. width + 1; then target 2i is y[i] + 3 y[i + 1] and 2i + 1 is 3 y[i + 1] + y[i + 2], in
// 192ths (the rows have 3 repeated pixels on each side).
inline std::uint16_t FoldedChannel(const std::uint16_t* centre, const std::uint16_t* near,
                                   const std::uint16_t* far, int at) {
    return static_cast<std::uint16_t>(centre[at - 12] + centre[at + 4] + far[at - 4] +
                                      2 * (near[at - 8] + near[at]));
}

void FoldColumns(const std::uint16_t* centre, const std::uint16_t* near, const std::uint16_t* far, int width,
                 std::uint16_t* y);

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) int FoldColumnsAvx2(const std::uint16_t* centre, const std::uint16_t* near,
                                                    const std::uint16_t* far, int n, std::uint16_t* y) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i sides = _mm256_add_epi16(Load16(near + i - 8), Load16(near + i));
        const __m256i v =
            _mm256_add_epi16(_mm256_add_epi16(Load16(centre + i - 12), Load16(centre + i + 4)),
                             _mm256_add_epi16(Load16(far + i - 4), _mm256_slli_epi16(sides, 1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i), v);
    }
    return i;
}
#endif

void FoldColumns(const std::uint16_t* centre, const std::uint16_t* near, const std::uint16_t* far, int width,
                 std::uint16_t* y) {
    const int n = (width + 2) * 4;
    int i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx2()) {
        i = FoldColumnsAvx2(centre, near, far, n, y);
    }
#endif
    for (; i < n; ++i) {
        y[i] = FoldedChannel(centre, near, far, i);
    }
}

inline std::uint8_t Doubled(unsigned sum) {
    return static_cast<std::uint8_t>((sum + 96) / 192);
}

#if defined(__x86_64__) || defined(__i386__)
// floor((v + 96) / 192) for v + 96 < 65536: (v + 96) / 64, then a third by a 16-bit reciprocal
// (exact below 768).
__attribute__((target("avx2"))) inline __m256i Doubled8(__m256i v) {
    const __m256i q = _mm256_srli_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(96)), 6);
    return _mm256_mulhi_epu16(q, _mm256_set1_epi16(21846));
}

template <bool stream>
__attribute__((target("avx2"))) int DoubleRowAvx2(const std::uint16_t* y, std::uint8_t* out, int tw) {
    int i = 0;
    for (; 2 * i + 8 <= tw; i += 4) {
        const __m256i a = Load16(y + i * 4), b = Load16(y + i * 4 + 4), c = Load16(y + i * 4 + 8);
        const __m256i b3 = _mm256_add_epi16(b, _mm256_slli_epi16(b, 1));
        const __m256i e = Doubled8(_mm256_add_epi16(a, b3)), o = Doubled8(_mm256_add_epi16(b3, c));
        // (2i, 2i+2 | 2i+4, 2i+6) and (2i+1, 2i+3 | 2i+5, 2i+7) into 2i .. 2i+7.
        StoreEvenOdd<stream>(out + i * 8, e, o);
    }
    if constexpr (stream) {
        _mm_sfence();
    }
    return i;
}
#endif

void DoubleRow(const std::uint16_t* y, std::uint8_t* out, int tw, bool stream) {
    int i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx2()) {
        i = stream && reinterpret_cast<std::uintptr_t>(out) % 16 == 0 ? DoubleRowAvx2<true>(y, out, tw)
                                                                      : DoubleRowAvx2<false>(y, out, tw);
    }
#else
    (void)stream;
#endif
    for (; 2 * i < tw; ++i) {
        for (int ch = 0; ch < 4; ++ch) {
            const unsigned b3 = 3u * y[(i + 1) * 4 + ch];
            out[i * 8 + ch] = Doubled(y[i * 4 + ch] + b3);
            out[i * 8 + 4 + ch] = Doubled(b3 + y[(i + 2) * 4 + ch]);
        }
    }
}

// Source row `row` clamped to the picture.
const std::uint8_t* ClampedRow(const engine::TextureView& s, int row) {
    return SourceRow(s, std::clamp(row, 0, s.height - 1));
}

void DownsampleExact(const engine::TextureView& source, engine::RenderTexture& target) {
    const int sw = source.width, tw = target.width(), th = target.height();
    constexpr int pad = 2;
    engine::render::ParallelFor(th, RowsPerThread(tw), [&](int begin, int end) {
        FixedScratch& s = ThreadFixedScratch();
        s.Fit(static_cast<std::size_t>(sw + 2 * pad) * 4 + 8);
        std::uint16_t* s4 = s.rows[0].data() + pad * 4;
        std::uint16_t* u = s.rows[1].data() + pad * 4;
        for (int y = begin; y < end; ++y) {
            HalveColumns(ClampedRow(source, 2 * y - 1), ClampedRow(source, 2 * y),
                         ClampedRow(source, 2 * y + 1), ClampedRow(source, 2 * y + 2), sw * 4, s4, u);
            RepeatEdges(s4, sw, pad);
            HalveRow(s4, u, target.row(y), tw);
        }
    });
}

void UpsampleExact(const engine::TextureView& source, engine::RenderTexture& target, bool stream) {
    const int sw = source.width, tw = target.width(), th = target.height();
    constexpr int pad = 4;
    engine::render::ParallelFor(th, RowsPerThread(tw), [&](int begin, int end) {
        FixedScratch& s = ThreadFixedScratch();
        s.Fit(static_cast<std::size_t>(sw + 2 * pad) * 4 + 8);
        std::uint16_t* centre = s.rows[0].data() + pad * 4;
        std::uint16_t* near = s.rows[1].data() + pad * 4;
        std::uint16_t* far = s.rows[2].data() + pad * 4;
        std::uint16_t* folded = s.folded.data();
        for (int y = begin; y < end; ++y) {
            // Target row 2j is centred a quarter of a pixel below the centre of source row j,
            // row 2j + 1 a quarter above it: taps on rows j - 3 .. j + 2 or j - 2 .. j + 3.
            const bool odd = (y & 1) != 0;
            const int first = (y >> 1) - 3 + (odd ? 1 : 0);
            const std::uint8_t* rows[6];
            for (int k = 0; k < 6; ++k) {
                rows[k] = ClampedRow(source, first + k);
            }
            DoubleColumns(rows, odd, sw * 4, centre, near, far);
            RepeatEdges(centre, sw, 3);
            RepeatEdges(near, sw, 3);
            RepeatEdges(far, sw, 3);
            FoldColumns(centre, near, far, sw, folded);
            DoubleRow(folded, target.row(y), tw, stream);
        }
    });
}

bool DownsampleHalf(const engine::TextureView& source, engine::RenderTexture& target, float blur) {
    const float d = 0.5f + std::max(0.0f, blur);
    if (!engine::render::FastPaths() || !Halves(source, target) || !(d <= kMaxReach)) {
        return false;
    }
    if (ExactSpread(blur)) {
        DownsampleExact(source, target);
        return true;
    }
    const int sw = source.width, sh = source.height, tw = target.width(), th = target.height();
    const int pad = Padding(d);
    // Target column x is centred on source 2x + 1: taps at the centre (half the weight) and d
    // to each side (a quarter each, over the two side rows' mean).
    FixedTap columns[3] = {MakeFixedTap(0.0f, 1.0f, 0.5), MakeFixedTap(0.0f, 1.0f - d, 0.25),
                           MakeFixedTap(0.0f, 1.0f + d, 0.25)};
    Normalise(columns, 3);
    engine::render::ParallelFor(th, RowsPerThread(tw), [&](int begin, int end) {
        FixedScratch& s = ThreadFixedScratch();
        BlendCache& cache = ThreadBlendCache();
        s.Fit(static_cast<std::size_t>(sw + 2 * pad) * 4 + 8);
        cache.Start(&source, sw, pad);
        std::uint16_t* sides = s.rows[1].data() + pad * 4;
        for (int y = begin; y < end; ++y) {
            const float cy = (y + 0.5f) * 2.0f;
            const Tap c = MakeTap(cy, sh), m = MakeTap(cy - d, sh), p = MakeTap(cy + d, sh);
            const std::uint16_t* before = cache.Get(m);
            MeanRow(before, cache.Get(p), sw, pad, sides);
            const std::uint16_t* centre = cache.Get(c);
            const RowTap taps[3] = {{centre, columns[0]}, {sides, columns[1]}, {sides, columns[2]}};
            DownRow(taps, target.row(y), tw);
        }
    });
    return true;
}

// Targets from this size on are written past the caches.
constexpr std::size_t kStreamBytes = std::size_t{4} << 20;

bool UpsampleDouble(const engine::TextureView& source, engine::RenderTexture& target, float blur) {
    const float d = 0.5f + std::max(0.0f, blur);
    if (!engine::render::FastPaths() ||
        !(target.width() == source.width * 2 && target.height() == source.height * 2) ||
        !(2 * d <= kMaxReach)) {
        return false;
    }
    const int sw = source.width, sh = source.height, tw = target.width(), th = target.height();
    const int pad = Padding(2 * d);
    const bool stream = target.byteSize() >= kStreamBytes;
    if (ExactSpread(blur)) {
        UpsampleExact(source, target, stream);
        return true;
    }
    // Target column 2i is centred on source i + 0.25, column 2i + 1 on i + 0.75: taps at -+2d on
    // the centre row, 0 on the mean of the rows -+2d, -+d on the mean of the rows -+d (twice).
    FixedTap even[5], odd[5];
    for (int parity = 0; parity < 2; ++parity) {
        FixedTap* t = parity == 0 ? even : odd;
        const float fraction = parity == 0 ? 0.25f : 0.75f;
        t[0] = MakeFixedTap(fraction, -2 * d, 1.0 / 12);
        t[1] = MakeFixedTap(fraction, 2 * d, 1.0 / 12);
        t[2] = MakeFixedTap(fraction, 0.0f, 2.0 / 12);
        t[3] = MakeFixedTap(fraction, -d, 4.0 / 12);
        t[4] = MakeFixedTap(fraction, d, 4.0 / 12);
        Normalise(t, 5);
    }
    engine::render::ParallelFor(th, RowsPerThread(tw), [&](int begin, int end) {
        FixedScratch& s = ThreadFixedScratch();
        BlendCache& cache = ThreadBlendCache();
        s.Fit(static_cast<std::size_t>(sw + 2 * pad) * 4 + 8);
        cache.Start(&source, sw, pad);
        std::uint16_t* far = s.rows[1].data() + pad * 4;
        std::uint16_t* near = s.rows[2].data() + pad * 4;
        for (int y = begin; y < end; ++y) {
            const float cy = (y + 0.5f) * 0.5f;
            const Tap c = MakeTap(cy, sh);
            const Tap m2 = MakeTap(cy - 2 * d, sh), p2 = MakeTap(cy + 2 * d, sh);
            const Tap m1 = MakeTap(cy - d, sh), p1 = MakeTap(cy + d, sh);
            const std::uint16_t* below = cache.Get(m2);
            MeanRow(below, cache.Get(p2), sw, pad, far);
            below = cache.Get(m1);
            MeanRow(below, cache.Get(p1), sw, pad, near);
            const std::uint16_t* centre = cache.Get(c);
            const RowTap evenTaps[5] = {
                {centre, even[0]}, {centre, even[1]}, {far, even[2]}, {near, even[3]}, {near, even[4]}};
            const RowTap oddTaps[5] = {
                {centre, odd[0]}, {centre, odd[1]}, {far, odd[2]}, {near, odd[3]}, {near, odd[4]}};
            UpRow(evenTaps, oddTaps, target.row(y), tw, stream);
        }
    });
    return true;
}
}  // namespace

void BlurDownsample(const engine::TextureView& source, engine::RenderTexture& target, float blur) {
    if (!DownsampleHalf(source, target, blur)) {
        DownsampleGeneral(source, target, blur);
    }
}

void BlurUpsample(const engine::TextureView& source, engine::RenderTexture& target, float blur) {
    if (!UpsampleDouble(source, target, blur)) {
        UpsampleGeneral(source, target, blur);
    }
}

void SetWideVectors(bool enabled) {
#if defined(__x86_64__) || defined(__i386__)
    gWideVectors = enabled;
#else
    (void)enabled;
#endif
}

void RegisterBlurShaders() {
    auto pass = [](bool down) {
        engine::ShaderPass p;
        p.tag = "DualBlur";
        p.blend = engine::BlendMode::Opaque;
        // The flag is captured by value because the stored function outlives this call of the
        // factory.
        p.blit = [down](const engine::BlitContext& b) {
            float blur = b.material != nullptr ? b.material->GetFloat("_Blur") : 0.0f;
            // With no source or no target the pass does nothing and leaves the target as it was.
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
    // Pass 0 shrinks and pass 1 enlarges, so code that blits with this shader chooses the
    // direction by pass index.
    engine::ShaderPasses::Register(kBlurShader, 0, pass(true), 3000, {"_MainTex", "_Blur"});
    engine::ShaderPasses::Register(kBlurShader, 1, pass(false), 3000, {"_MainTex", "_Blur"});

    // The id is looked up once; being static, it can be used in the lambda below without a
    // capture.
    static const int tempId = engine::ShaderProperty::ToID("_TempTexture");
    engine::ShaderPass background;
    background.prepare = [](engine::ShaderContext& ctx) {
        ctx.textures[0] = engine::GlobalTextures::Get(tempId);
        // Brightness travels to the fragment function in this slot; 1 leaves colours unchanged
        // when the material is absent or lacks the property.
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
        // Samples by position on the target, not by the shape's own texture coordinates, so the
        // picture stays aligned with the screen wherever the shape lies: x 480 of 1920 reads at
        // 0.25.
        Float4 c = engine::Sample(ctx.textures[0], in.x / ctx.targetWidth, in.y / ctx.targetHeight);
        float brightness = ctx.floats[0];
        // Brightness scales the three colour channels only; alpha keeps its value.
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
        // Unlike the background, this uses the shape's own coordinates and its own main texture,
        // tinted by the vertex and material colours.
        return engine::Sample(ctx.mainTexture, in.uv[0].x, in.uv[0].y) * in.color * ctx.color;
    };
    engine::ShaderPasses::Register(kBlurOverlayShader, 0, overlay, 3000, {"_MainTex", "_Color"});
}

}  // namespace moonport::render
