// The operations of Versions that work on the virtual disk and on local copies of listed files.
#include <fstream>

#include "download/HashUtility.h"
#include "engine/core/Log.h"
#include "updatestore/Defaults.h"
#include "updatestore/FileIO.h"
#include "updatestore/Hooks.h"
#include "updatestore/InstalledCheck.h"
#include "updatestore/Versions.h"

namespace moonport {
namespace {

using store::FailureText;

constexpr std::string_view kTag = store::defaults::kVersionsTag;

// Throws StoreIoError when the file cannot be opened, so a missing file is never hashed as if it
// were empty. Binary mode keeps the bytes exactly as they are on disk.
std::string Crc32Of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw StoreIoError(FailureText(kTag, "hash", path, "the file cannot be opened"));
    }
    return res::HashUtility::GetCRC32Hash(in);
}

bool HashMatches(std::string_view a, std::string_view b) {
    return res::HashUtility::VerifyCrc32Hash(a, b);
}

// Removes each occurrence of `what` and puts nothing in its place: "a/b/a/c" without "a/" gives
// "b/c". An empty `what` has to return early, because find would match it at `start` without
// moving on and the loop would not end.
std::string ReplaceAll(std::string text, std::string_view what) {
    if (what.empty()) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, start)) {
        out.append(text, start, at - start);
        start = at + what.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

}  // namespace

bool Versions::LoadDisk(const std::string& filename) {
    return disk_.Load(filename);
}

// A missing disk is reported by Load's result, while a damaged one arrives as an exception. The
// caller therefore sees false rather than an exception for damage.
bool Versions::LoadDiskOrReset(const std::string& filename) {
    store::RemoveQuietly(filename + std::string(store::defaults::kSavingSuffix));
    try {
        return disk_.Load(filename);
    } catch (const std::exception& error) {
        engine::Log::Error(FailureText(
            kTag, "load the virtual disk", filename,
            std::string(error.what()) + "; it is copied again from the package and the update repairs it"));
        const std::string dir = store::DirectoryOf(filename);
        store::RemoveQuietly(filename);
        store::RemoveQuietly(store::JoinPath(dir, VersionFile));
        store::RemoveQuietly(store::JoinPath(dir, Filename));
        // Drops whatever the failed Load had already put into the shared disk, so later lookups do
        // not use entries of a file that is gone.
        disk_ = VDisk();
        return false;
    }
}

// updateData_ must already hold the installed list, since it decides which old entries survive;
// with an empty map none are passed on. The kept records are moved out, so the disk's entries are
// not to be read between the loop and Update.
void Versions::UpdateDisk(const std::string& savePath, const std::vector<VFile>& newFiles) {
    std::vector<VFile> saveFiles;
    for (auto& f : disk_.files()) {
        if (updateData_.count(f.name) != 0) {
            saveFiles.push_back(std::move(f));
        }
    }
    disk_.Update(savePath, newFiles, saveFiles);
}

BundleSource Versions::FindBundleSource(const std::string& url) {
    StoreHooks& hooks = StoreHooks::Get();
    const std::string base = hooks.basePath();
    BundleSource source;
    // With the virtual file system on, the disk goes first even if a plain file exists. With it
    // off, a plain file at `url` wins and the disk is only a fallback.
    if ((hooks.enableVFS() || !store::FileExists(url)) && disk_.Exists()) {
        // Disk entries are looked up by name relative to the base path: with base "/data/",
        // "/data/ui/a" becomes "ui/a".
        std::string key = ReplaceAll(url, base);
        // An entry found damaged in this run is not read again.
        if (auto entry = disk_.GetFile(key, ""); entry && !InstalledCheck::Dropped(key)) {
            source.kind = BundleSource::Kind::Disk;
            source.path = disk_.name();
            source.offset = entry->offset;
            source.length = entry->len;
            source.name = std::move(key);
            source.hash = entry->hash;
            return source;
        }
    }
    // Also reached when the disk lacks the entry or the entry was dropped, so a damaged disk entry
    // can still be served from the packs.
    if (hooks.initGameRes() && url.starts_with(base)) {
        std::string key = url.substr(base.size());
        if (gameMap.count(key) != 0) {
            source.kind = BundleSource::Kind::Packs;
            source.bytes = ReadFromFile(key);
            source.length = static_cast<std::int64_t>(source.bytes.size());
            return source;
        }
    }
    // The last resort is not checked for existence, and length stays -1; a missing file shows up
    // only when the caller opens it.
    source.kind = BundleSource::Kind::File;
    source.path = url;
    return source;
}

void Versions::BuildVersions(const std::string& outputPath, const std::vector<std::string>& bundles,
                             std::int32_t version) {
    // The order matters: the bundles go into the disk, the disk is saved, and only then can its
    // own size and CRC-32 be taken for the list. The list is written last, so a refused name or a
    // missing bundle throws before either output is written.
    VDisk disk;
    for (const auto& name : bundles) {
        if (auto reason = store::UnsafeNameReason(name); !reason.empty()) {
            throw StoreFormatError(FailureText(kTag, "build disk", outputPath, reason + " (refused)"));
        }
        const std::string path = store::JoinPath(outputPath, name);
        std::int64_t size = store::FileSize(path);
        if (size < 0) {
            throw StoreIoError(FailureText(kTag, "build disk", outputPath, "'" + path + "' does not exist"));
        }
        disk.AddFile(name, size, Crc32Of(path));
    }
    const std::string diskPath = store::JoinPath(outputPath, Dataname);
    disk.SetName(diskPath);
    disk.Save();

    VersionList list;
    list.version = version;
    VFile self;
    self.name = std::string(Dataname);
    self.len = store::FileSize(diskPath);
    self.hash = Crc32Of(diskPath);
    self.updateType = UpdateType::builtIn;
    // The disk's own record must come first, as readers of the list take record 0 for the disk.
    list.files.push_back(std::move(self));
    for (auto& f : disk.files()) {
        list.files.push_back(std::move(f));
    }
    WriteVersionList(store::JoinPath(outputPath, Filename), list);
}

// True means the file must be fetched. The copies are tried in order: the package's record, the
// virtual disk, then the loose file at `path`; the first one that matches ends the search with
// false.
bool Versions::IsNew(const std::string& path, const VFile& item) {
    const bool vfs = StoreHooks::Get().enableVFS();
    if (auto base = baseData_.find(item.name);
        base != baseData_.end() && (vfs || item.updateType == UpdateType::builtIn)) {
        // The disk file itself counts as current once the package lists it, whatever its length or
        // CRC-32, because its content changes when downloads are merged into it.
        if (store::FileNameOf(path) == Dataname) {
            return false;
        }
        if (item.len == base->second.len && HashMatches(base->second.hash, item.hash)) {
            return false;
        }
    }
    // Getting here means the package's copy does not serve this file, which is recorded for
    // lookups made without the virtual file system.
    if (!vfs) {
        inBasePathList[item.name] = false;
    }
    if (disk_.Exists()) {
        if (auto d = disk_.GetFile(item.name); d && d->len == item.len && HashMatches(d->hash, item.hash)) {
            return false;
        }
    }
    std::int64_t size = store::FileSize(path);
    if (size < 0) {
        return true;
    }
    if (size != item.len) {
        return true;
    }
    // Checking by size stops here: a file of 100 bytes passes for a record of 100 bytes even if
    // its content differs. Otherwise the whole file is read for its CRC-32.
    if (verifyBy == VerifyBy::Size) {
        return false;
    }
    return !HashMatches(Crc32Of(path), item.hash);
}

// Compares records only and reads no file. Without the virtual file system, only built-in files
// can be satisfied by the package, so other types count as new.
bool Versions::IsNewInBase(const std::string& path, const VFile& item) {
    auto base = baseData_.find(item.name);
    if (base == baseData_.end() ||
        (!StoreHooks::Get().enableVFS() && item.updateType != UpdateType::builtIn)) {
        return true;
    }
    if (store::FileNameOf(path) == Dataname) {
        return false;
    }
    return item.len != base->second.len || !HashMatches(base->second.hash, item.hash);
}

// True only for a complete download proven by its CRC-32. When files are verified by size the
// answer is false even if the length fits, and the length is compared first to avoid hashing a
// partial file.
bool Versions::HasDownloadNew(const std::string& path, const VFile& item) {
    std::int64_t size = store::FileSize(path);
    if (size < 0) {
        return false;
    }
    return size == item.len && verifyBy == VerifyBy::Hash && HashMatches(Crc32Of(path), item.hash);
}

}  // namespace moonport
