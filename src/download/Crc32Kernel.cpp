/*
 * Advances a CRC-32 register over bytes by one of two routes that give the same result. Update
 * asks HasFolding and picks carry-less multiplication or table slicing. The folding route handles
 * only whole 16-byte lanes, and at least 64 bytes of them, then passes its register to the slicing
 * code for the tail. No route complements the register, so calls can be chained over consecutive
 * pieces of input.
 */
#include "download/Crc32Kernel.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MOONPORT_CRC32_FOLDING 1
#endif

namespace moonport::res::crc32_kernel {
namespace {

constexpr int kSliceCount = 16;
using SliceTables = std::array<std::array<std::uint32_t, 256>, kSliceCount>;

constexpr SliceTables MakeSliceTables() {
    SliceTables t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t v = n;
        for (int k = 0; k < 8; ++k) {
            v = (v & 1u) != 0 ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        }
        // For n = 128, seven shifts bring the set bit down to position 0 and the eighth step
        // leaves the polynomial itself, 0xEDB88320.
        t[0][n] = v;
    }
    // Table k advances a byte that is followed by k more bytes of zeros.
    for (int k = 1; k < kSliceCount; ++k) {
        for (int n = 0; n < 256; ++n) {
            std::uint32_t prev = t[k - 1][n];
            t[k][n] = (prev >> 8) ^ t[0][prev & 0xFFu];
        }
    }
    return t;
}

constexpr SliceTables kSlices = MakeSliceTables();

std::uint64_t LoadLittle64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    // The slicing code takes the first byte in memory from the low 8 bits, so a big-endian load
    // has to be swapped.
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap64(v);
    }
    return v;
}

std::uint32_t Sliced(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
    const auto& t = kSlices;
    while (n >= 16) {
        // The 32-bit register widens with zeros, so it mixes into the first four bytes only. Byte
        // 0 has 15 bytes after it in the block and therefore uses table 15, while byte 15 uses
        // table 0.
        std::uint64_t a = LoadLittle64(p) ^ reg;
        std::uint64_t b = LoadLittle64(p + 8);
        reg = t[15][a & 0xFFu] ^ t[14][(a >> 8) & 0xFFu] ^ t[13][(a >> 16) & 0xFFu] ^
              t[12][(a >> 24) & 0xFFu] ^ t[11][(a >> 32) & 0xFFu] ^ t[10][(a >> 40) & 0xFFu] ^
              t[9][(a >> 48) & 0xFFu] ^ t[8][a >> 56] ^ t[7][b & 0xFFu] ^ t[6][(b >> 8) & 0xFFu] ^
              t[5][(b >> 16) & 0xFFu] ^ t[4][(b >> 24) & 0xFFu] ^ t[3][(b >> 32) & 0xFFu] ^
              t[2][(b >> 40) & 0xFFu] ^ t[1][(b >> 48) & 0xFFu] ^ t[0][b >> 56];
        p += 16;
        n -= 16;
    }
    // Takes the last 0 to 15 bytes. Empty input skips both loops, returning the register unchanged
    // without reading the pointer.
    while (n-- > 0) {
        reg = t[0][(reg ^ *p++) & 0xFFu] ^ (reg >> 8);
    }
    return reg;
}

#ifdef MOONPORT_CRC32_FOLDING

// Enables these instructions for the marked functions alone, so the rest can run on processors
// that lack them. Such functions may be entered only after HasFolding has returned true.
#define MOONPORT_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

MOONPORT_CLMUL_TARGET inline __m128i Load(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x * k, lane by lane, plus `next`: moves x forward by the distance that k encodes.
MOONPORT_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Folds 16-byte lanes with carry-less products of x^k mod P, then a Barrett reduction to 32
// bits. Needs n >= 64 and n a multiple of 16.
MOONPORT_CLMUL_TARGET std::uint32_t Folded(std::uint32_t reg, const std::uint8_t* p, std::size_t n) {
    const __m128i k1k2 = _mm_set_epi64x(0x1C6E41596LL, 0x154442BD4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x0CCAA009ELL, 0x1751997D0LL);
    const __m128i k5 = _mm_set_epi64x(0, 0x163CD6124LL);
    const __m128i polyMu = _mm_set_epi64x(0x1F7011641LL, 0x1DB710641LL);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

    // The starting register is XORed into the first four bytes, as in the sliced code.
    __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x2 = Load(p + 16);
    __m128i x3 = Load(p + 32);
    __m128i x4 = Load(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        // Each of the four lanes jumps 64 bytes ahead, independently of the others.
        x1 = Fold(x1, k1k2, Load(p));
        x2 = Fold(x2, k1k2, Load(p + 16));
        x3 = Fold(x3, k1k2, Load(p + 32));
        x4 = Fold(x4, k1k2, Load(p + 48));
        p += 64;
        n -= 64;
    }
    // The lanes sit 16 bytes apart, so folding by 16 bytes at a time lands x1 on x2, then x3, then
    // x4.
    x1 = Fold(x1, k3k4, x2);
    x1 = Fold(x1, k3k4, x3);
    x1 = Fold(x1, k3k4, x4);
    while (n >= 16) {
        x1 = Fold(x1, k3k4, Load(p));
        p += 16;
        n -= 16;
    }

    // 128 -> 64 bits, then 64 -> 32 bits (this also appends the 32 zero bits of the division).
    __m128i t = _mm_clmulepi64_si128(k3k4, x1, 0x01);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), t);

    // The low half of polyMu, 0x1DB710641, is 0xEDB88320 shifted left by one with the lowest bit
    // set. Multiplying by the high half estimates the quotient, and the next product is that
    // quotient times the polynomial; the XOR cancels the low 32 bits and leaves the remainder in
    // 32-bit element 1.
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), polyMu, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), polyMu, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool DetectFolding() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#endif

// Below this length the fixed cost of the final reduction outweighs the folding.
constexpr std::size_t kMinFoldLength = 64;

}  // namespace

bool HasFolding() {
#ifdef MOONPORT_CRC32_FOLDING
    // The processor is queried on the first call only, and the answer is kept for the life of the
    // process.
    static const bool has = DetectFolding();
    return has;
#else
    return false;
#endif
}

std::uint32_t UpdateSliced(std::uint32_t reg, engine::ByteView bytes) {
    return Sliced(reg, bytes.data(), bytes.size());
}

std::uint32_t UpdateFolded(std::uint32_t reg, engine::ByteView bytes) {
#ifdef MOONPORT_CRC32_FOLDING
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    if (n >= kMinFoldLength) {
        // Rounds down to a multiple of 16. For 100 bytes, whole is 96: Folded loads 64, folds in
        // two more lanes, and Sliced finishes the last 4.
        std::size_t whole = n & ~std::size_t{15};
        reg = Folded(reg, p, whole);
        p += whole;
        n -= whole;
    }
    return Sliced(reg, p, n);
#else
    return Sliced(reg, bytes.data(), bytes.size());
#endif
}

std::uint32_t Update(std::uint32_t reg, engine::ByteView bytes) {
    return HasFolding() ? UpdateFolded(reg, bytes) : UpdateSliced(reg, bytes);
}

}  // namespace moonport::res::crc32_kernel
