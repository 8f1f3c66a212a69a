// The virtual disk "res": one file holding an index of file records followed by the files'
// bytes back to back, so a bundle is read in place at its offset instead of from a loose file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Bytes.h"
#include "updatestore/VFile.h"

namespace moonport {

namespace store {
class File;
}

// The index is kept as the stored records themselves plus a small entry per record, and the
// lookup table by name is built on the first lookup, so that loading an index of a hundred
// thousand entries costs little more than reading it. An entry's `id` is its position.
// Used from the main thread only.
class VDisk {
  public:
    VDisk();
    ~VDisk();
    VDisk(VDisk&&) noexcept;
    VDisk& operator=(VDisk&&) noexcept;
    VDisk(const VDisk&) = delete;
    VDisk& operator=(const VDisk&) = delete;

    // The index in file order, as records (made on each call).
    std::vector<VFile> files() const;
    std::size_t count() const;
    VFile FileAt(std::size_t index) const;

    const std::string& name() const { return name_; }
    void SetName(std::string path) { name_ = std::move(path); }
    // Where the data area starts, and its total length.
    std::int64_t pos() const { return pos_; }
    std::int64_t length() const { return len_; }

    bool Exists() const;

    // Appends the record; its offset is kept until Reindex, its id becomes its position.
    void AddFile(const VFile& file);
    // The update type comes from Versions::updateTypeList, which must name `path`.
    void AddFile(const std::string& path, std::int64_t len, const std::string& hash);
    // By name; a later entry of the same name hides an earlier one. The hash is not compared.
    std::optional<VFile> GetFile(std::string_view path) const;
    std::optional<VFile> GetFile(std::string_view path, std::string_view hash) const;
    // Whether the entry named `path` (the visible one) has this length and hash; makes no copy.
    bool Holds(std::string_view path, std::int64_t len, std::string_view hash) const;
    // The bytes of an entry, read from the disk file.
    engine::Bytes ReadBytes(const VFile& entry) const;

    // Reads the index of the disk file at `path`; false (nothing changed) when there is none.
    // A truncated or malformed index raises StoreFormatError naming the file, and leaves the
    // index empty.
    bool Load(const std::string& path);
    // The same from bytes held in memory; `source` names them in errors.
    void LoadFromBytes(engine::ByteView bytes, const std::string& source);
    void Reindex();
    // Empties the index; the name and the data area's bounds stay until the next Load/Reindex.
    void Clear();
    // Writes the disk file `name()` from the loose files beside it, in index order.
    void Save();
    // Rewrites the disk file `dataFile` to hold newFiles (their loose files beside the disk),
    // then the entries of saveFiles that are not replaced. The old disk is replaced only once
    // the new one is complete and on storage; the in-memory index is not changed.
    void Update(const std::string& dataFile, std::vector<VFile> newFiles,
                const std::vector<VFile>& saveFiles);
    // Appends the whole file at `path` to `writer`.
    void WriteFile(const std::string& path, store::File& writer);
    // Copies `len` bytes from the stream's position to `writer`; raises when the stream ends early.
    void WriteStream(std::int64_t len, store::File& stream, store::File& writer);

  private:
    struct Index;

    void CopyRange(store::File& in, std::int64_t offset, store::File& out, std::int64_t len,
                   std::string_view what);
    engine::Bytes& Buffer();

    engine::Bytes buffers_;
    std::unique_ptr<Index> index_;  // `_data` by name and `_files` in order
    std::string name_;
    std::int64_t pos_ = 0;
    std::int64_t len_ = 0;
};

}  // namespace moonport
