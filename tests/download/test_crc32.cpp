/*
 * Checks the CRC-32 code against zlib and known check values. The same input goes through the
 * one-shot functions, the stream form, the stateful hasher and the raw kernels, and the results
 * must agree. The kernels work on the running register, which is the complement of a finished CRC;
 * the other entry points return finished values. Random data is seeded, so a failure can be
 * repeated. One test empties and shortens the shared static table to see it rebuilt.
 */
#include "download/CRC32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "download/Crc32Kernel.h"
#include "download/HashUtility.h"

namespace {

using moonport::res::HashUtility;
namespace kernel = moonport::res::crc32_kernel;

engine::Bytes RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    engine::Bytes out(n);
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(rng());
    }
    return out;
}

// The crc argument is the finished CRC of the bytes before these, 0 at the start of a stream.
std::uint32_t ZlibCrc(engine::ByteView bytes, std::uint32_t crc = 0) {
    return static_cast<std::uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
}

TEST(Crc32, CheckValueAndEmptyInputThroughEveryEntryPoint) {
    const std::string digits = "123456789";
    const engine::ByteView bytes = engine::AsBytes(digits);
    std::istringstream stream(digits);
    EXPECT_EQ(HashUtility::GetCRC32Hash(digits), "cbf43926");
    EXPECT_EQ(HashUtility::GetCRC32Hash(bytes), "cbf43926");
    EXPECT_EQ(HashUtility::GetCRC32Hash(stream), "cbf43926");
    EXPECT_EQ(HashUtility::GetCrc(bytes), 0xCBF43926u);
    EXPECT_EQ(moonport::res::CRC32::Compute(bytes), 0xCBF43926u);
    EXPECT_EQ(moonport::CRC32::GetCRC32(bytes), 0xCBF43926u);

    std::istringstream empty;
    // With no input the initial register 0xFFFFFFFF is only complemented, giving 0; the text is
    // still padded to eight digits.
    EXPECT_EQ(HashUtility::GetCRC32Hash(empty), "00000000");
    EXPECT_EQ(HashUtility::GetCRC32Hash(engine::ByteView{}), "00000000");
    EXPECT_EQ(HashUtility::GetCrc({}), 0u);
    EXPECT_EQ(moonport::CRC32::GetCRC32({}), 0u);
}

TEST(Crc32, KernelsMatchZlibOverLengthsAndAlignments) {
    // The spare 64 bytes keep the furthest window inside the buffer: offset 13 plus length 1000
    // ends at 1013 of 1064.
    const engine::Bytes data = RandomBytes(1000 + 64, 7);
    for (std::size_t offset : {0, 1, 3, 8, 13}) {
        for (std::size_t len = 0; len <= 1000; ++len) {
            engine::ByteView piece(data.data() + offset, len);
            // A running register that is not the initial one, as in the middle of a stream.
            const std::uint32_t start = 0x12345678u;
            // Zlib takes and returns finished values, so the register is complemented on the way
            // in (0x12345678 becomes 0xEDCBA987) and the result on the way out.
            const std::uint32_t want = ~ZlibCrc(piece, ~start);
            ASSERT_EQ(kernel::UpdateSliced(start, piece), want)
                << "sliced len " << len << " offset " << offset;
            // The folding kernel runs only where it is reported as available; elsewhere the sliced
            // one is tested alone.
            if (kernel::HasFolding()) {
                ASSERT_EQ(kernel::UpdateFolded(start, piece), want)
                    << "folded len " << len << " offset " << offset;
            }
        }
    }
}

TEST(Crc32, LargeBuffersMatchZlibThroughEveryEntryPoint) {
    const engine::Bytes data = RandomBytes((3 << 20) + 5, 11);
    for (std::size_t offset : {0, 1, 7}) {
        engine::ByteView piece = engine::ByteView(data).subspan(offset);
        const std::uint32_t want = ZlibCrc(piece);
        EXPECT_EQ(HashUtility::GetCrc(piece), want);
        EXPECT_EQ(moonport::CRC32::GetCRC32(piece), want);
        // Eight digits and the terminator; the zero padding matters for a CRC whose top digit is
        // 0.
        char text[9];
        std::snprintf(text, sizeof text, "%08x", want);
        EXPECT_EQ(HashUtility::GetCRC32Hash(piece), text);
        std::istringstream stream(engine::ToText(piece));
        EXPECT_EQ(HashUtility::GetCRC32Hash(stream), text);
    }
}

TEST(Crc32Hasher, PiecewiseHashCoreEqualsOneShotAndDigestResetsTheRegister) {
    const engine::Bytes data = RandomBytes(5000, 3);
    moonport::res::CRC32 hasher;
    std::size_t at = 0;
    // The steps add up to 1210 bytes, leaving 3790 for the call after the loop. A step of 0 must
    // leave the register alone, and 63, 64 and 65 straddle a block size.
    for (std::size_t step : {0, 1, 63, 64, 65, 1000, 17}) {
        hasher.HashCore(data, at, step);
        at += step;
    }
    hasher.HashCore(data, at, data.size() - at);
    const engine::Bytes piecewise = hasher.HashFinal();
    const std::uint32_t want = ZlibCrc(data);
    // The digest is four bytes, highest first: 0xCBF43926 would be CB F4 39 26.
    EXPECT_EQ(piecewise,
              (engine::Bytes{static_cast<std::uint8_t>(want >> 24), static_cast<std::uint8_t>(want >> 16),
                             static_cast<std::uint8_t>(want >> 8), static_cast<std::uint8_t>(want)}));
    // Counted in bits, not bytes.
    EXPECT_EQ(hasher.HashSize(), 32);

    // Two digests in a row on one hasher equal two on fresh hashers.
    hasher.Initialize();
    const engine::Bytes other = RandomBytes(77, 4);
    EXPECT_EQ(hasher.ComputeHash(data), piecewise);
    EXPECT_EQ(hasher.ComputeHash(other), moonport::res::CRC32().ComputeHash(other));
    EXPECT_EQ(hasher.ComputeHash(data), piecewise);
    const std::string firstShared = HashUtility::GetCRC32Hash(engine::ByteView(other));
    EXPECT_EQ(HashUtility::GetCRC32Hash(engine::ByteView(other)), firstShared);

    EXPECT_THROW(hasher.HashCore(data, data.size(), 1), std::out_of_range);
    // Offset 1 plus the largest size wraps to 0, so a bounds check on that sum would accept it;
    // the call must still throw.
    EXPECT_THROW(hasher.HashCore(data, 1, static_cast<std::size_t>(-1)), std::out_of_range);
}

TEST(Crc32Hasher, SeedChainsAndOtherPolynomialsUseTheirOwnTable) {
    const std::string digits = "123456789";
    // CRC-32C (Castagnoli), reflected polynomial; its standard check value.
    EXPECT_EQ(moonport::res::CRC32::Compute(0x82F63B78u, 0xFFFFFFFFu, engine::AsBytes(digits)), 0xE3069283u);
    moonport::res::CRC32 castagnoli(0x82F63B78u, 0xFFFFFFFFu);
    EXPECT_EQ(HashUtility::ToHash(castagnoli.ComputeHash(engine::AsBytes(digits))), "e3069283");

    // The complement of a CRC is the register to continue from.
    const engine::Bytes data = RandomBytes(300, 9);
    engine::ByteView all(data);
    const std::uint32_t head = moonport::res::CRC32::Compute(all.first(100));
    // Split at 100 of 300 bytes: seeding the last 200 with the first part's register must give the
    // CRC of the whole.
    EXPECT_EQ(moonport::res::CRC32::Compute(~head, all.subspan(100)), ZlibCrc(all));
}

TEST(Crc32Static, TableIsBuiltAndRebuiltWhenIncomplete) {
    moonport::CRC32::Crc32Table.clear();
    const auto& table = moonport::CRC32::GetCRC32Table();
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(table[0], 0u);
    EXPECT_EQ(table[1], 0x77073096u);
    EXPECT_EQ(table[255], 0x2D02EF8Du);
    // Ten entries are neither empty nor complete, so a test for emptiness alone would not trigger
    // the rebuild.
    moonport::CRC32::Crc32Table.resize(10);
    EXPECT_EQ(moonport::CRC32::GetCRC32Table().size(), 256u);
    EXPECT_EQ(moonport::CRC32::Crc32Table[255], 0x2D02EF8Du);
}

}  // namespace
