/*
 * Indexes the assets of all added manifests by a case-insensitive path hash and answers which
 * bundle holds a path. Adding a manifest stores it, grows the table for all its assets, then
 * probes for each path and either replaces the entry found or appends one. Lookup splits the path
 * at its last slash, hashes both halves the same way and runs the same probe. Slots refer to
 * entries, and entries to manifests, by position, so the three vectors must change together;
 * single entries are never removed, which lets a probe stop at the first empty slot.
 */
#include "assets/AssetIndex.h"

#include <bit>
#include <cstring>
#include <utility>

namespace moonport {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;

// ASCII upper-case letters of eight bytes at once made lower case; other bytes stay.
std::uint64_t LowerWord(std::uint64_t x) {
    // Without their high bits the bytes cannot carry into their neighbours in the sums below: the
    // largest is 0x7f + 0x3f = 0xbe.
    const std::uint64_t heptets = x & (0x7f * kOnes);
    const std::uint64_t aboveZ = heptets + (0x7f - 'Z') * kOnes;  // high bit: byte > 'Z'
    const std::uint64_t fromA = heptets + (0x80 - 'A') * kOnes;   // high bit: byte >= 'A'
    // A byte with its own high bit set is dropped here. Otherwise 0xc1, whose low seven bits equal
    // 'A', would be changed and UTF-8 text damaged.
    const std::uint64_t upper = fromA & ~aboveZ & ~x & (0x80 * kOnes);
    // The mark 0x80 moved down two places is 0x20, the ASCII case bit: 'A' (0x41) becomes 'a'
    // (0x61).
    return x | (upper >> 2);
}

// Spreads every input bit over the whole word, as the low bits choose the slot and the high 32
// bits serve as its tag.
std::uint64_t Mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// A hash of the text as if it were lower case.
std::uint64_t HashLower(std::string_view text) {
    // The length goes into the seed because the last word is padded with zeros; a text and the
    // same text followed by a zero byte would otherwise hash alike.
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ text.size();
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        h = std::rotl((h ^ LowerWord(word)) * 0x9e3779b97f4a7c15ull, 29);
    }
    // The remaining 1 to 7 bytes: a text of 11 bytes takes one full word above and 3 bytes here.
    if (i < text.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, text.size() - i);
        h = std::rotl((h ^ LowerWord(word)) * 0x9e3779b97f4a7c15ull, 29);
    }
    return h;
}

// The factor makes the order count, so directory "a" with name "b" differs from "b" with "a".
// Combining two hashes lets Add hash each directory just once.
std::uint64_t PathHash(std::uint64_t dirHash, std::uint64_t nameHash) {
    return Mix(dirHash * 31 + nameHash);
}

// Must fold exactly the letters that LowerWord folds, or paths that compare equal would hash to
// different slots.
char LowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsLower(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerChar(a[i]) != LowerChar(b[i])) {
            return false;
        }
    }
    return true;
}

std::string LowerText(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = LowerChar(c);
    }
    return out;
}

}  // namespace

void AssetIndex::Add(Manifest manifest,
                     const std::function<void(const std::string& dir, const AssetRef&)>& skipped) {
    const auto m = static_cast<std::uint32_t>(manifests_.size());
    // Stored first, because the entries made below refer to it by position and Probe reads names
    // through them.
    manifests_.push_back(std::move(manifest));
    const Manifest& added = manifests_.back();
    std::vector<std::uint64_t> dirHashes;
    dirHashes.reserve(added.dirs.size());
    for (const std::string& dir : added.dirs) {
        dirHashes.push_back(HashLower(dir));
    }
    // Sized for every asset, even those later skipped or replaced, so the table cannot grow inside
    // the loop and the mask stays valid.
    Reserve(entries_.size() + added.assets.size());
    // The hashes first, so that each slot can be fetched into the cache a few assets ahead.
    std::vector<std::uint64_t> hashes;
    hashes.reserve(added.assets.size());
    for (const AssetRef& asset : added.assets) {
        hashes.push_back(PathHash(dirHashes[static_cast<std::size_t>(asset.dir)], HashLower(asset.name)));
    }
    constexpr std::size_t kAhead = 16;
    const std::size_t mask = slots_.size() - 1;
    const auto bundleCount = static_cast<std::int64_t>(added.bundles.size());
    for (std::size_t i = 0; i < added.assets.size(); ++i) {
        if (i + kAhead < hashes.size()) {
            __builtin_prefetch(&slots_[static_cast<std::size_t>(hashes[i + kAhead]) & mask]);
        }
        const AssetRef& asset = added.assets[i];
        const std::string& dir = added.dirs[static_cast<std::size_t>(asset.dir)];
        if (asset.bundle < 0 || asset.bundle >= bundleCount) {
            if (skipped) {
                skipped(dir, asset);
            }
            continue;
        }
        const std::uint64_t hash = hashes[i];
        Slot& slot = slots_[Probe(hash, dir, asset.name)];
        const Entry entry{hash, m, static_cast<std::uint32_t>(i)};
        if (slot.entry != 0) {
            // The path and hash are equal, so the slot's tag still fits. This also makes the later
            // of two equal paths within one manifest win.
            entries_[slot.entry - 1] = entry;  // a later manifest's entry replaces the earlier one
        } else {
            entries_.push_back(entry);
            // The size after the push is the position plus one, which keeps 0 free to mean an
            // empty slot.
            slot = {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(entries_.size())};
        }
    }
}

void AssetIndex::Clear() {
    manifests_.clear();
    entries_.clear();
    slots_.clear();
}

const std::string* AssetIndex::FindBundle(std::string_view path) const {
    const std::size_t slash = path.rfind('/');
    // Before the first Add and after Clear there are no slots, and the mask in Probe would be
    // useless.
    if (slash == std::string_view::npos || slots_.empty()) {
        return nullptr;
    }
    // For "ui/icons/a.png" the directory is "ui/icons" and the name "a.png"; a manifest must split
    // its paths the same way to be found.
    const std::string_view dir = path.substr(0, slash);
    const std::string_view name = path.substr(slash + 1);
    const Slot& slot = slots_[Probe(PathHash(HashLower(dir), HashLower(name)), dir, name)];
    if (slot.entry == 0) {
        return nullptr;
    }
    const Entry& e = entries_[slot.entry - 1];
    return &manifests_[e.manifest].bundles[static_cast<std::size_t>(AssetOf(e).bundle)].name;
}

void AssetIndex::ForEach(
    const std::function<void(const std::string& path, const std::string& bundle)>& fn) const {
    std::string path;
    for (const Entry& e : entries_) {
        const AssetRef& asset = AssetOf(e);
        path = LowerText(DirOf(e));
        path.append(1, '/').append(LowerText(asset.name));
        // The path string is reused for the next entry, so a callback that wants to keep it must
        // copy it.
        fn(path, manifests_[e.manifest].bundles[static_cast<std::size_t>(asset.bundle)].name);
    }
}

std::size_t AssetIndex::Probe(std::uint64_t hash, std::string_view dir, std::string_view name) const {
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    // Ends because at least half of the slots are empty. The tag spares a visit to the entry for
    // most mismatches, and the full text comparison settles equal hashes.
    for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.entry == 0) {
            return i;
        }
        if (slot.tag == tag) {
            const Entry& e = entries_[slot.entry - 1];
            if (e.hash == hash && EqualsLower(AssetOf(e).name, name) && EqualsLower(DirOf(e), dir)) {
                return i;
            }
        }
    }
}

void AssetIndex::Reserve(std::size_t entries) {
    // Doubling keeps the size a power of two, which the masks rely on: 8 entries fit in 16 slots,
    // 9 need 32, and 100 need 256.
    std::size_t wanted = 16;
    while (wanted < 2 * entries) {
        wanted *= 2;
    }
    if (wanted <= slots_.size()) {
        return;
    }
    slots_.assign(wanted, Slot{0, 0});
    const std::size_t mask = wanted - 1;
    // The entries already have distinct paths, so each takes the first free slot without any
    // comparison.
    for (std::size_t n = 0; n < entries_.size(); ++n) {
        std::size_t i = static_cast<std::size_t>(entries_[n].hash) & mask;
        while (slots_[i].entry != 0) {
            i = (i + 1) & mask;
        }
        slots_[i] = {static_cast<std::uint32_t>(entries_[n].hash >> 32), static_cast<std::uint32_t>(n + 1)};
    }
}

}  // namespace moonport
