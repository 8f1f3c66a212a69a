// Loaded bundles: opened in place from a file (at a byte offset, reading entry bytes on demand) or
// from memory, synchronously or over frames; assets load from them by name and type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/content/Asset.h"
#include "engine/content/AsyncOperation.h"
#include "engine/content/BundleFile.h"
#include "engine/content/Resources.h"
#include "engine/core/Bytes.h"

namespace engine {

class AssetBundle;
class AssetBundleRequest;

// A bundle load over frames. assetBundle() is nullptr on failure; reading it before the load is
// done finishes the load at once.
class AssetBundleCreateRequest : public AsyncOperation {
  public:
    std::shared_ptr<AssetBundle> assetBundle() const;

  private:
    friend class AssetBundle;
    struct Tag {};

  public:
    explicit AssetBundleCreateRequest(Tag) {}

  private:
    static void Launch(const std::shared_ptr<AsyncOperation>& op) { Start(op); }
    void Step() override;
    void OnAbort() override;
    void Fail(const std::string& reason);
    void Complete();

    std::string label_;  // names the bundle in messages
    std::filesystem::path path_;
    std::uint64_t offset_ = 0;
    std::uint32_t crc_ = 0;
    bool fromMemory_ = false;
    Bytes memory_;
    std::string key_;
    bool reserved_ = false;
    std::shared_ptr<AssetBundle> opened_;  // table read, CRC still being checked
    std::uint64_t crcDone_ = 0;
    std::uint32_t crcValue_ = 0;
    std::shared_ptr<AssetBundle> result_;
};

// An asset load over frames. asset() is nullptr when the asset is missing or failed to load;
// reading it before the load is done finishes the load at once.
class AssetBundleRequest : public AsyncOperation {
  public:
    std::shared_ptr<Asset> asset() const;

  private:
    friend class AssetBundle;
    struct Tag {};

  public:
    explicit AssetBundleRequest(Tag) {}

  private:
    static void Launch(const std::shared_ptr<AsyncOperation>& op) { Start(op); }
    void Step() override;

    std::weak_ptr<AssetBundle> bundle_;
    std::string name_;
    std::string type_;
    std::shared_ptr<Asset> result_;
};

class AssetBundle : public std::enable_shared_from_this<AssetBundle> {
  public:
    ~AssetBundle();
    AssetBundle(const AssetBundle&) = delete;
    AssetBundle& operator=(const AssetBundle&) = delete;

    // Opens the bundle that starts `offset` bytes into the file: only the header and the table
    // are read now, entry bytes later on demand. `crc` 0 skips the check of the bundle's bytes.
    // Answers nullptr and logs "[Engine] Failed to load bundle '<path>': <reason>." for a
    // missing, truncated or malformed file, a CRC mismatch, or a file already loaded.
    static std::shared_ptr<AssetBundle> LoadFromFile(const std::filesystem::path& path, std::uint32_t crc = 0,
                                                     std::uint64_t offset = 0);
    static std::shared_ptr<AssetBundle> LoadFromMemory(Bytes data, std::uint32_t crc = 0);
    static std::shared_ptr<AssetBundleCreateRequest> LoadFromFileAsync(const std::filesystem::path& path,
                                                                       std::uint32_t crc = 0,
                                                                       std::uint64_t offset = 0);
    static std::shared_ptr<AssetBundleCreateRequest> LoadFromMemoryAsync(Bytes data, std::uint32_t crc = 0);

    static std::vector<std::shared_ptr<AssetBundle>> GetAllLoadedAssetBundles();
    static void UnloadAllAssetBundles(bool unloadAllObjects);

    // Names match exactly, then ignoring case, then by file name (last path part), then by file
    // name without extension when `name` has none. `type` "" or "Object" takes any type; a
    // "Texture2D" entry also serves "Sprite" (the whole picture) and a "Sprite" entry
    // "Texture2D". Loading the same entry again answers the same object while it lives.
    // Answers nullptr when there is no such entry; a failed decode is logged and gives nullptr.
    std::shared_ptr<Asset> LoadAsset(std::string_view name, AssetTypeName type = "");
    template <class T>
    std::shared_ptr<T> LoadAsset(std::string_view name) {
        return AssetCast<T>(LoadAsset(name, T::kTypeName));
    }
    std::shared_ptr<AssetBundleRequest> LoadAssetAsync(std::string_view name, AssetTypeName type = "");
    // Every entry of the type (any type for "" or "Object"), in table order.
    std::vector<std::shared_ptr<Asset>> LoadAllAssets(AssetTypeName type = "");
    bool Contains(std::string_view name) const;

    // Entry names other than scenes, and the scene entry names, in table order.
    std::vector<std::string> GetAllAssetNames() const;
    std::vector<std::string> GetAllScenePaths() const;
    bool isStreamedSceneAssetBundle() const;
    // The scene entry whose name, or file name without extension, matches (ignoring case).
    const BundleEntry* FindScene(std::string_view sceneName) const;

    // Ends the bundle: pending asynchronous loads from it finish first. With
    // unloadAllLoadedObjects every asset loaded from it is destroyed; without, they stay alive
    // and the bundle only forgets them.
    void Unload(bool unloadAllLoadedObjects);
    bool unloaded() const { return unloaded_; }

    // The file name for a file bundle, "memory" for one loaded from memory.
    const std::string& name() const { return name_; }
    const std::filesystem::path& path() const { return path_; }
    std::uint64_t offset() const { return offset_; }
    const std::vector<BundleEntry>& entries() const { return entries_; }
    // Reads an entry's bytes (from the file, or from memory). Throws std::runtime_error when the
    // bytes cannot be read or the bundle has been unloaded.
    Bytes ReadEntry(const BundleEntry& entry) const;

  private:
    friend class AssetBundleCreateRequest;
    friend class AssetBundleRequest;
    struct Tag {};

  public:
    explicit AssetBundle(Tag) {}

  private:
    // An open file, shared by the bundles that live in it (the bundles of a virtual disk).
    struct OpenedFile;

    static std::shared_ptr<AssetBundleCreateRequest> MakeFileRequest(const std::filesystem::path& path,
                                                                     std::uint32_t crc, std::uint64_t offset);
    static std::shared_ptr<AssetBundleCreateRequest> MakeMemoryRequest(Bytes data, std::uint32_t crc);
    static std::shared_ptr<AssetBundle> OpenFile(const std::filesystem::path& path, std::uint64_t offset);
    static std::shared_ptr<AssetBundle> OpenMemory(Bytes data);
    static std::string FileKey(const std::filesystem::path& path, std::uint64_t offset);
    static std::string MemoryKey(ByteView data);
    static bool Reserve(const std::string& key);
    static void Release(const std::string& key);
    static void Publish(const std::shared_ptr<AssetBundle>& bundle, std::string key);

    void BuildIndex();
    void ReadAt(std::uint64_t position, void* out, std::size_t size) const;
    const BundleEntry* Find(std::string_view name, AssetTypeName type) const;
    // Answers nullptr for a missing entry; throws when the entry cannot be decoded.
    std::shared_ptr<Asset> LoadOrThrow(std::string_view name, AssetTypeName type);
    std::shared_ptr<Asset> LoadEntry(std::size_t index, AssetTypeName type);
    std::shared_ptr<Asset> Cached(std::size_t index, const std::string& type) const;
    std::shared_ptr<Asset> Remember(std::size_t index, const std::string& type,
                                    const std::shared_ptr<Asset>& asset);
    void FinishPending();

    std::string name_;
    std::string key_;
    std::filesystem::path path_;
    std::uint64_t offset_ = 0;
    // Held while the bundle is loaded, so a file replaced on disk meanwhile still reads as loaded.
    std::shared_ptr<OpenedFile> file_;
    bool inMemory_ = false;
    Bytes memory_;
    std::vector<BundleEntry> entries_;
    std::uint64_t extent_ = 0;
    bool unloaded_ = false;
    // Lower-cased whole names, file names and file names without extension -> entry indices.
    std::unordered_map<std::string, std::vector<std::size_t>> byName_;
    std::unordered_map<std::string, std::vector<std::size_t>> byFileName_;
    std::unordered_map<std::string, std::vector<std::size_t>> byStem_;
    // (entry index, type served) -> the asset made from it.
    std::map<std::pair<std::size_t, std::string>, std::weak_ptr<Asset>> cache_;
    std::vector<std::weak_ptr<Asset>> loaded_;
    std::size_t pruneLoadedAt_ = 64;
    std::vector<std::weak_ptr<AssetBundleRequest>> pending_;
    std::size_t prunePendingAt_ = 16;
    std::vector<std::size_t> decoding_;
};

}  // namespace engine
