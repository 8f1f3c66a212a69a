/*
 * Checks the message box and the shader lookup against real bundle files on disk. The fixture
 * writes two bundles into a temporary package, describes the layouts to the asset manager in a
 * manifest and switches the configuration to loading from bundles. The tests then go through the
 * public calls and look at the requests left behind. The shader request, the configuration pointer
 * and the message boxes are static state, so every test depends on the cleanup in TearDown().
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "UiLayouts.h"
#include "assets/Assets.h"
#include "assets/Manifest.h"
#include "bootconfig/EnvConfig.h"
#include "engine/content/Asset.h"
#include "engine/content/AssetBundle.h"
#include "engine/content/BundleFile.h"
#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/widgets/UiComponents.h"
#include "support/EngineFixture.h"
#include "ui/MessageBox.h"
#include "ui/Utility.h"

using moonport::Assets;
using moonport::MessageBox;
using moonport::Utility;
using moonport::test::LogCapture;

namespace {

namespace fs = std::filesystem;

// A package directory with the update layouts bundle and the shader bundle, known to the asset
// manager through a manifest.
class UiAssetsTest : public moonport::test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::RegisterUiComponents();
        package_ = fs::temp_directory_path() / ("moonport-ui-assets-" + std::to_string(::getpid()));
        fs::remove_all(package_);
        fs::create_directories(package_ / "assets" / "ui" / "prefab");

        engine::BundleWriter layouts;
        layouts.Add("MessageBox.prefab", "GameObject",
                    engine::ToBytes(moonport::test::MessageBoxLayout().dump()));
        layouts.WriteFile(package_ / "assets" / "ui" / "prefab" / "update.bndlpak");
        engine::BundleWriter shaders;
        shaders.Add("UIGray", "Shader", engine::ToBytes(R"({"name": "Bundle/UIGray"})"));
        shaders.WriteFile(package_ / "assets" / "ui" / "material.bndlpak");

        Assets::Reset();
        Assets::basePath = package_.string() + "/";
        // The manifest lists the layouts bundle alone. The shader bundle just lies beside it in
        // the package, at the place where PreloadShader() expects it.
        moonport::Manifest manifest;
        manifest.dirs = {"Assets/UI/Prefab/Update"};
        moonport::BundleRef bundle;
        bundle.name = "assets/ui/prefab/update.bndlpak";
        manifest.bundles = {bundle};
        manifest.assets = {{"MessageBox.prefab", 0, 0}};
        Assets::OnLoadManifest(manifest);

        config_.loadResFromAssetBundle = true;
        // Points into the fixture itself, so TearDown() must set it back to null before the
        // fixture goes away.
        moonport::EnvConfig::Instance = &config_;
        engine::SceneFile::Instantiate(moonport::test::UiRootLayout(1600, 900), nullptr, "ui root");
    }
    void TearDown() override {
        // The boxes use a layout from the asset manager, so they are disposed of before it is
        // reset and the bundles are unloaded.
        MessageBox::Dispose();
        Utility::shaderReq.reset();
        Assets::Reset();
        engine::AssetBundle::UnloadAllAssetBundles(true);
        moonport::EnvConfig::Instance = nullptr;
        fs::remove_all(package_);
        EngineTest::TearDown();
    }

    fs::path package_;
    moonport::EnvConfig config_;
};

TEST_F(UiAssetsTest, MessageBoxLayoutComesThroughTheAssetManager) {
    auto first = MessageBox::Show("提示", "内容", "确定", "取消");
    ASSERT_TRUE(first->gameObject);
    EXPECT_EQ(first->content_->text(), "内容");
    // Requests are found by the directory and the asset name joined and in lower case.
    auto request = Assets::FindAssetRequest("assets/ui/prefab/update/messagebox.prefab");
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->isDone());
    // A second box shares the loaded layout.
    auto second = MessageBox::Show("t", "c", "ok", "no");
    ASSERT_TRUE(second->gameObject);
    // Two boxes are open, but one asset is known, because the second box used the existing
    // request.
    EXPECT_EQ(Assets::assetCount(), 1u);
}

TEST_F(UiAssetsTest, ShaderBundleServesFindShaderOncePreloaded) {
    EXPECT_EQ(Utility::FindShader("UIGray")->name(), "Custom/UIGray");
    Utility::PreloadShader();
    ASSERT_TRUE(Utility::shaderReq);
    ASSERT_TRUE(Utility::shaderReq->assetBundle());
    EXPECT_EQ(Utility::FindShader("UIGray")->name(), "Bundle/UIGray");
    // Once the bundle is loaded it alone answers. There is no fallback to the built-in shader for
    // a name the bundle lacks.
    EXPECT_FALSE(Utility::FindShader("OutlineEx"));  // not in the bundle
}

TEST_F(UiAssetsTest, MissingShaderBundleLeavesTheBuiltIns) {
    fs::remove(package_ / "assets" / "ui" / "material.bndlpak");
    LogCapture capture;
    Utility::PreloadShader();
    EXPECT_TRUE(capture.Contains("material.bndlpak", engine::LogLevel::Error));
    // The request stays set after a failed load, so its presence does not prove that a bundle
    // exists. FindShader() has to look at the bundle before giving up the built-ins.
    ASSERT_TRUE(Utility::shaderReq);
    EXPECT_FALSE(Utility::shaderReq->assetBundle());
    EXPECT_EQ(Utility::FindShader("UIGray")->name(), "Custom/UIGray");
}

}  // namespace
