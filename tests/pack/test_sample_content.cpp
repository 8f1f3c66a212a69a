// The sample game's content source builds, and its layouts and texts are what the update phase
// looks for.
#include <gtest/gtest.h>

#include <set>

#include "PackFixture.h"
#include "engine/content/AssetBundle.h"
#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/widgets/Graphics.h"
#include "engine/widgets/Selectables.h"
#include "engine/widgets/UiComponents.h"
#include "support/EngineFixture.h"
#include "ui/ByteReader.h"

namespace moonport::pack::test {
namespace {

// From this source file, three steps up lead through tests/pack and tests to the project root.
// Moving the file to another depth changes the number of steps.
const fs::path kSample = fs::path(__FILE__).parent_path().parent_path().parent_path() / "sample" / "content";

// Builds the sample content anew for each test. It rests on the engine fixture, because the tests
// instantiate layouts.
class SampleContentTest : public moonport::test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The component types have to be known before a layout that uses them is instantiated.
        engine::RegisterUiComponents();
        out_ = fs::temp_directory_path() / ("moonport-pack-sample-" + std::to_string(::getpid()));
        // The path holds only the process id, so every test of a run uses the same folder and has
        // to start without it.
        fs::remove_all(out_);
        PackOptions options;
        options.source = kSample;
        options.output = out_;
        // The package number keeps its default; the path extra/1/ in the second test relies on
        // that being 1.
        options.resVersion = 1;
        ContentBuild::Pack(options);
    }
    void TearDown() override {
        fs::remove_all(out_);
        EngineTest::TearDown();
    }

    // An ASSERT cannot be used in a function that returns a value, so a failed load is recorded
    // and null is returned. Callers assert on the result before using it.
    std::shared_ptr<engine::AssetBundle> Bundle(const std::string& name) {
        auto bundle = engine::AssetBundle::LoadFromFile(out_ / name);
        EXPECT_NE(bundle, nullptr) << name;
        return bundle;
    }

    fs::path out_;
};

// Compares the layouts with the child names that the update code looks up, which makes renaming a
// child in the sample fail here.
TEST_F(SampleContentTest, UpdateLayoutsHaveTheChildrenTheUpdateLooksFor) {
    auto bundle = Bundle("assets/ui/prefab/update.bndlpak");
    ASSERT_NE(bundle, nullptr);
    auto box = bundle->LoadAsset<engine::GameObjectTemplate>("messagebox.prefab");
    ASSERT_NE(box, nullptr);
    engine::GameObject* instance = box->Instantiate();
    // Paths start below the root object and go one child name per step. Each of these objects must
    // also carry a Text.
    for (const char* path :
         {"bg/titleTxt", "bg/panelList/content", "bg/panelList/okBtn/Text", "bg/panelList/cancelBtn/Text"}) {
        engine::GameObject* child = instance->FindChild(path);
        // Ends the test on a missing child, since the next line goes through the pointer.
        ASSERT_NE(child, nullptr) << path;
        EXPECT_NE(child->GetComponent<engine::Text>(), nullptr) << path;
    }
    for (const char* path : {"bg/panelList/okBtn", "bg/panelList/cancelBtn"}) {
        ASSERT_NE(instance->FindChild(path), nullptr) << path;
        EXPECT_NE(instance->FindChild(path)->GetComponent<engine::Button>(), nullptr) << path;
    }

    // The update window's component is the update library's; its layout is checked as data.
    auto window = bundle->LoadAsset<engine::GameObjectTemplate>("updatewindow.prefab");
    ASSERT_NE(window, nullptr);
    // A reference into the loaded template, so it is used up before the bundle is unloaded.
    const auto& layout = window->layout();
    std::set<std::string> children;
    // Collects the direct children only; a name nested deeper would not count.
    for (const auto& child : layout["children"]) {
        children.insert(child["name"].get<std::string>());
    }
    for (const char* name : {"bg", "logo", "remindTxt", "Slider", "version", "progressText"}) {
        EXPECT_TRUE(children.contains(name)) << name;
    }
    // The window's component must come first in the root's list.
    EXPECT_EQ(layout["components"][0]["type"], "UpdateWindow");
    bundle->Unload(true);
}

// Opens one bundle after another and checks that what the client asks for by name is in it.
TEST_F(SampleContentTest, TextsShadersAndTheWindowBackgroundAreThere) {
    auto config = Bundle("lua/config.bndlpak");
    ASSERT_NE(config, nullptr);
    auto lang = config->LoadAsset<engine::TextAsset>("lang");
    ASSERT_NE(lang, nullptr);
    auto texts = ByteReader(*lang).ReadDictionary();
    // Both ends are included, which makes 25 texts.
    for (int key = 901; key <= 925; ++key) {
        EXPECT_TRUE(texts.contains(std::to_string(key))) << key;
    }
    // These two texts are filled in at run time, so a translation that loses the placeholder would
    // lose the value.
    EXPECT_NE(texts["902"].find("{0}"), std::string::npos);
    EXPECT_NE(texts["908"].find("{1}"), std::string::npos);
    config->Unload(true);

    auto game = Bundle("lua/game.bndlpak");
    ASSERT_NE(game, nullptr);
    EXPECT_NE(game->LoadAsset<engine::TextAsset>("Game"), nullptr);
    game->Unload(true);

    // The shader bundle: shaders found by name, and the outline material.
    auto material = Bundle("assets/ui/material.bndlpak");
    ASSERT_NE(material, nullptr);
    for (const char* shader : {"UIGray", "OutlineEx"}) {
        EXPECT_NE(material->LoadAsset<engine::Shader>(shader), nullptr) << shader;
    }
    auto outline = material->LoadAsset<engine::Material>("outlineex.mat");
    ASSERT_NE(outline, nullptr);
    // The bundle finds the shader by its short name, while the shader itself reports the full one
    // with its prefix.
    EXPECT_EQ(outline->shader()->name(), "Custom/OutlineEx");
    material->Unload(true);

    // The window loads "extra/<package>/ui_dl_bg_01.jpg" as a bundle and takes its picture by stem.
    auto background = Bundle("extra/1/ui_dl_bg_01.jpg.bndlpak");
    ASSERT_NE(background, nullptr);
    EXPECT_NE(background->LoadAsset<engine::Sprite>("ui_dl_bg_01"), nullptr);
    background->Unload(true);
}

}  // namespace
}  // namespace moonport::pack::test
