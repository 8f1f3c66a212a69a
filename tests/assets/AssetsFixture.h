// Shared fixture of the asset tests: a package and an update directory under a fresh temporary
// directory, the driving "Assets" object on a manual clock, and writers for real bundle files and
// manifest bundles.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "assets/Assets.h"
#include "assets/Manifest.h"
#include "bootconfig/EnvConfig.h"
#include "engine/content/AssetBundle.h"
#include "engine/content/AsyncOperation.h"
#include "engine/content/BundleFile.h"
#include "engine/core/Bytes.h"
#include "support/EngineFixture.h"
#include "updatestore/Hooks.h"
#include "updatestore/Versions.h"

namespace moonport::test {

struct Entry {
    std::string name;
    std::string type;
    std::string data;
};

inline void WriteBundle(const std::filesystem::path& path, const std::vector<Entry>& entries) {
    engine::BundleWriter writer;
    for (const auto& e : entries) {
        writer.Add(e.name, e.type, engine::ToBytes(e.data));
    }
    std::filesystem::create_directories(path.parent_path());
    writer.WriteFile(path);
}

// A manifest in which asset i of bundle b is dirs[0] + "/" + name.
struct ManifestBuilder {
    Manifest manifest;

    explicit ManifestBuilder(std::string dir = "Assets/UI") { manifest.dirs.push_back(std::move(dir)); }
    std::int32_t Bundle(std::string name, std::vector<std::int32_t> deps = {}) {
        BundleRef b;
        b.name = std::move(name);
        b.id = static_cast<std::int32_t>(manifest.bundles.size());
        b.deps = std::move(deps);
        manifest.bundles.push_back(std::move(b));
        return static_cast<std::int32_t>(manifest.bundles.size() - 1);
    }
    ManifestBuilder& Asset(std::string name, std::int32_t bundle, std::int32_t dir = 0) {
        manifest.assets.push_back({std::move(name), bundle, dir});
        return *this;
    }
};

class AssetsTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::AsyncOperation::AbortAll();
        Assets::Reset();
        StoreHooks::Reset();
        Versions::Reset();
        EnvConfig::Instance = nullptr;
        root_ = std::filesystem::temp_directory_path() /
                ("moonport-assets-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "base");
        std::filesystem::create_directories(root_ / "update");
        app().SetPackagePath(root_ / "base");
        app().SetDataPath(root_ / "update");
        Assets::Initialize();
    }

    void TearDown() override {
        engine::AsyncOperation::AbortAll();
        engine::AssetBundle::UnloadAllAssetBundles(true);
        Assets::Reset();
        StoreHooks::Reset();
        Versions::Reset();
        EnvConfig::Instance = nullptr;
        std::filesystem::remove_all(root_);
        EngineTest::TearDown();
    }

    std::filesystem::path Base(const std::string& name = {}) const { return root_ / "base" / name; }
    std::filesystem::path Update(const std::string& name = {}) const { return root_ / "update" / name; }

    // A bundle in the package directory holding one text asset per name (its text is the name).
    void TextBundle(const std::string& bundle, const std::vector<std::string>& assets,
                    const std::filesystem::path& dir = {}) {
        std::vector<Entry> entries;
        for (const auto& a : assets) {
            entries.push_back({a, "TextAsset", a});
        }
        WriteBundle((dir.empty() ? Base() : dir) / bundle, entries);
    }

    // Writes the manifest bundle `abName` holding `bin` in the package directory.
    void ManifestBundle(const std::string& abName, const std::string& bin, const Manifest& m) {
        engine::Bytes bytes = m.ToBytes();
        WriteBundle(Base(abName), {{bin, "TextAsset", engine::ToText(bytes)}});
    }

    void Merge(const Manifest& m) { Assets::OnLoadManifest(m); }

    // Runs frames until the request is done (false when it is not done within the bound).
    bool Finish(const std::shared_ptr<AssetRequest>& r, int frames = 50) {
        return RunUntil([&] { return r->isDone(); }, frames);
    }

    std::filesystem::path root_;
    static inline int counter_ = 0;
};

}  // namespace moonport::test
