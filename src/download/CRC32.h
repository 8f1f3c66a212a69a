// The two CRC-32 classes: the incremental CRC-32 hasher of the asset library, and the static
// CRC-32 helper that the socket client uses for packet checksums. Both compute the standard
// CRC-32 (reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final complement).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/Bytes.h"

namespace moonport::res {

// Incremental CRC-32 hash algorithm with a 32-bit result. A digest feeds all input through
// `HashCore`, takes `HashFinal` and then calls `Initialize`, so one instance serves digest
// after digest.
class CRC32 {
  public:
    using Table = std::array<std::uint32_t, 256>;

    static constexpr std::uint32_t DefaultPolynomial = 0xEDB88320u;
    static constexpr std::uint32_t DefaultSeed = 0xFFFFFFFFu;

    CRC32();
    CRC32(std::uint32_t polynomial, std::uint32_t seed);

    void Initialize();
    // Throws std::out_of_range when [start, start + count) is not inside `bytes`.
    void HashCore(engine::ByteView bytes, std::size_t start, std::size_t count);
    // The complement of the register, most significant byte first.
    engine::Bytes HashFinal();
    constexpr int HashSize() const { return 32; }

    // One whole digest: HashCore over `bytes`, HashFinal, then Initialize.
    engine::Bytes ComputeHash(engine::ByteView bytes);

    static std::uint32_t Compute(engine::ByteView bytes);
    static std::uint32_t Compute(std::uint32_t seed, engine::ByteView bytes);
    static std::uint32_t Compute(std::uint32_t polynomial, std::uint32_t seed, engine::ByteView bytes);

  private:
    static std::shared_ptr<const Table> InitializeTable(std::uint32_t polynomial);
    static std::uint32_t CalculateHash(const Table& table, std::uint32_t seed, engine::ByteView bytes,
                                       std::size_t start, std::size_t count);
    static engine::Bytes UInt32ToBigEndianBytes(std::uint32_t value);

    static std::shared_ptr<const Table> defaultTable_;

    std::uint32_t seed_;
    std::shared_ptr<const Table> table_;
    std::uint32_t hash_;
};

}  // namespace moonport::res

namespace moonport {

// Static CRC-32 of a whole byte array, for packet checksums.
class CRC32 {
  public:
    CRC32() = delete;

    // 256 entries, each holding a 32-bit value; built on first use.
    static std::vector<std::uint64_t> Crc32Table;

    // Builds `Crc32Table` when it is missing or does not hold 256 entries.
    static const std::vector<std::uint64_t>& GetCRC32Table();
    // The CRC-32 of `bytes` in the low 32 bits; 0 for no bytes.
    static std::uint64_t GetCRC32(engine::ByteView bytes);
};

}  // namespace moonport
