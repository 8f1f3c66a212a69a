#include "download/CRC32.h"

#include <bit>
#include <stdexcept>
#include <string>

#include "download/Crc32Kernel.h"

namespace moonport::res {

std::shared_ptr<const CRC32::Table> CRC32::defaultTable_;

CRC32::CRC32() : CRC32(DefaultPolynomial, DefaultSeed) {}

CRC32::CRC32(std::uint32_t polynomial, std::uint32_t seed) : seed_(seed), hash_(seed) {
    if constexpr (std::endian::native != std::endian::little) {
        throw std::runtime_error("Not supported on Big Endian processors");
    }
    table_ = InitializeTable(polynomial);
}

void CRC32::Initialize() {
    hash_ = seed_;
}

void CRC32::HashCore(engine::ByteView bytes, std::size_t start, std::size_t count) {
    hash_ = CalculateHash(*table_, hash_, bytes, start, count);
}

engine::Bytes CRC32::HashFinal() {
    return UInt32ToBigEndianBytes(~hash_);
}

// Bytes already fed through HashCore since the last Initialize count towards this digest too.
engine::Bytes CRC32::ComputeHash(engine::ByteView bytes) {
    HashCore(bytes, 0, bytes.size());
    engine::Bytes result = HashFinal();
    Initialize();
    return result;
}

std::uint32_t CRC32::Compute(engine::ByteView bytes) {
    return Compute(DefaultPolynomial, DefaultSeed, bytes);
}

std::uint32_t CRC32::Compute(std::uint32_t seed, engine::ByteView bytes) {
    return Compute(DefaultPolynomial, seed, bytes);
}

std::uint32_t CRC32::Compute(std::uint32_t polynomial, std::uint32_t seed, engine::ByteView bytes) {
    // The temporary shared_ptr lives until the full expression ends, so a table for another
    // polynomial, which is rebuilt on each call, outlasts the calculation.
    return ~CalculateHash(*InitializeTable(polynomial), seed, bytes, 0, bytes.size());
}

std::shared_ptr<const CRC32::Table> CRC32::InitializeTable(std::uint32_t polynomial) {
    if (polynomial == DefaultPolynomial && defaultTable_) {
        return defaultTable_;
    }
    auto table = std::make_shared<Table>();
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t v = n;
        for (int k = 0; k < 8; ++k) {
            v = (v & 1u) != 0 ? (v >> 1) ^ polynomial : v >> 1;
        }
        (*table)[n] = v;
    }
    if (polynomial == DefaultPolynomial) {
        defaultTable_ = table;
    }
    return table;
}

std::uint32_t CRC32::CalculateHash(const Table& table, std::uint32_t seed, engine::ByteView bytes,
                                   std::size_t start, std::size_t count) {
    if (start > bytes.size() || count > bytes.size() - start) {
        throw std::out_of_range("CRC32 range [" + std::to_string(start) + ", +" + std::to_string(count) +
                                ") is outside the " + std::to_string(bytes.size()) + "-byte input");
    }
    engine::ByteView range = bytes.subspan(start, count);
    // The default table is the standard CRC-32, which the fast kernel computes.
    if (&table == defaultTable_.get()) {
        return crc32_kernel::Update(seed, range);
    }
    std::uint32_t reg = seed;
    for (std::uint8_t b : range) {
        reg = table[(reg ^ b) & 0xFFu] ^ (reg >> 8);
    }
    return reg;
}

engine::Bytes CRC32::UInt32ToBigEndianBytes(std::uint32_t value) {
    // 0xCBF43926 becomes the bytes CB F4 39 26 on any host.
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace moonport::res

namespace moonport {

std::vector<std::uint64_t> CRC32::Crc32Table;

const std::vector<std::uint64_t>& CRC32::GetCRC32Table() {
    if (Crc32Table.size() != 256) {
        Crc32Table.assign(256, 0);
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint64_t v = n;
            for (int k = 0; k < 8; ++k) {
                v = (v & 1u) != 0 ? (v >> 1) ^ 0xEDB88320u : v >> 1;
            }
            Crc32Table[n] = v;
        }
    }
    return Crc32Table;
}

std::uint64_t CRC32::GetCRC32(engine::ByteView bytes) {
    GetCRC32Table();
    if (bytes.empty()) {
        // Agrees with the general formula, since an untouched register of 0xFFFFFFFF complements
        // to 0.
        return 0;
    }
    // The fast kernel computes the same function as the loop over `Crc32Table`.
    return ~res::crc32_kernel::Update(0xFFFFFFFFu, bytes) & 0xFFFFFFFFull;
}

}  // namespace moonport
