#include "assets/BundleFiles.h"

#include <cstdint>
#include <exception>

#include "engine/content/AssetBundle.h"
#include "engine/core/Log.h"
#include "updatestore/FileIO.h"
#include "updatestore/Versions.h"

namespace moonport {

namespace {

constexpr std::string_view kTag = "[Assets]";

// Where the bundle is read from; nothing (logged) when even that cannot be decided, for example
// when the first-start packs cannot be read.
std::optional<BundleSource> FindSource(const std::string& url) {
    try {
        return Versions::FindBundleSource(url);
    } catch (const std::exception& e) {
        engine::Log::Error(store::FailureText(kTag, "load bundle", url, e.what()));
        return std::nullopt;
    }
}

}  // namespace

std::shared_ptr<engine::AssetBundle> BundleFiles::LoadAssetBundleFromFile(const std::string& url) {
    auto source = FindSource(url);
    if (!source) {
        return nullptr;
    }
    switch (source->kind) {
        case BundleSource::Kind::Disk:
            return engine::AssetBundle::LoadFromFile(source->path, 0,
                                                     static_cast<std::uint64_t>(source->offset));
        case BundleSource::Kind::Packs:
            return engine::AssetBundle::LoadFromMemory(std::move(source->bytes));
        case BundleSource::Kind::File:
            break;
    }
    return engine::AssetBundle::LoadFromFile(source->path);
}

std::shared_ptr<engine::AssetBundleCreateRequest> BundleFiles::LoadAssetBundleFromFileAsync(
    const std::string& url) {
    auto source = FindSource(url);
    if (!source) {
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

}  // namespace moonport
