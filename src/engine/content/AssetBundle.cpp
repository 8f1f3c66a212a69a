/*
 * Loads asset bundles from a file or from memory and turns their entries into live assets.
 * Synchronous and frame-by-frame loads share one path: a request reserves a key, its Step opens
 * the bundle and reads the table, checks the CRC over one or more steps if asked, then publishes
 * the bundle in a process-wide registry. Assets are then looked up through lower-cased name
 * indices, decoded on demand and remembered by weak reference, so the bundle does not keep them
 * alive. Unload reverses this in a fixed order and gives the key back, after which the same bundle
 * can be loaded again.
 */
#include "engine/content/AssetBundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <system_error>

#include "engine/content/ContentDefaults.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"

namespace engine {
namespace {

// A key enters when a request is made and a bundle enters only when its load succeeds, so a key
// can be present without its bundle while a load is still running.
struct BundleRegistry {
    std::vector<std::shared_ptr<AssetBundle>> loaded;  // in load order
    std::set<std::string> keys;                        // files of loaded and loading bundles
};

// The function-local static is built on first use, so it is ready even when another static
// initializer loads a bundle.
BundleRegistry& Registry() {
    static BundleRegistry registry;
    return registry;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    // Only ASCII letters change ('A' 65 becomes 'a' 97); the bytes of UTF-8 names pass through
    // untouched and the result does not depend on the locale.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

std::string_view FileNamePart(std::string_view name) {
    // Both separators count, so "ui\icons/play.png" gives "play.png". The result is a view into
    // the argument and must not outlive it.
    auto slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string_view StemPart(std::string_view name) {
    std::string_view file = FileNamePart(name);
    auto dot = file.find_last_of('.');
    // Only the last extension goes: "hero.idle.png" gives "hero.idle". A leading dot does not
    // start an extension, so ".config" stays whole instead of becoming empty.
    return dot == std::string_view::npos || dot == 0 ? file : file.substr(0, dot);
}

bool IsScene(const BundleEntry& e) {
    return e.type == SceneAsset::kTypeName;
}

// Whether an entry answers a load that asks for `type`: scenes only when asked for by name.
bool Answers(const BundleEntry& e, AssetTypeName type) {
    if (IsScene(e)) {
        return type == SceneAsset::kTypeName;
    }
    return AssetTypes::Serves(e.type, type);
}

// A reason to end a log line with: nested messages bring their own final stop.
std::string Reason(std::string_view text) {
    while (!text.empty() && text.back() == '.') {
        text.remove_suffix(1);
    }
    return std::string(text);
}

void LogLoadFailure(const std::string& label, std::string_view reason) {
    Log::Error("[Engine] Failed to load bundle '" + label + "': " + Reason(reason) + ".");
}

void LogAssetFailure(std::string_view asset, const std::string& bundle, std::string_view reason) {
    Log::Error("[Engine] Failed to load asset '" + std::string(asset) + "' from bundle '" + bundle +
               "': " + Reason(reason) + ".");
}

std::string MemoryLabel(std::size_t size) {
    return "memory (" + std::to_string(size) + " bytes)";
}

}  // namespace

// --- Create requests -----------------------------------------------------------------------------

std::shared_ptr<AssetBundle> AssetBundleCreateRequest::assetBundle() const {
    // Waiting runs the remaining steps at once, which changes the request; hence the const_cast in
    // a getter that is const to its callers.
    if (!isDone()) {
        const_cast<AssetBundleCreateRequest*>(this)->WaitForCompletion();
    }
    return result_;
}

void AssetBundleCreateRequest::Fail(const std::string& reason) {
    LogLoadFailure(label_, reason);
    // Only the request that reserved the key may release it. A duplicate request fails with
    // reserved_ false; releasing here regardless would free the key of the bundle that is already
    // loaded.
    if (reserved_) {
        AssetBundle::Release(key_);
        reserved_ = false;
    }
    opened_.reset();
    // Finish comes last because it runs the completion callback, which may start the same load
    // again and needs the key to be free by then.
    Finish(reason);
}

void AssetBundleCreateRequest::Complete() {
    // From here the key belongs to the bundle, and Unload releases it. The result is set and
    // published before Finish, so a completion callback already sees the bundle.
    reserved_ = false;
    result_ = std::move(opened_);
    AssetBundle::Publish(result_, key_);
    Finish();
}

// Gives back the key and the half-opened bundle but does not call Finish, so no completion
// callback runs for an aborted load.
void AssetBundleCreateRequest::OnAbort() {
    if (reserved_) {
        AssetBundle::Release(key_);
        reserved_ = false;
    }
    opened_.reset();
}

void AssetBundleCreateRequest::Step() {
    if (!opened_) {
        // The reservation was tried when the request was made; its failure is reported here so
        // that synchronous and asynchronous loads fail the same way.
        if (!reserved_) {
            Fail("another bundle with the same files is already loaded");
            return;
        }
        try {
            // Opening happens in the first step only, since opened_ stays set afterwards. The
            // memory bytes are moved out of the request, so this cannot be repeated.
            opened_ = fromMemory_ ? AssetBundle::OpenMemory(std::move(memory_))
                                  : AssetBundle::OpenFile(path_, offset_);
        } catch (const std::exception& e) {
            Fail(e.what());
            return;
        }
        if (crc_ == 0) {
            Complete();
            return;
        }
    }
    // The CRC check reads the bundle in slices, one per frame.
    auto budget = static_cast<std::uint64_t>(
        std::max<long long>(1, BuildSettings::GetInt(content_defaults::kCrcBytesPerFrameSetting,
                                                     content_defaults::kCrcBytesPerFrame)));
    // The last slice is cut to what is left: an extent of 10 MB with a budget of 4 MB takes slices
    // of 4, 4 and 2 MB, and progress shows 0.4 and 0.8 in between.
    std::uint64_t slice = std::min<std::uint64_t>(budget, opened_->extent_ - crcDone_);
    try {
        // The buffer holds at most 1 MiB however large the budget is. A slice of 1,500,000 bytes
        // is read as 1,048,576 and then 451,424.
        Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(slice, 1 << 20)));
        std::uint64_t end = crcDone_ + slice;
        while (crcDone_ < end) {
            auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - crcDone_));
            opened_->ReadAt(crcDone_, buffer.data(), n);
            // The previous value is passed back in, so the pieces give the same CRC as one pass
            // over the whole extent, and crcValue_ carries it from step to step.
            crcValue_ = BundleFormat::Crc32(ByteView(buffer.data(), n), crcValue_);
            crcDone_ += n;
        }
    } catch (const std::exception& e) {
        Fail(e.what());
        return;
    }
    // Returning without Finish leaves the operation running; the next step continues at crcDone_.
    if (crcDone_ < opened_->extent_) {
        SetProgress(
            static_cast<float>(static_cast<double>(crcDone_) / static_cast<double>(opened_->extent_)));
        return;
    }
    if (crcValue_ != crc_) {
        char text[64];
        std::snprintf(text, sizeof text, "CRC mismatch (expected %08x, the data gives %08x)", crc_,
                      crcValue_);
        Fail(text);
        return;
    }
    Complete();
}

// --- Asset requests ------------------------------------------------------------------------------

std::shared_ptr<Asset> AssetBundleRequest::asset() const {
    if (!isDone()) {
        const_cast<AssetBundleRequest*>(this)->WaitForCompletion();
    }
    return result_;
}

void AssetBundleRequest::Step() {
    // The lock keeps the bundle alive for the whole step, while the weak reference lets it go away
    // between the request and this point.
    auto bundle = bundle_.lock();
    if (!bundle || bundle->unloaded()) {
        std::string reason = "the bundle has been unloaded";
        Log::Error("[Engine] Failed to load asset '" + name_ + "': " + reason + ".");
        Finish(reason);
        return;
    }
    // The whole load happens in one step. LoadAsset catches decoding errors and answers nullptr,
    // so a missing entry and a failed decode both end here with a null result.
    result_ = bundle->LoadAsset(name_, type_);
    Finish(result_ ? std::string() : "no asset '" + name_ + "' of type '" + type_ + "' in the bundle");
}

// --- Bundles -------------------------------------------------------------------------------------

AssetBundle::~AssetBundle() = default;

std::string AssetBundle::FileKey(const std::filesystem::path& path, std::uint64_t offset) {
    std::error_code ec;
    // Links and dot parts are resolved, so "a/../b.bundle" and "b.bundle" normally give one key.
    // The path need not exist: a missing file still gets a key and fails later, when it is opened.
    std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec) {
        full = std::filesystem::absolute(path, ec).lexically_normal();
    }
    // The offset is part of the key, so several bundles in one file can be loaded side by side,
    // but not the same one twice.
    return "file:" + full.string() + "@" + std::to_string(offset);
}

// The key comes from the content and its size, so a second copy of the same bytes in another
// buffer counts as the same bundle.
std::string AssetBundle::MemoryKey(ByteView data) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (std::uint8_t b : data) {
        h = (h ^ b) * 1099511628211ull;
    }
    return "memory:" + std::to_string(h) + ":" + std::to_string(data.size());
}

bool AssetBundle::Reserve(const std::string& key) {
    // The insertion is both the test and the claim: it answers false when the key is already held.
    return Registry().keys.insert(key).second;
}

void AssetBundle::Release(const std::string& key) {
    Registry().keys.erase(key);
}

void AssetBundle::Publish(const std::shared_ptr<AssetBundle>& bundle, std::string key) {
    bundle->key_ = std::move(key);
    Registry().loaded.push_back(bundle);
}

// Owns one descriptor and closes it when the last bundle sharing it lets go.
struct AssetBundle::OpenedFile {
    int fd = -1;
    std::uint64_t size = 0;
    std::pair<std::uint64_t, std::uint64_t> id;  // device, inode

    ~OpenedFile() {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // Reads exactly n bytes at an absolute file position or throws. pread leaves the descriptor's
    // own position alone, so bundles sharing it do not disturb each other.
    void ReadAt(std::uint64_t position, void* out, std::size_t n) const {
        auto* p = static_cast<char*>(out);
        while (n > 0) {
            ssize_t got = ::pread(fd, p, n, static_cast<off_t>(position));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                throw std::runtime_error("the file is truncated (a read at " + std::to_string(position) +
                                         " found no data)");
            }
            // A read may return fewer bytes than asked, so the loop moves on by what arrived and
            // asks for the rest.
            p += got;
            n -= static_cast<std::size_t>(got);
            position += static_cast<std::uint64_t>(got);
        }
    }

    // One descriptor per file, however many bundles live in it.
    static std::shared_ptr<OpenedFile> Open(const std::filesystem::path& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error(errno == ENOENT ? std::string("the file does not exist")
                                                     : std::string("cannot open the file (") +
                                                           std::strerror(errno) + ")");
        }
        struct stat st {};
        // Directories, pipes and devices are refused, because the size and the positioned reads
        // need a regular file.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            throw std::runtime_error("it is not a regular file");
        }
        // Device and inode identify the file itself, so different paths to it share a descriptor,
        // while a file put in its place under the same path gets a new one.
        std::pair<std::uint64_t, std::uint64_t> id{static_cast<std::uint64_t>(st.st_dev),
                                                   static_cast<std::uint64_t>(st.st_ino)};
        // The references are weak, so this table does not keep files open.
        static std::map<std::pair<std::uint64_t, std::uint64_t>, std::weak_ptr<OpenedFile>> open;
        static std::size_t sweepAt = 64;
        // Sweep closed files only when the table has doubled: sweeping on every open would make
        // opening N bundles cost N squared.
        if (open.size() >= sweepAt) {
            std::erase_if(open, [](auto& kv) { return kv.second.expired(); });
            // With 40 files still open after a sweep the next one comes at 80 entries; with 10 it
            // comes at 64.
            sweepAt = std::max<std::size_t>(64, open.size() * 2);
        }
        if (auto it = open.find(id); it != open.end()) {
            if (auto existing = it->second.lock()) {
                ::close(fd);
                // The descriptor just opened is surplus and closed, but its fresh size is kept,
                // since the file may have grown since it was first opened.
                existing->size = static_cast<std::uint64_t>(st.st_size);
                return existing;
            }
        }
        auto file = std::make_shared<OpenedFile>();
        file->fd = fd;
        file->size = static_cast<std::uint64_t>(st.st_size);
        file->id = id;
        open[id] = file;
        return file;
    }
};

std::shared_ptr<AssetBundle> AssetBundle::OpenFile(const std::filesystem::path& path, std::uint64_t offset) {
    auto file = OpenedFile::Open(path);
    auto bundle = std::make_shared<AssetBundle>(Tag{});
    bundle->path_ = path;
    bundle->offset_ = offset;
    bundle->name_ = path.filename().string();
    std::uint64_t size = file->size;
    // This must come before the subtraction below, which would wrap around to a huge size for an
    // offset past the end.
    if (offset > size) {
        throw std::runtime_error("the offset " + std::to_string(offset) +
                                 " lies beyond the end of the file (" + std::to_string(size) + " bytes)");
    }
    // ReadTable works with positions counted from the start of the bundle and the reader adds the
    // offset: position 16 in a bundle at 4096 reads the file at 4112.
    bundle->entries_ = BundleFormat::ReadTable(
        [&file, offset](std::uint64_t pos, void* out, std::size_t n) { file->ReadAt(offset + pos, out, n); },
        size - offset);
    bundle->file_ = std::move(file);
    bundle->BuildIndex();
    return bundle;
}

std::shared_ptr<AssetBundle> AssetBundle::OpenMemory(Bytes data) {
    auto bundle = std::make_shared<AssetBundle>(Tag{});
    bundle->inMemory_ = true;
    bundle->name_ = "memory";
    // The bytes move into the bundle before the table is read, so the reader works on the buffer
    // that later entry reads use.
    bundle->memory_ = std::move(data);
    const Bytes& bytes = bundle->memory_;
    bundle->entries_ = BundleFormat::ReadTable(
        [&bytes](std::uint64_t pos, void* out, std::size_t n) {
            std::memcpy(out, bytes.data() + pos, n);  // ReadTable checks bounds before reading
        },
        bytes.size());
    bundle->BuildIndex();
    return bundle;
}

// Fills the three name indices and the extent; it needs entries_ to be complete. Indices are
// appended in table order, so among entries with the same key the earlier one is tried first.
void AssetBundle::BuildIndex() {
    std::uint64_t tableEnd = BundleFormat::kHeaderSize;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const BundleEntry& e = entries_[i];
        // Adds up where the table ends: an entry adds 20 bytes plus its two strings, so a name of
        // 10 and a type of 9 characters add 39.
        tableEnd += 20 + e.name.size() + e.type.size();
        byName_[Lower(e.name)].push_back(i);
        byFileName_[Lower(FileNamePart(e.name))].push_back(i);
        byStem_[Lower(StemPart(e.name))].push_back(i);
    }
    // The extent bounds both ReadAt and the CRC check, so in a file with several bundles the check
    // does not run into the next one.
    extent_ = BundleFormat::Extent(entries_, tableEnd);
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::MakeFileRequest(const std::filesystem::path& path,
                                                                       std::uint32_t crc,
                                                                       std::uint64_t offset) {
    auto request = std::make_shared<AssetBundleCreateRequest>(AssetBundleCreateRequest::Tag{});
    request->label_ = path.string();
    request->path_ = path;
    request->offset_ = offset;
    request->crc_ = crc;
    request->key_ = FileKey(path, offset);
    // The key is claimed now, not in the first step, so a second request for the same bundle fails
    // even while the first is still loading.
    request->reserved_ = Reserve(request->key_);
    return request;
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::MakeMemoryRequest(Bytes data, std::uint32_t crc) {
    auto request = std::make_shared<AssetBundleCreateRequest>(AssetBundleCreateRequest::Tag{});
    request->label_ = MemoryLabel(data.size());
    request->fromMemory_ = true;
    request->crc_ = crc;
    // The label and the key need the bytes, so both are made before the data is moved away.
    request->key_ = MemoryKey(data);
    request->memory_ = std::move(data);
    request->reserved_ = Reserve(request->key_);
    return request;
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromFile(const std::filesystem::path& path, std::uint32_t crc,
                                                       std::uint64_t offset) {
    auto request = MakeFileRequest(path, crc, offset);
    // The request is not queued; waiting runs its steps here until it is done. A failure has been
    // logged by then and leaves the result null.
    request->WaitForCompletion();
    return request->result_;
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromMemory(Bytes data, std::uint32_t crc) {
    auto request = MakeMemoryRequest(std::move(data), crc);
    request->WaitForCompletion();
    return request->result_;
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::LoadFromFileAsync(const std::filesystem::path& path,
                                                                         std::uint32_t crc,
                                                                         std::uint64_t offset) {
    auto request = MakeFileRequest(path, crc, offset);
    // Hands the request to the queue, which first steps it in a later frame than this one.
    AssetBundleCreateRequest::Launch(request);
    return request;
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::LoadFromMemoryAsync(Bytes data, std::uint32_t crc) {
    auto request = MakeMemoryRequest(std::move(data), crc);
    AssetBundleCreateRequest::Launch(request);
    return request;
}

std::vector<std::shared_ptr<AssetBundle>> AssetBundle::GetAllLoadedAssetBundles() {
    return Registry().loaded;
}

void AssetBundle::UnloadAllAssetBundles(bool unloadAllObjects) {
    // Works on a copy, because Unload erases the bundle from the registry's own list.
    auto bundles = Registry().loaded;
    for (auto& b : bundles) {
        b->Unload(unloadAllObjects);
    }
}

void AssetBundle::ReadAt(std::uint64_t position, void* out, std::size_t size) const {
    if (unloaded_) {
        throw std::runtime_error("the bundle has been unloaded");
    }
    // Compares with the remaining room instead of adding, since position plus size could overflow.
    // With an extent of 100, a read of 20 at 90 fails because only 10 are left.
    if (position > extent_ || size > extent_ - position) {
        throw std::runtime_error("a read of " + std::to_string(size) + " bytes at " +
                                 std::to_string(position) + " lies outside the bundle");
    }
    if (inMemory_) {
        std::memcpy(out, memory_.data() + position, size);
        return;
    }
    if (!file_) {
        throw std::runtime_error("the bundle has been unloaded");
    }
    file_->ReadAt(offset_ + position, out, size);
}

Bytes AssetBundle::ReadEntry(const BundleEntry& entry) const {
    if (unloaded_) {
        throw std::runtime_error("the bundle has been unloaded");
    }
    Bytes data(static_cast<std::size_t>(entry.length));
    // An empty entry gives empty bytes without any read.
    if (!data.empty()) {
        ReadAt(entry.offset, data.data(), data.size());
    }
    return data;
}

// Tries the indices from strictest to loosest and returns a pointer into entries_. An entry that
// matches by name but not by type is passed over, so a looser match of the right type can still
// win.
const BundleEntry* AssetBundle::Find(std::string_view name, AssetTypeName type) const {
    auto firstAnswering = [&](const std::unordered_map<std::string, std::vector<std::size_t>>& index,
                              const std::string& key, bool exactName) -> const BundleEntry* {
        auto it = index.find(key);
        if (it == index.end()) {
            return nullptr;
        }
        for (std::size_t i : it->second) {
            const BundleEntry& e = entries_[i];
            if ((!exactName || e.name == name) && Answers(e, type)) {
                return &e;
            }
        }
        return nullptr;
    };
    std::string lower = Lower(name);
    // Names differing only in case share one lower-cased key, so the exact spelling is tried
    // first; otherwise "a.png" could get the entry "A.png".
    if (auto* e = firstAnswering(byName_, lower, true)) {
        return e;
    }
    if (auto* e = firstAnswering(byName_, lower, false)) {
        return e;
    }
    std::string lowerFile = Lower(FileNamePart(name));
    if (auto* e = firstAnswering(byFileName_, lowerFile, false)) {
        return e;
    }
    // For an entry "Art/Hero.png", "hero" is found here by its stem, but "hero.jpg" is not: an
    // extension that was given has to match.
    if (lowerFile.find('.') == std::string::npos) {
        return firstAnswering(byStem_, lowerFile, false);
    }
    return nullptr;
}

bool AssetBundle::Contains(std::string_view name) const {
    return !unloaded_ && Find(name, "") != nullptr;
}

std::shared_ptr<Asset> AssetBundle::Cached(std::size_t index, const std::string& type) const {
    auto it = cache_.find({index, type});
    if (it == cache_.end()) {
        return nullptr;
    }
    auto asset = it->second.lock();
    // A destroyed asset may still be referenced somewhere, but it counts as missing, so the next
    // load makes a new object.
    return asset && !asset->destroyed() ? asset : nullptr;
}

std::shared_ptr<Asset> AssetBundle::Remember(std::size_t index, const std::string& type,
                                             const std::shared_ptr<Asset>& asset) {
    cache_[{index, type}] = asset;
    // Expired references are dropped only when the list reaches its limit: if 50 of 64 are alive,
    // the next sweep waits until 100, which keeps the cost per load small.
    if (loaded_.size() >= pruneLoadedAt_) {
        std::erase_if(loaded_, [](auto& w) { return w.expired(); });
        pruneLoadedAt_ = std::max<std::size_t>(64, 2 * loaded_.size());
    }
    loaded_.push_back(asset);
    Resources::Track(asset);
    return asset;
}

// Makes or reuses the asset for one entry. A sprite asked from a picture, or a picture from a
// sprite, is built on the entry's own asset, loaded first by a nested call, and is cached
// separately under the type served.
std::shared_ptr<Asset> AssetBundle::LoadEntry(std::size_t index, AssetTypeName type) {
    const BundleEntry& e = entries_[index];
    const bool spriteFromPicture = e.type == Texture2D::kTypeName && type == Sprite::kTypeName;
    const bool pictureFromSprite = e.type == Sprite::kTypeName && type == Texture2D::kTypeName;
    if (spriteFromPicture || pictureFromSprite) {
        std::string served(type);
        if (auto hit = Cached(index, served)) {
            return hit;
        }
        if (spriteFromPicture) {
            auto texture = AssetCast<Texture2D>(LoadEntry(index, Texture2D::kTypeName));
            if (!texture) {
                throw std::runtime_error("the picture did not decode to a texture");
            }
            return Remember(index, served, Sprite::Create(texture, texture->name()));
        }
        auto sprite = AssetCast<Sprite>(LoadEntry(index, Sprite::kTypeName));
        if (!sprite || !sprite->texture()) {
            throw std::runtime_error("the sprite has no texture");
        }
        return Remember(index, served, sprite->texture());
    }
    // The key is the entry's own type, not the one asked for, so a load without a type and one
    // with the exact type share an object.
    if (auto hit = Cached(index, e.type)) {
        return hit;
    }
    // An entry is cached only after it has decoded, so the cache cannot stop a cycle. If A needs B
    // and B needs A, the second visit to A finds it in decoding_ and throws instead of recursing
    // forever.
    if (std::find(decoding_.begin(), decoding_.end(), index) != decoding_.end()) {
        throw std::runtime_error("entry '" + e.name + "' refers to itself");
    }
    Bytes data = ReadEntry(e);
    AssetTypes::Source source;
    source.name = e.name;
    source.data = data;
    // Siblings go through the throwing path, so a failure inside one can reach the outer load,
    // which logs it, rather than being logged here and turned into null.
    source.loadSibling = [this](std::string_view name, AssetTypeName wanted) {
        return LoadOrThrow(name, wanted);
    };
    decoding_.push_back(index);
    std::shared_ptr<Asset> asset;
    try {
        asset = AssetTypes::Decode(e.type, source);
    } catch (...) {
        // The index must leave the stack on failure too, or later loads of this entry would be
        // refused as referring to itself.
        decoding_.pop_back();
        throw;
    }
    decoding_.pop_back();
    return Remember(index, e.type, asset);
}

std::shared_ptr<Asset> AssetBundle::LoadOrThrow(std::string_view name, AssetTypeName type) {
    if (unloaded_) {
        throw std::runtime_error("the bundle has been unloaded");
    }
    const BundleEntry* e = Find(name, type);
    if (e == nullptr) {
        return nullptr;
    }
    // Find points into entries_, so the distance from its start is the entry's index.
    return LoadEntry(static_cast<std::size_t>(e - entries_.data()), type);
}

// Turns exceptions into a log line and nullptr. A missing entry also gives nullptr but is not
// logged.
std::shared_ptr<Asset> AssetBundle::LoadAsset(std::string_view name, AssetTypeName type) {
    try {
        return LoadOrThrow(name, type);
    } catch (const std::exception& e) {
        LogAssetFailure(name, name_, e.what());
        return nullptr;
    }
}

std::shared_ptr<AssetBundleRequest> AssetBundle::LoadAssetAsync(std::string_view name, AssetTypeName type) {
    auto request = std::make_shared<AssetBundleRequest>(AssetBundleRequest::Tag{});
    // A weak reference, so a waiting request does not keep the bundle alive. The name and type are
    // copied because the caller's views may be gone when the step runs.
    request->bundle_ = weak_from_this();
    request->name_ = std::string(name);
    request->type_ = std::string(type);
    if (pending_.size() >= prunePendingAt_) {
        std::erase_if(pending_, [](auto& w) {
            auto r = w.lock();
            return !r || r->isDone();
        });
        prunePendingAt_ = std::max<std::size_t>(16, 2 * pending_.size());
    }
    // Recorded so that Unload can finish it first; the reference is weak, so this list does not
    // keep finished requests or their assets alive.
    pending_.push_back(request);
    AssetBundleRequest::Launch(request);
    return request;
}

std::vector<std::shared_ptr<Asset>> AssetBundle::LoadAllAssets(AssetTypeName type) {
    std::vector<std::shared_ptr<Asset>> out;
    if (unloaded_) {
        return out;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!Answers(entries_[i], type)) {
            continue;
        }
        try {
            // A failing entry is logged and left out while the rest still load, so the result can
            // be shorter than the number of matching entries.
            out.push_back(LoadEntry(i, type));
        } catch (const std::exception& e) {
            LogAssetFailure(entries_[i].name, name_, e.what());
        }
    }
    return out;
}

// Unload leaves entries_ in place, so the names can still be read from an unloaded bundle.
std::vector<std::string> AssetBundle::GetAllAssetNames() const {
    std::vector<std::string> names;
    for (auto& e : entries_) {
        if (!IsScene(e)) {
            names.push_back(e.name);
        }
    }
    return names;
}

std::vector<std::string> AssetBundle::GetAllScenePaths() const {
    std::vector<std::string> names;
    for (auto& e : entries_) {
        if (IsScene(e)) {
            names.push_back(e.name);
        }
    }
    return names;
}

bool AssetBundle::isStreamedSceneAssetBundle() const {
    return std::any_of(entries_.begin(), entries_.end(), IsScene);
}

const BundleEntry* AssetBundle::FindScene(std::string_view sceneName) const {
    if (unloaded_) {
        return nullptr;
    }
    std::string lower = Lower(sceneName);
    // Whole names go first, then stems. For a scene "Levels/Main.unity", both the full name and
    // "main" match, but "Main.unity" does not, as the index of file names is not consulted.
    for (auto* index : {&byName_, &byStem_}) {
        if (auto it = index->find(lower); it != index->end()) {
            for (std::size_t i : it->second) {
                if (IsScene(entries_[i])) {
                    return &entries_[i];
                }
            }
        }
    }
    return nullptr;
}

void AssetBundle::FinishPending() {
    // The list is moved out first, because a completion callback may start another load and append
    // to pending_ during the loop.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& w : pending) {
        if (auto r = w.lock(); r && !r->isDone()) {
            r->WaitForCompletion();
        }
    }
}

void AssetBundle::Unload(bool unloadAllLoadedObjects) {
    if (unloaded_) {
        return;
    }
    auto self = shared_from_this();  // the registry may hold the last reference
    // This must come before unloaded_ is set: the requests' steps check that flag and would fail
    // instead of loading.
    FinishPending();
    // Set before assets are destroyed, so a nested Unload returns at once and reads from the
    // bundle throw from here on.
    unloaded_ = true;
    if (unloadAllLoadedObjects) {
        for (auto& w : loaded_) {
            if (auto asset = w.lock()) {
                asset->Destroy();
            }
        }
    }
    loaded_.clear();
    cache_.clear();
    // Swapping with an empty buffer gives the storage back; clear() could keep the capacity
    // allocated.
    Bytes().swap(memory_);
    // Drops this bundle's share of the descriptor, which stays open while other bundles in the
    // same file use it.
    file_.reset();
    auto& reg = Registry();
    std::erase_if(reg.loaded, [this](auto& b) { return b.get() == this; });
    // Frees the key at the end, so that the same file or bytes can be loaded again as a new
    // bundle.
    Release(key_);
}

}  // namespace engine
