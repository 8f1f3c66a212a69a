// Shared setup of the content tests: a temporary directory, small encoded pictures, and a clean
// bundle and asset state around every case.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/content/AssetBundle.h"
#include "engine/content/AsyncOperation.h"
#include "engine/content/Resources.h"
#include "engine/content/SceneLoader.h"
#include "engine/core/Bytes.h"
#include "support/EngineFixture.h"

namespace moonport::test {

// A w x h picture whose pixel (x, y) is (x * 40, y * 40, 200, 255), encoded as PNG or JPEG.
engine::Bytes MakePng(int w, int h);
engine::Bytes MakeJpeg(int w, int h);

class ContentTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        static int counter = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("moonport-content-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }

    void TearDown() override {
        engine::AsyncOperation::AbortAll();
        engine::AssetBundle::UnloadAllAssetBundles(true);
        engine::Resources::UnloadUnusedAssets();
        engine::SceneLoader::ClearBuiltInScenes();
        EngineTest::TearDown();
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path Path(const std::string& name) const { return dir_ / name; }

    static void WriteBytes(const std::filesystem::path& path, const engine::Bytes& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::filesystem::path dir_;
};

}  // namespace moonport::test
