#include "updatestore/VDisk.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <system_error>
#include <unordered_set>

#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "updatestore/BinaryStream.h"
#include "updatestore/Defaults.h"
#include "updatestore/FileIO.h"
#include "updatestore/NameCheck.h"
#include "updatestore/Versions.h"

namespace moonport {
namespace {

using store::FailureText;
using store::File;

constexpr std::string_view kTag = store::defaults::kDiskTag;
// A stored record takes at least this many bytes: a one-byte name with its count, the length,
// an empty hash and the update type.
constexpr std::int64_t kMinRecordBytes = 2 + 8 + 1 + 4;
// Room made for entries and lookup slots before any is read; an index that claims more
// grows as it is read, so a false count cannot make the loader reserve much.
constexpr std::size_t kMaxReserve = 1u << 20;
// A merge hands what it has written to storage in steps of this size.
constexpr std::int64_t kWritebackStep = 8 << 20;
// An index is read in pieces of this size, each parsed while it is in the cache.
constexpr std::size_t kReadPiece = 256 * 1024;
// Entries locate their names with 32-bit offsets.
constexpr std::size_t kMaxIndexBytes = 0xFFFFFFFFu;

std::int64_t LoadLe64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native != std::endian::little) {
        v = __builtin_bswap64(v);
    }
    return static_cast<std::int64_t>(v);
}

bool KernelCopyEnabled() {
    return engine::BuildSettings::Get(store::defaults::kKernelCopySetting, store::defaults::kKernelCopy) !=
           "0";
}

std::size_t CopyBufferBytes() {
    long long n = engine::BuildSettings::GetInt(store::defaults::kCopyBufferSetting,
                                                static_cast<long long>(store::defaults::kCopyBufferBytes));
    return static_cast<std::size_t>(
        std::clamp<long long>(n, store::defaults::kMinCopyBufferBytes, store::defaults::kMaxCopyBufferBytes));
}

std::size_t FirstReadBytes() {
    long long n =
        engine::BuildSettings::GetInt(store::defaults::kIndexFirstReadSetting,
                                      static_cast<long long>(store::defaults::kIndexFirstReadBytes));
    return static_cast<std::size_t>(std::max<long long>(n, 4));
}

std::size_t MaxNameBytes() {
    long long n =
        engine::BuildSettings::GetInt(store::defaults::kMaxNameBytesSetting, store::defaults::kMaxNameBytes);
    return static_cast<std::size_t>(std::max<long long>(n, 1));
}

}  // namespace

struct VDisk::Index {
    // An entry is its stored record in `bytes` (found by the name's position; the length, hash
    // and update type follow the name) and its offset in the disk file. Entries are kept this
    // small because a large index is written through them once per load.
    struct Entry {
        std::uint32_t nameOff;
        std::uint32_t nameLen;
        std::int64_t offset;
    };

    // Stored records; for a loaded disk this is the index as read.
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
    std::vector<Entry> files;
    // Open addressing: the upper 32 bits hold a fragment of the name's hash, the lower 32 bits
    // the entry's position + 1; 0 is a free slot.
    // Built on the first lookup rather than by Load, which then costs little more than the
    // read of the index; `tableSize` entries of `files` are in it.
    mutable std::vector<std::uint64_t> slots;
    mutable std::size_t distinct = 0;
    mutable std::size_t tableSize = 0;
    // The sum of the lengths, as found by Parse.
    std::int64_t dataLength = 0;

    std::string_view Name(const Entry& e) const {
        return {reinterpret_cast<const char*>(bytes.get() + e.nameOff), e.nameLen};
    }
    // The record's fields after the name; they were checked when the record was read or made.
    std::int64_t Len(const Entry& e) const { return LoadLe64(bytes.get() + e.nameOff + e.nameLen); }

    void Reserve(std::size_t want) {
        if (want <= capacity) {
            return;
        }
        if (want > kMaxIndexBytes) {
            throw StoreFormatError("the index is larger than 4 GiB");
        }
        std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[want]);
        if (size > 0) {
            std::memcpy(grown.get(), bytes.get(), size);
        }
        bytes = std::move(grown);
        capacity = want;
    }

    std::uint32_t Append(std::string_view text) {
        if (size + text.size() > capacity) {
            Reserve(std::max({size + text.size(), capacity * 2, std::size_t{256}}));
        }
        std::size_t at = size;
        if (!text.empty()) {
            std::memcpy(bytes.get() + size, text.data(), text.size());
        }
        size += text.size();
        return static_cast<std::uint32_t>(at);
    }

    // Two multiply lanes over 16-byte steps, seeded per process so that names cannot be
    // chosen to collide.
    static std::uint64_t HashOf(std::string_view name) {
        static const std::uint64_t seed = [] {
            std::random_device rd;
            return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
        }();
        constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ull;
        constexpr std::uint64_t k2 = 0xC2B2AE3D27D4EB4Full;
        std::uint64_t a = seed ^ name.size();
        std::uint64_t b = ~seed;
        const char* p = name.data();
        std::size_t n = name.size();
        for (; n >= 16; p += 16, n -= 16) {
            std::uint64_t v0;
            std::uint64_t v1;
            std::memcpy(&v0, p, 8);
            std::memcpy(&v1, p + 8, 8);
            a = (a ^ v0) * k1;
            b = (b ^ v1) * k2;
            a ^= a >> 32;
            b ^= b >> 29;
        }
        unsigned char tail[16] = {};
        for (std::size_t i = 0; i < n; ++i) {
            tail[i] = static_cast<unsigned char>(p[i]);
        }
        std::uint64_t v0;
        std::uint64_t v1;
        std::memcpy(&v0, tail, 8);
        std::memcpy(&v1, tail + 8, 8);
        a = (a ^ v0) * k1;
        b = (b ^ v1) * k2;
        std::uint64_t h = (a ^ (b >> 31) ^ (b << 33)) * k1;
        return h ^ (h >> 29);
    }

    // An empty table with room for `entries` names at a load of at most one half.
    void Resize(std::size_t entries) const {
        std::size_t n = 16;
        while (n < entries * 2) {
            n *= 2;
        }
        slots.assign(n, 0);
        distinct = 0;
        tableSize = 0;
    }

    // Brings the table up to date with `files`: new entries are placed in order (a later name
    // replaces an earlier one); a table that would pass half full is rebuilt larger, with the
    // slots touched a little ahead of use so that their cache misses overlap.
    void UpdateTable() const {
        if (tableSize == files.size()) {
            return;
        }
        if (files.size() * 2 > slots.size()) {
            Resize(std::max(files.size(), slots.size()));
        }
        constexpr std::size_t kAhead = 8;
        const std::size_t mask = slots.size() - 1;
        std::uint64_t ahead[kAhead];
        const std::size_t first = tableSize;
        for (std::size_t i = first; i < files.size() && i < first + kAhead; ++i) {
            ahead[i % kAhead] = HashOf(Name(files[i]));
            __builtin_prefetch(&slots[static_cast<std::size_t>(ahead[i % kAhead]) & mask], 1);
        }
        for (std::size_t i = first; i < files.size(); ++i) {
            std::uint64_t h = ahead[i % kAhead];
            if (i + kAhead < files.size()) {
                std::uint64_t next = HashOf(Name(files[i + kAhead]));
                __builtin_prefetch(&slots[static_cast<std::size_t>(next) & mask], 1);
                ahead[i % kAhead] = next;
            }
            Place(static_cast<std::uint32_t>(i), h);
        }
        tableSize = files.size();
    }

    void Place(std::uint32_t index, std::uint64_t h) const {
        std::string_view name = Name(files[index]);
        std::uint64_t tag = h >> 32;
        std::size_t mask = slots.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
            std::uint64_t s = slots[i];
            if (s == 0) {
                slots[i] = (tag << 32) | (index + 1);
                ++distinct;
                return;
            }
            if ((s >> 32) == tag && Name(files[(s & 0xFFFFFFFFu) - 1]) == name) {
                slots[i] = (tag << 32) | (index + 1);  // the later entry wins
                return;
            }
        }
    }

    const Entry* Find(std::string_view name) const {
        if (files.empty()) {
            return nullptr;
        }
        UpdateTable();
        std::uint64_t h = HashOf(name);
        std::uint64_t tag = h >> 32;
        std::size_t mask = slots.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
            std::uint64_t s = slots[i];
            if (s == 0) {
                return nullptr;
            }
            if ((s >> 32) == tag) {
                const Entry& e = files[(s & 0xFFFFFFFFu) - 1];
                if (Name(e) == name) {
                    return &e;
                }
            }
        }
    }

    VFile ToVFile(const Entry& e, std::size_t position) const {
        const std::size_t tail = e.nameOff + e.nameLen;
        BinaryReader reader({bytes.get() + tail, size - tail});
        VFile f;
        f.name = std::string(Name(e));
        f.len = reader.ReadInt64("the length");
        f.hash = reader.ReadString("the hash");
        f.updateType = static_cast<UpdateType>(reader.ReadInt32("the update type"));
        f.id = static_cast<std::int64_t>(position);
        f.offset = e.offset;
        return f;
    }

    std::size_t PositionOf(const Entry& e) const { return static_cast<std::size_t>(&e - files.data()); }

    // Parses the index that the reader sees from byte 0 of an input of `inputSize` bytes (the
    // whole disk file); names stay in `bytes`. Returns the position after the last record.
    std::int64_t Parse(BinaryReader& reader, std::int64_t inputSize,
                       const std::function<void(std::int32_t count)>& afterCount = {}) {
        std::int32_t count = reader.ReadInt32("the entry count");
        if (count < 0) {
            throw StoreFormatError("the entry count is negative (" + std::to_string(count) + ")");
        }
        if (count > (inputSize - 4) / kMinRecordBytes) {
            throw StoreFormatError("the index claims " + std::to_string(count) +
                                   " entries but the file holds only " + std::to_string(inputSize) +
                                   " bytes");
        }
        if (afterCount) {
            afterCount(count);
        }
        std::size_t expect = std::min<std::size_t>(static_cast<std::size_t>(count), kMaxReserve);
        files.reserve(expect);
        const std::size_t maxName = MaxNameBytes();
        std::int64_t total = 0;
        // Records with one-byte counts that lie wholly inside the window are read on a fast
        // path; anything else, errors included, goes through the reader.
        const std::size_t maxFast = std::min<std::size_t>(maxName, 0x7F);
        constexpr std::size_t kFastRecord = 1 + 0x7F + 8 + 1 + 0x7F + 4;
        for (std::int32_t i = 0; i < count; ++i) {
            const std::size_t at = reader.position();
            if (reader.size() - at >= kFastRecord) {
                const std::uint8_t* d = reader.data();
                const std::size_t nameLen = d[at];
                const char* name = reinterpret_cast<const char*>(d + at + 1);
                const std::size_t after = at + 1 + nameLen;
                const std::int64_t len = LoadLe64(d + after);
                const std::size_t hashLen = d[after + 8];
                if (nameLen > 0 && nameLen <= maxFast && hashLen <= maxFast && len >= 0 && name[0] != '/' &&
                    name[0] != '\\' && !(nameLen >= 2 && name[1] == ':') &&
                    !store::HasNulOrDotPair(name, nameLen) &&
                    len <= std::numeric_limits<std::int64_t>::max() - total) {
                    files.push_back(
                        {static_cast<std::uint32_t>(at + 1), static_cast<std::uint32_t>(nameLen), total});
                    total += len;
                    reader.Seek(after + 8 + 1 + hashLen + 4);
                    continue;
                }
            }
            Entry e;
            std::int64_t len = 0;
            try {
                BinaryReader::Span name = reader.ReadStringSpan("the name", maxName);
                std::string_view text = reader.View(name);
                if (!store::IsSafeName(text)) {
                    throw StoreFormatError(store::UnsafeNameReason(text) + " (refused)");
                }
                len = reader.ReadInt64("the length");
                if (len < 0) {
                    throw StoreFormatError("the length of '" + std::string(reader.View(name)) +
                                           "' is negative (" + std::to_string(len) + ")");
                }
                reader.ReadStringSpan("the hash", maxName);
                reader.ReadInt32("the update type");
                e.nameOff = static_cast<std::uint32_t>(name.offset);
                e.nameLen = static_cast<std::uint32_t>(name.length);
            } catch (const StoreFormatError& error) {
                throw StoreFormatError("entry " + std::to_string(i) + ": " + error.what());
            }
            if (len > std::numeric_limits<std::int64_t>::max() - total) {
                throw StoreFormatError("the entries' lengths add up past 2^63");
            }
            e.offset = total;  // made absolute once the index's end is known
            total += len;
            files.push_back(e);
        }
        const auto pos = static_cast<std::int64_t>(reader.position());
        if (total > inputSize - pos) {
            throw StoreFormatError("the data area holds " + std::to_string(inputSize - pos) +
                                   " bytes but the entries need " + std::to_string(total));
        }
        // A disk is written whole, so bytes after the last entry's data mean a damaged index
        // (a zeroed one reads as no entries at all).
        if (total < inputSize - pos) {
            throw StoreFormatError(std::to_string(inputSize - pos - total) +
                                   " bytes follow the data of the last entry");
        }
        for (auto& e : files) {
            e.offset += pos;
        }
        dataLength = total;
        return pos;
    }
};

VDisk::VDisk() : index_(std::make_unique<Index>()) {}
VDisk::~VDisk() = default;
VDisk::VDisk(VDisk&&) noexcept = default;
VDisk& VDisk::operator=(VDisk&&) noexcept = default;

std::vector<VFile> VDisk::files() const {
    std::vector<VFile> out;
    out.reserve(index_->files.size());
    for (std::size_t i = 0; i < index_->files.size(); ++i) {
        out.push_back(index_->ToVFile(index_->files[i], i));
    }
    return out;
}

std::size_t VDisk::count() const {
    return index_->files.size();
}

VFile VDisk::FileAt(std::size_t index) const {
    return index_->ToVFile(index_->files.at(index), index);
}

bool VDisk::Exists() const {
    return !index_->files.empty();
}

void VDisk::AddFile(const VFile& file) {
    if (index_->files.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
        throw std::length_error("a virtual disk holds fewer than 2^32 - 1 entries");
    }
    engine::Bytes record;
    BinaryWriter writer(record);
    file.Serialize(writer);
    if (record.size() > kMaxIndexBytes - index_->size) {
        throw std::length_error("a virtual disk's index holds at most 4 GiB");
    }
    std::size_t at = index_->Append({reinterpret_cast<const char*>(record.data()), record.size()});
    // The record starts with the name's byte count, one byte per 7 bits.
    std::size_t countBytes = 1;
    for (std::size_t n = file.name.size(); n >= 0x80; n >>= 7) {
        ++countBytes;
    }
    Index::Entry e{};
    e.nameOff = static_cast<std::uint32_t>(at + countBytes);
    e.nameLen = static_cast<std::uint32_t>(file.name.size());
    e.offset = file.offset;
    index_->files.push_back(e);
}

void VDisk::AddFile(const std::string& path, std::int64_t len, const std::string& hash) {
    auto found = Versions::updateTypeList.find(path);
    if (found == Versions::updateTypeList.end()) {
        throw std::runtime_error(
            FailureText(kTag, "add file", path, "it has no update type in the update type list"));
    }
    VFile file;
    file.name = path;
    file.len = len;
    file.hash = hash;
    file.updateType = static_cast<UpdateType>(found->second);
    AddFile(file);
}

std::optional<VFile> VDisk::GetFile(std::string_view path) const {
    const Index::Entry* e = index_->Find(path);
    if (e == nullptr) {
        return std::nullopt;
    }
    return index_->ToVFile(*e, index_->PositionOf(*e));
}

std::optional<VFile> VDisk::GetFile(std::string_view path, std::string_view /*hash*/) const {
    return GetFile(path);
}

bool VDisk::Holds(std::string_view path, std::int64_t len, std::string_view hash) const {
    const Index::Entry* e = index_->Find(path);
    if (e == nullptr || index_->Len(*e) != len) {
        return false;
    }
    // The record's hash follows its length; read in place, nothing is copied.
    const std::size_t tail = e->nameOff + e->nameLen + 8;
    BinaryReader reader({index_->bytes.get() + tail, index_->size - tail});
    return reader.View(reader.ReadStringSpan("the hash")) == hash;
}

engine::Bytes VDisk::ReadBytes(const VFile& entry) const {
    if (entry.offset < 0 || entry.len < 0) {
        throw std::runtime_error(FailureText(kTag, "read", entry.name, "the entry has no place in a disk"));
    }
    File in = File::OpenRead(name_);
    engine::Bytes bytes(static_cast<std::size_t>(entry.len));
    in.ReadExactAt(bytes.data(), bytes.size(), entry.offset, "entry '" + entry.name + "'");
    return bytes;
}

bool VDisk::Load(const std::string& path) {
    if (!store::FileExists(path)) {
        return false;
    }
    auto fresh = std::make_unique<Index>();
    std::int64_t pos = 0;
    try {
        File in = File::OpenRead(path);
        const std::int64_t fileSize = in.Size();
        Index& idx = *fresh;
        auto readTo = [&](std::size_t end) {
            idx.Reserve(end);
            std::size_t got =
                in.ReadAt(idx.bytes.get() + idx.size, end - idx.size, static_cast<std::int64_t>(idx.size));
            idx.size += got;
        };
        readTo(static_cast<std::size_t>(
            std::min<std::int64_t>(fileSize, static_cast<std::int64_t>(FirstReadBytes()))));
        std::int32_t count = 0;
        BinaryReader reader({idx.bytes.get(), idx.size}, [&](BinaryReader& r, std::size_t need) {
            // The index is read a piece at a time and parsed while the piece is still in the
            // cache. Room for the rest is made once, on an estimate from the average size of
            // the records read so far, so the bytes are rarely moved.
            std::size_t target = r.position() + need;
            std::size_t end = static_cast<std::size_t>(fileSize);
            if (target <= end) {
                end = std::min(end, std::max(target, idx.size + kReadPiece));
                if (end > idx.capacity) {
                    std::size_t parsed = idx.files.size();
                    std::size_t left = static_cast<std::size_t>(count) > parsed
                                           ? static_cast<std::size_t>(count) - parsed
                                           : 0;
                    std::size_t average = parsed > 0 ? (r.position() - 4) / parsed + 1 : kMinRecordBytes;
                    std::size_t estimate = r.position() + std::min(left, kMaxReserve) * average * 9 / 8;
                    idx.Reserve(std::min(static_cast<std::size_t>(fileSize),
                                         std::max({end, estimate, idx.capacity + idx.capacity / 2})));
                }
            }
            std::size_t before = idx.size;
            readTo(end);
            r.Reset({idx.bytes.get(), idx.size});
            return idx.size > before && idx.size >= target;
        });
        pos = idx.Parse(reader, fileSize, [&](std::int32_t n) { count = n; });
    } catch (const StoreFormatError& error) {
        Clear();
        name_ = path;
        throw StoreFormatError(FailureText(kTag, "load disk", path, error.what()));
    } catch (const StoreIoError&) {
        Clear();
        name_ = path;
        throw;
    }
    index_ = std::move(fresh);
    name_ = path;
    pos_ = pos;
    len_ = index_->dataLength;  // the offsets are those Reindex would give
    return true;
}

void VDisk::LoadFromBytes(engine::ByteView bytes, const std::string& source) {
    auto fresh = std::make_unique<Index>();
    std::int64_t pos = 0;
    try {
        fresh->Reserve(bytes.size());
        if (!bytes.empty()) {
            std::memcpy(fresh->bytes.get(), bytes.data(), bytes.size());
        }
        fresh->size = bytes.size();
        BinaryReader reader({fresh->bytes.get(), fresh->size});
        pos = fresh->Parse(reader, static_cast<std::int64_t>(bytes.size()), {});
    } catch (const StoreFormatError& error) {
        Clear();
        throw StoreFormatError(FailureText(kTag, "load disk", source, error.what()));
    }
    index_ = std::move(fresh);
    name_ = source;
    pos_ = pos;
    len_ = index_->dataLength;
}

void VDisk::Reindex() {
    len_ = 0;
    for (auto& e : index_->files) {
        e.offset = pos_ + len_;
        len_ += index_->Len(e);
    }
}

void VDisk::Clear() {
    index_ = std::make_unique<Index>();
}

engine::Bytes& VDisk::Buffer() {
    std::size_t want = CopyBufferBytes();
    if (buffers_.size() != want) {
        buffers_.assign(want, 0);
    }
    return buffers_;
}

void VDisk::CopyRange(File& in, std::int64_t offset, File& out, std::int64_t len, std::string_view what) {
    std::int64_t done = 0;
    auto shortRead = [&] {
        throw StoreIoError(FailureText(kTag, "copy", in.path(),
                                       "the file ends at byte " + std::to_string(offset + done) + ", " +
                                           std::to_string(len - done) + " bytes short of " +
                                           std::string(what)));
    };
#ifdef __linux__
    bool kernel = KernelCopyEnabled();
    while (kernel && done < len) {
        off64_t from = offset + done;
        std::size_t step = static_cast<std::size_t>(std::min<std::int64_t>(len - done, 1 << 30));
        ssize_t n = ::copy_file_range(in.fd(), &from, out.fd(), nullptr, step, 0);
        if (n > 0) {
            done += n;
        } else if (n == 0) {
            shortRead();
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                   errno == EBADF || errno == ETXTBSY) {
            kernel = false;  // not supported between these files: copy through the buffer
        } else {
            throw StoreIoError(FailureText(kTag, "write", out.path(), std::system_category().message(errno)));
        }
    }
#endif
    engine::Bytes& buffer = Buffer();
    while (done < len) {
        std::size_t n = static_cast<std::size_t>(
            std::min<std::int64_t>(len - done, static_cast<std::int64_t>(buffer.size())));
        std::size_t got = in.ReadAt(buffer.data(), n, offset + done);
        if (got == 0) {
            shortRead();
        }
        out.Write(buffer.data(), got);
        done += static_cast<std::int64_t>(got);
    }
}

void VDisk::WriteStream(std::int64_t len, File& stream, File& writer) {
    engine::Bytes& buffer = Buffer();
    std::int64_t copied = 0;
    while (copied < len) {
        std::size_t n = static_cast<std::size_t>(
            std::min<std::int64_t>(len - copied, static_cast<std::int64_t>(buffer.size())));
        std::size_t got = stream.ReadSome(buffer.data(), n);
        if (got == 0) {
            throw StoreIoError(FailureText(kTag, "copy", stream.path(),
                                           "the stream ended after " + std::to_string(copied) + " of " +
                                               std::to_string(len) + " bytes"));
        }
        writer.Write(buffer.data(), got);
        copied += static_cast<std::int64_t>(got);
    }
}

void VDisk::WriteFile(const std::string& path, File& writer) {
    File in = File::OpenRead(path);
    WriteStream(in.Size(), in, writer);
}

namespace {

engine::Bytes IndexBytes(const std::vector<VFile>& records) {
    engine::Bytes header;
    BinaryWriter writer(header);
    writer.WriteInt32(static_cast<std::int32_t>(records.size()));
    for (const auto& r : records) {
        r.Serialize(writer);
    }
    return header;
}

void RequireSafe(std::string_view action, const std::string& subject, const std::string& name) {
    if (auto reason = store::UnsafeNameReason(name); !reason.empty()) {
        throw StoreFormatError(FailureText(kTag, action, subject, reason + " (refused)"));
    }
}

}  // namespace

void VDisk::Save() {
    const std::string dir = store::DirectoryOf(name_);
    std::vector<VFile> records = files();
    if (records.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("a virtual disk holds at most 2^31 - 1 entries");
    }
    for (const auto& r : records) {
        RequireSafe("save disk", name_, r.name);
    }
    engine::Bytes header = IndexBytes(records);
    store::AtomicFile out(name_);
    out.file().Write(header);
    for (const auto& r : records) {
        std::string path = store::JoinPath(dir, r.name);
        File in = File::OpenRead(path);
        if (std::int64_t size = in.Size(); size != r.len) {
            throw StoreIoError(FailureText(kTag, "save disk", name_,
                                           "'" + path + "' holds " + std::to_string(size) +
                                               " bytes but its entry says " + std::to_string(r.len)));
        }
        CopyRange(in, 0, out.file(), r.len, "'" + r.name + "'");
    }
    out.Commit();
    pos_ = static_cast<std::int64_t>(header.size());
    Reindex();
}

void VDisk::Update(const std::string& dataFile, std::vector<VFile> newFiles,
                   const std::vector<VFile>& saveFiles) {
    const std::string dir = store::DirectoryOf(dataFile);
    const std::string temp = dataFile + std::string(store::defaults::kSavingSuffix);
    // The entries to keep are located in the disk file as it is now, not through the caller's
    // records, which may describe a disk that has been replaced since it was loaded.
    VDisk old;
    if (!old.Load(dataFile)) {
        throw StoreIoError(FailureText(kTag, "merge into disk", dataFile, "the disk file does not exist"));
    }
    File oldFile = File::OpenRead(dataFile);

    struct Part {
        VFile record;
        std::string loosePath;  // empty: the bytes come from the old disk at record.offset
    };
    std::vector<Part> parts;
    std::unordered_set<std::string> taken;
    for (auto& n : newFiles) {
        RequireSafe("merge into disk", dataFile, n.name);
        std::string path = store::JoinPath(dir, n.name);
        if (path == dataFile || path == temp) {
            engine::Log::Error(FailureText(kTag, "merge", n.name,
                                           "the name is that of the disk file itself; it is left out"));
            continue;
        }
        if (!taken.insert(n.name).second) {
            engine::Log::Warning(FailureText(kTag, "merge", n.name, "it is listed twice; the first is kept"));
            continue;
        }
        std::int64_t size = store::FileSize(path);
        if (size >= 0) {
            if (size != n.len) {
                throw StoreIoError(FailureText(kTag, "merge into disk", dataFile,
                                               "'" + path + "' holds " + std::to_string(size) +
                                                   " bytes but its record says " + std::to_string(n.len)));
            }
            parts.push_back({std::move(n), std::move(path)});
        } else if (auto previous = old.GetFile(n.name)) {
            engine::Log::Warning(
                FailureText(kTag, "merge", n.name,
                            "its downloaded file is missing; the disk keeps its previous content"));
            parts.push_back({std::move(*previous), {}});
        } else {
            engine::Log::Error(FailureText(kTag, "merge", n.name,
                                           "its downloaded file is missing and the disk has no earlier copy; "
                                           "the entry is dropped"));
        }
    }
    for (const auto& s : saveFiles) {
        if (taken.count(s.name) != 0) {
            continue;
        }
        RequireSafe("merge into disk", dataFile, s.name);
        taken.insert(s.name);
        if (store::FileExists(store::JoinPath(dir, s.name))) {
            continue;  // a newer loose file of that name takes its place
        }
        auto previous = old.GetFile(s.name);
        if (!previous) {
            engine::Log::Error(
                FailureText(kTag, "merge", s.name, "the disk does not hold it; the entry is dropped"));
            continue;
        }
        parts.push_back({std::move(*previous), {}});
    }
    if (parts.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("a virtual disk holds at most 2^31 - 1 entries");
    }

    std::vector<VFile> records;
    records.reserve(parts.size());
    for (const auto& p : parts) {
        records.push_back(p.record);
    }
    store::AtomicFile out(dataFile);
    engine::Bytes header = IndexBytes(records);
    out.file().Write(header);
    // Writing to storage starts behind the copy, so the final flush does not wait for all of it.
    std::int64_t written = static_cast<std::int64_t>(header.size());
    std::int64_t flushed = 0;
    for (const auto& p : parts) {
        std::string what = "'" + p.record.name + "'";
        if (p.loosePath.empty()) {
            CopyRange(oldFile, p.record.offset, out.file(), p.record.len, what);
        } else {
            File in = File::OpenRead(p.loosePath);
            CopyRange(in, 0, out.file(), p.record.len, what);
        }
        written += p.record.len;
        if (written - flushed >= kWritebackStep) {
            out.file().StartWriteback(flushed, written - flushed);
            flushed = written;
        }
    }
    oldFile.Close();
    out.Commit();
    for (const auto& p : parts) {
        if (!p.loosePath.empty()) {
            store::RemoveQuietly(p.loosePath);
        }
    }
}

}  // namespace moonport
