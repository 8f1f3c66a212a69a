#include "assets/BundleFiles.h"

#include <cstdint>
#include <exception>
#include <optional>

#include "assets/Assets.h"
#include "engine/content/AssetBundle.h"
#include "engine/core/Log.h"
#include "updatestore/FileIO.h"
#include "updatestore/InstalledCheck.h"
#include "updatestore/Versions.h"

namespace moonport {

namespace {

constexpr std::string_view kTag = "[Assets]";

// Where the bundle is read from; nothing (logged) when even that cannot be decided, for example
// when the first-start packs cannot be read.
std::optional<BundleSource> FindSource(const std::string& url) {
    try {
        // The lookup alone is inside the try; an exception from the engine's load calls below
        // would pass through to the caller.
        return Versions::FindBundleSource(url);
    } catch (const std::exception& e) {
        engine::Log::Error(store::FailureText(kTag, "load bundle", url, e.what()));
        return std::nullopt;
    }
}

// A bundle read from an installed file of the update directory (a loose file or the disk's
// entry) that the installed list has a record of: where its bytes are, and the record.
struct InstalledSource {
    std::string name;
    std::string path;
    std::int64_t offset = 0;
    std::int64_t length = -1;  // -1: the file is not there
    std::string diskHash;      // the disk's index's text for it
    VFile record;
};

std::optional<InstalledSource> Installed(const BundleSource& source, const std::string& url) {
    const std::string& update = Assets::updatePath;
    if (update.empty()) {
        return std::nullopt;
    }
    InstalledSource installed;
    if (source.kind == BundleSource::Kind::Disk && source.path.starts_with(update)) {
        installed.name = source.name;
        installed.path = source.path;
        installed.offset = source.offset;
        installed.length = source.length;
        installed.diskHash = source.hash;
    } else if (source.kind == BundleSource::Kind::File && url.starts_with(update)) {
        installed.name = url.substr(update.size());
        installed.path = url;
        installed.length = store::FileSize(url);
    } else {
        return std::nullopt;
    }
    auto record = InstalledCheck::Record(update, installed.name);
    if (!record) {
        return std::nullopt;
    }
    installed.record = std::move(*record);
    return installed;
}

// What is wrong with an installed file before any of its bytes are read: its length, or the
// disk's index against the list. Empty when nothing is.
std::string Mismatch(const InstalledSource& installed) {
    if (installed.length < 0) {
        return {};  // missing: an ordinary failed load, fetched by the update when it is due
    }
    if (installed.length != installed.record.len) {
        return std::to_string(installed.length) + " bytes where the list has " +
               std::to_string(installed.record.len);
    }
    if (!installed.diskHash.empty() &&
        InstalledCheck::CrcOf(installed.diskHash) != InstalledCheck::CrcOf(installed.record.hash)) {
        return "the disk's index has " + installed.diskHash + " for it where the list has " +
               installed.record.hash;
    }
    return {};
}

// The first load of an installed file in a run checks its bytes against the record: one read,
// with the CRC-32 kernel of the download library (the engine then opens the bundle unchecked).
// Its length, and the disk's index against the list, are checked at every load. Empty when the
// file may be loaded, else why not.
std::string Check(const InstalledSource& installed) {
    if (std::string reason = Mismatch(installed); !reason.empty()) {
        return reason;
    }
    if (installed.length < 0 || InstalledCheck::Checked(installed.name)) {
        return {};
    }
    std::string reason =
        InstalledCheck::Compare(installed.path, installed.offset, installed.length, installed.record);
    if (reason.empty()) {
        InstalledCheck::MarkChecked(installed.name);
    }
    return reason;
}

// A load of an installed file that gave no bundle: when its bytes are not the record's, it is
// dropped (the update fetches it again); otherwise the failure is the bundle's own.
void CheckFailed(const InstalledSource& installed) {
    if (installed.length < 0) {
        return;
    }
    std::string reason =
        InstalledCheck::Compare(installed.path, installed.offset, installed.length, installed.record);
    if (!reason.empty()) {
        InstalledCheck::Drop(Assets::updatePath, installed.name, reason);
    }
}

// False (the file dropped) when the installed file behind the source fails its check.
bool Checked(const BundleSource& source, const std::string& url) {
    if (const auto installed = Installed(source, url)) {
        if (std::string reason = Check(*installed); !reason.empty()) {
            InstalledCheck::Drop(Assets::updatePath, installed->name, reason);
            return false;
        }
    }
    return true;
}

}  // namespace

std::shared_ptr<engine::AssetBundle> BundleFiles::LoadAssetBundleFromFile(const std::string& url) {
    auto source = FindSource(url);
    if (!source || !Checked(*source, url)) {
        return nullptr;
    }
    std::shared_ptr<engine::AssetBundle> bundle;
    switch (source->kind) {
        case BundleSource::Kind::Disk:
            bundle = engine::AssetBundle::LoadFromFile(source->path, 0,
                                                       static_cast<std::uint64_t>(source->offset));
            break;
        case BundleSource::Kind::Packs:
            return engine::AssetBundle::LoadFromMemory(std::move(source->bytes));
        case BundleSource::Kind::File:
            bundle = engine::AssetBundle::LoadFromFile(source->path);
            break;
    }
    if (!bundle) {
        AsyncLoadEnded(url, false);
    }
    return bundle;
}

std::shared_ptr<engine::AssetBundleCreateRequest> BundleFiles::LoadAssetBundleFromFileAsync(
    const std::string& url) {
    auto source = FindSource(url);
    if (!source || !Checked(*source, url)) {
        return nullptr;
    }
    switch (source->kind) {
        case BundleSource::Kind::Disk:
            return engine::AssetBundle::LoadFromFileAsync(source->path, 0,
                                                          static_cast<std::uint64_t>(source->offset));
        case BundleSource::Kind::Packs:
            return engine::AssetBundle::LoadFromMemoryAsync(std::move(source->bytes));
        case BundleSource::Kind::File:
            break;
    }
    return engine::AssetBundle::LoadFromFileAsync(source->path);
}

void BundleFiles::AsyncLoadEnded(const std::string& url, bool loaded) {
    if (loaded) {
        return;
    }
    auto source = FindSource(url);
    if (!source) {
        return;
    }
    if (auto installed = Installed(*source, url)) {
        CheckFailed(*installed);
    }
}

}  // namespace moonport
