// The fast first test of a resource name: whether it holds a NUL byte or two dots in a row.
// Names that pass cannot be unsafe in their body; the few that fail get the exact check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace moonport::store {

// 0x80 in every byte of `x` that is zero, nothing elsewhere.
constexpr std::uint64_t ZeroBytes(std::uint64_t x) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((x & low7) + low7) | x | low7);
}

// True when p[0..n) has a NUL byte or a ".." pair. Reads only inside p[0..n). Each step looks
// at a block and at the same block one byte on, so pairs across blocks are seen; the last step
// overlaps the one before it instead of reading past the end.
[[gnu::always_inline]] inline bool HasNulOrDotPair(const char* p, std::size_t n) {
#if defined(__SSE2__)
    if (n >= 17) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i dot = _mm_set1_epi8('.');
        __m128i bad = zero;
        auto step = [&](const char* at) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
            __m128i pair = _mm_and_si128(_mm_cmpeq_epi8(v, dot), _mm_cmpeq_epi8(w, dot));
            bad = _mm_or_si128(
                bad, _mm_or_si128(pair, _mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(w, zero))));
        };
        std::size_t i = 0;
        for (; i + 17 <= n; i += 16) {
            step(p + i);
        }
        if (i + 1 < n) {
            step(p + n - 17);
        }
        return _mm_movemask_epi8(bad) != 0;
    }
#endif
    if (n >= 9) {
        constexpr std::uint64_t dots = 0x2E2E2E2E2E2E2E2Eull;
        std::uint64_t bad = 0;
        auto step = [&](const char* at) {
            std::uint64_t v;
            std::uint64_t w;
            std::memcpy(&v, at, 8);
            std::memcpy(&w, at + 1, 8);
            bad |= ZeroBytes(v) | ZeroBytes(w) | (ZeroBytes(v ^ dots) & ZeroBytes(w ^ dots));
        };
        std::size_t i = 0;
        for (; i + 9 <= n; i += 8) {
            step(p + i);
        }
        if (i + 1 < n) {
            step(p + n - 9);
        }
        return bad != 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == '\0' || (p[i] == '.' && i + 1 < n && p[i + 1] == '.')) {
            return true;
        }
    }
    return false;
}

}  // namespace moonport::store
