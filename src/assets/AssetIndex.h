// Where each asset lives: the decoded manifests are kept as they are, and a flat open-addressing
// table leads from the hash of an asset's lower-case path ("<dir>/<name>") to its position in
// them, so the bundle is found without a string per entry. A later manifest's entry for the same
// path replaces the earlier one. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/Manifest.h"

namespace moonport {

class AssetIndex {
  public:
    // Takes a validated manifest. Assets whose bundle position is out of range are left out and
    // passed to `skipped`.
    void Add(Manifest manifest, const std::function<void(const std::string& dir, const AssetRef&)>& skipped);
    void Clear();
    // Asset paths known.
    std::size_t size() const { return entries_.size(); }
    // The bundle holding the asset at `path` (compared without regard to ASCII case), or null.
    const std::string* FindBundle(std::string_view path) const;
    bool Contains(std::string_view path) const { return FindBundle(path) != nullptr; }
    // Every known asset as (lower-case path, bundle name), in no particular order.
    void ForEach(const std::function<void(const std::string& path, const std::string& bundle)>& fn) const;

  private:
    struct Entry {
        std::uint64_t hash;
        std::uint32_t manifest;
        std::uint32_t asset;
    };
    // An empty slot has entry 0; otherwise entry - 1 is the position in entries_.
    struct Slot {
        std::uint32_t tag;
        std::uint32_t entry;
    };
    // The slot of the entry for this path, or of the empty slot where it would go.
    std::size_t Probe(std::uint64_t hash, std::string_view dir, std::string_view name) const;
    void Reserve(std::size_t entries);
    const AssetRef& AssetOf(const Entry& e) const { return manifests_[e.manifest].assets[e.asset]; }
    const std::string& DirOf(const Entry& e) const {
        return manifests_[e.manifest].dirs[static_cast<std::size_t>(AssetOf(e).dir)];
    }

    std::vector<Manifest> manifests_;
    std::vector<Entry> entries_;
    std::vector<Slot> slots_;  // a power of two, at most half full
};

}  // namespace moonport
