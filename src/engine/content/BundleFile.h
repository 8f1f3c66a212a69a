// The bundle file format (".bndlpak"): writing bundles, and reading their header and entry table.
//
//   "MPBNDL1\0", u32 version, u32 entry count,
//   per entry: u16 name length, name (UTF-8), u16 type length, type, u64 offset, u64 length,
//   then the entry data. Little-endian; offsets count from the start of the bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/Bytes.h"

namespace engine {

struct BundleEntry {
    std::string name;
    std::string type;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

class BundleFormat {
  public:
    static constexpr char kMagic[8] = {'M', 'P', 'B', 'N', 'D', 'L', '1', '\0'};
    static constexpr std::uint32_t kVersion = 1;
    static constexpr std::size_t kHeaderSize = 16;

    // Reads `size` bytes at `position` (from the start of the bundle) into `out`, or throws when
    // they are not there.
    using Reader = std::function<void(std::uint64_t position, void* out, std::size_t size)>;

    // Parses the header and the table of a bundle whose bytes run `available` bytes from its
    // start. Throws std::runtime_error saying what is wrong (bad magic, unknown version,
    // truncated table, an entry outside the data, ...).
    static std::vector<BundleEntry> ReadTable(const Reader& read, std::uint64_t available);
    // Bytes from the start of the bundle to the end of its last entry (or of its table).
    static std::uint64_t Extent(const std::vector<BundleEntry>& entries, std::uint64_t tableEnd);
    // CRC-32 (the zlib polynomial), continued from `crc`.
    static std::uint32_t Crc32(ByteView data, std::uint32_t crc = 0);
};

// Builds a bundle: entries are laid out in the order they were added, so the same input gives
// the same bytes.
class BundleWriter {
  public:
    // Throws std::invalid_argument for an empty or over-long name or type, or for a second entry
    // with the same name and type.
    void Add(std::string name, std::string type, Bytes data);
    std::size_t count() const { return entries_.size(); }

    Bytes Build() const;
    // Writes through a temporary file next to `path` that replaces it once complete. Throws
    // std::runtime_error naming the file when writing fails.
    void WriteFile(const std::filesystem::path& path) const;

  private:
    struct Item {
        std::string name;
        std::string type;
        Bytes data;
    };
    std::vector<Item> entries_;
};

}  // namespace engine
