/*
 * Writes bundles and parses their header and entry table. ReadTable pulls bytes through a
 * callback, so it does not depend on where a bundle is stored, and it checks each size against the
 * available bytes before relying on it. BundleWriter collects entries in memory; Build lays them
 * out in one buffer, and WriteFile puts that buffer on disk by way of a temporary file. Both
 * directions share the fixed entry size and the little-endian helpers, so a change to the layout
 * has to be made on both sides.
 */
#include "engine/content/BundleFile.h"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>

#include "engine/content/ContentDefaults.h"
#include "engine/core/BuildSettings.h"

namespace engine {
namespace {

// The part of a table entry that does not depend on its texts: two u16 lengths, the offset and the
// data length, 20 bytes in all.
constexpr std::size_t kEntryFixedBytes = 2 + 2 + 8 + 8;

// Numbers are put together byte by byte, so the result does not depend on the byte order of the
// machine and `p` needs no alignment.
std::uint16_t ReadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ReadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t ReadU64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(ReadU32(p)) | (static_cast<std::uint64_t>(ReadU32(p + 4)) << 32);
}

void PutU16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

void PutU64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// Holds the CRC step for each value of one byte, worked out bit by bit on first use. The
// polynomial is in its bit-reversed form, which is why the shifts go to the right, here and in
// Crc32.
const std::array<std::uint32_t, 256>& CrcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    return table;
}

}  // namespace

// The count is checked against the configured limit and the bytes at hand before memory is
// reserved for it. Entries are then read one after another, and their data ranges are checked
// last.
std::vector<BundleEntry> BundleFormat::ReadTable(const Reader& read, std::uint64_t available) {
    if (available < kHeaderSize) {
        throw std::runtime_error("the file is truncated: " + std::to_string(available) +
                                 " bytes cannot hold a bundle header");
    }
    std::uint8_t header[kHeaderSize];
    read(0, header, kHeaderSize);
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        throw std::runtime_error("it is not a bundle (bad magic)");
    }
    std::uint32_t version = ReadU32(header + 8);
    if (version != kVersion) {
        throw std::runtime_error("unsupported bundle version " + std::to_string(version));
    }
    std::uint64_t count = ReadU32(header + 12);
    auto maxEntries = static_cast<std::uint64_t>(
        BuildSettings::GetInt(content_defaults::kMaxEntriesSetting, content_defaults::kMaxEntries));
    if (count > maxEntries) {
        throw std::runtime_error("the table declares " + std::to_string(count) + " entries, more than " +
                                 std::to_string(maxEntries));
    }
    // Uses the least space the entries could take. In a bundle of 100 bytes, 84 remain after the
    // header: four entries need 80 and pass, five need 100 and are refused. A 32-bit count times
    // 20 cannot overflow 64 bits.
    if (count * kEntryFixedBytes > available - kHeaderSize) {
        throw std::runtime_error("the file is truncated: the table of " + std::to_string(count) +
                                 " entries does not fit in " + std::to_string(available) + " bytes");
    }
    std::vector<BundleEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::uint64_t pos = kHeaderSize;
    std::string scratch;
    // Must be called before each read. `pos` moves only over bytes that were checked here, so it
    // cannot pass `available` and the subtraction cannot wrap.
    auto need = [&](std::uint64_t size, std::uint64_t index) {
        if (size > available - pos) {
            throw std::runtime_error("the file is truncated inside the table (entry " +
                                     std::to_string(index) + " of " + std::to_string(count) + ")");
        }
    };
    auto readString = [&](std::uint64_t index, std::string& out) {
        std::uint8_t len[2];
        need(2, index);
        read(pos, len, 2);
        pos += 2;
        std::uint16_t n = ReadU16(len);
        need(n, index);
        out.resize(n);
        if (n > 0) {
            read(pos, out.data(), n);
        }
        pos += n;
    };
    for (std::uint64_t i = 0; i < count; ++i) {
        BundleEntry e;
        readString(i, e.name);
        readString(i, e.type);
        if (e.name.empty() || e.type.empty()) {
            throw std::runtime_error("entry " + std::to_string(i) + " has an empty name or type");
        }
        std::uint8_t fixed[16];
        need(16, i);
        read(pos, fixed, 16);
        pos += 16;
        e.offset = ReadU64(fixed);
        e.length = ReadU64(fixed + 8);
        entries.push_back(std::move(e));
    }
    // Needs its own loop, because `pos` marks the end of the table only after the last entry is
    // read, and no data may start before that.
    for (auto& e : entries) {
        // Testing the length against what is left after the offset avoids a sum that could wrap.
        // With 1000 bytes available, offset 900 and length 100 pass, while length 101 fails. An
        // empty entry may sit exactly at the end.
        if (e.offset < pos || e.offset > available || e.length > available - e.offset) {
            throw std::runtime_error("the file is truncated or damaged: entry '" + e.name + "' (offset " +
                                     std::to_string(e.offset) + ", length " + std::to_string(e.length) +
                                     ") lies outside the " + std::to_string(available) +
                                     " bytes of the bundle");
        }
    }
    return entries;
}

// Entries may come in any order, so the largest end wins; without entries the result is
// `tableEnd`. The sum relies on ranges that ReadTable has already checked.
std::uint64_t BundleFormat::Extent(const std::vector<BundleEntry>& entries, std::uint64_t tableEnd) {
    std::uint64_t end = tableEnd;
    for (auto& e : entries) {
        end = std::max(end, e.offset + e.length);
    }
    return end;
}

std::uint32_t BundleFormat::Crc32(ByteView data, std::uint32_t crc) {
    auto& table = CrcTable();
    // Inverting on the way in undoes the inversion of the previous result, so Crc32(b, Crc32(a))
    // equals the CRC of a followed by b. Empty data returns `crc` unchanged.
    crc = ~crc;
    for (std::uint8_t b : data) {
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

void BundleWriter::Add(std::string name, std::string type, Bytes data) {
    // The file stores both lengths as u16, and Build casts them without checking again, so this
    // limit must hold for every stored entry. It counts bytes, not characters.
    constexpr std::size_t kMax = std::numeric_limits<std::uint16_t>::max();
    if (name.empty() || type.empty()) {
        throw std::invalid_argument("Failed to add bundle entry '" + name +
                                    "': the name and the type must not be empty");
    }
    if (name.size() > kMax || type.size() > kMax) {
        throw std::invalid_argument("Failed to add bundle entry '" + name.substr(0, 64) +
                                    "': the name or the type is longer than 65535 bytes");
    }
    // Only the pair has to be unique: two entries may share a name when their types differ.
    for (auto& e : entries_) {
        if (e.name == name && e.type == type) {
            throw std::invalid_argument("Failed to add bundle entry '" + name +
                                        "': the bundle already has a " + type + " of that name");
        }
    }
    entries_.push_back({std::move(name), std::move(type), std::move(data)});
}

// Sizes are added up first because the table comes before the data but must already hold the
// offsets. One entry "a" of type "Text" with 10 bytes has a table of 20 + 1 + 4 = 25, so its data
// starts at 16 + 25 = 41 and the bundle is 51 bytes long.
Bytes BundleWriter::Build() const {
    std::uint64_t tableSize = 0;
    std::uint64_t dataSize = 0;
    for (auto& e : entries_) {
        tableSize += kEntryFixedBytes + e.name.size() + e.type.size();
        dataSize += e.data.size();
    }
    Bytes out;
    out.reserve(static_cast<std::size_t>(BundleFormat::kHeaderSize + tableSize + dataSize));
    // The closing zero of the magic is written too; its 8 bytes plus version and count make up
    // kHeaderSize.
    for (char c : BundleFormat::kMagic) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    PutU32(out, BundleFormat::kVersion);
    PutU32(out, static_cast<std::uint32_t>(entries_.size()));
    std::uint64_t offset = BundleFormat::kHeaderSize + tableSize;
    for (auto& e : entries_) {
        PutU16(out, static_cast<std::uint16_t>(e.name.size()));
        out.insert(out.end(), e.name.begin(), e.name.end());
        PutU16(out, static_cast<std::uint16_t>(e.type.size()));
        out.insert(out.end(), e.type.begin(), e.type.end());
        PutU64(out, offset);
        PutU64(out, e.data.size());
        offset += e.data.size();
    }
    // Must follow the same order as the table loop, since the offsets written there assume it.
    for (auto& e : entries_) {
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    return out;
}

void BundleWriter::WriteFile(const std::filesystem::path& path) const {
    // Built before the disk is touched, so a failure here leaves no directory or temporary file
    // behind.
    Bytes bytes = Build();
    auto fail = [&path](const std::string& reason) {
        return std::runtime_error("Failed to write bundle '" + path.string() + "': " + reason + ".");
    };
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            throw fail("cannot create its directory (" + ec.message() + ")");
        }
    }
    // Lies in the same directory as the target, so the rename at the end stays within one
    // directory and swaps the file in as a single step.
    std::filesystem::path temp = path;
    temp += ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        throw fail(std::string("cannot create '") + temp.string() + "' (" + std::strerror(errno) + ")");
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The call stands left of `&&` so that it runs even after an earlier failure; fclose below
    // depends on this to release the file every time.
    ok = std::fflush(f) == 0 && ok;
    // Forces the contents to disk before the rename, so that a crash does not leave the final name
    // on a file with missing data.
    ok = ::fsync(fileno(f)) == 0 && ok;
    int err = errno;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::filesystem::remove(temp, ec);
        throw fail(std::string("writing failed (") + std::strerror(err) + ")");
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        // The text is made before the cleanup, because remove reuses `ec` and would overwrite the
        // cause.
        std::string reason = "cannot replace the file (" + ec.message() + ")";
        std::filesystem::remove(temp, ec);
        throw fail(reason);
    }
}

}  // namespace engine
