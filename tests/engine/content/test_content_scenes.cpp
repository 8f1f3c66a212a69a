// Object templates and scenes from bundles: instantiation under a parent, single and additive
// scene loads, loads over frames held by allowSceneActivation, and unloading over frames.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ContentFixture.h"
#include "engine/content/AssetBundle.h"
#include "engine/content/SceneFile.h"
#include "engine/content/SceneLoader.h"
#include "engine/core/GameObject.h"
#include "engine/core/Scene.h"

using namespace engine;
using moonport::test::ContentTest;
using moonport::test::LogCapture;

namespace {

// Records in Awake whether label was already filled, which is how the tests observe the order of
// field reading and Awake.
struct Marker : Component {
    std::string label;
    bool awokeWithLabel = false;
    void Awake() override { awokeWithLabel = !label.empty(); }
};

// Gives each test two open bundles: prefabs_ is loaded from memory, sceneBundle_ from a file
// written during SetUp. Both hold deliberately broken entries next to good ones, so the failures
// show up when an entry is used and not when its bundle is opened.
class SceneContentTest : public ContentTest {
  protected:
    void SetUp() override {
        ContentTest::SetUp();
        // The label is read after AddComponent returns, so instantiation has to hold Awake back
        // until the factory is done. The template test checks this through awokeWithLabel.
        ComponentTypes::Register("Marker", [](GameObject* owner, const nlohmann::json& fields) -> Component* {
            auto* m = owner->AddComponent<Marker>();
            ReadField(fields, "label", m->label);
            return m;
        });
        BundleWriter w;
        w.Add("Assets/UI/Prefab/Window.prefab", "GameObject", ToBytes(R"({
            "name": "Window",
            "components": [{"type": "Marker", "fields": {"label": "root"}}],
            "children": [{"name": "bg", "children": [{"name": "title",
                          "components": [{"type": "Marker", "fields": {"label": "title"}}]}]}]})"));
        // The template is well-formed JSON but names a component type that isn't registered, so it
        // loads and fails only when instantiated.
        w.Add("Assets/UI/Prefab/Broken.prefab", "GameObject",
              ToBytes(R"({"name": "Broken", "components": [{"type": "NoSuchType"}]})"));
        scenes_ = w.Build();
        BundleWriter s;
        // The name inside the JSON differs from the file name on purpose: the loaded scene must be
        // called "Main".
        s.Add("Assets/Scenes/Main.unity", "Scene",
              ToBytes(R"({"name": "ignored", "objects": [{"name": "MainRoot"}]})"));
        // This Marker has no "fields" entry, so its label stays empty.
        s.Add("Assets/Scenes/Battle.unity", "Scene",
              ToBytes(R"({"objects": [{"name": "BattleRoot", "components": [{"type": "Marker"}]}]})"));
        s.Add("Assets/Scenes/Bad.unity", "Scene", ToBytes("{ not json"));
        s.WriteFile(Path("scenes.bndlpak"));
        prefabs_ = AssetBundle::LoadFromMemory(scenes_);
        sceneBundle_ = AssetBundle::LoadFromFile(Path("scenes.bndlpak"));
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use both
        // bundles without checking them again.
        ASSERT_NE(prefabs_, nullptr);
        ASSERT_NE(sceneBundle_, nullptr);
    }

    // Declared before prefabs_ and so destroyed after it: the bytes outlive the fixture's
    // reference to the bundle loaded from them.
    Bytes scenes_;
    std::shared_ptr<AssetBundle> prefabs_;
    std::shared_ptr<AssetBundle> sceneBundle_;
};

TEST_F(SceneContentTest, TemplatesInstantiateUnderAParent) {
    auto window = prefabs_->LoadAsset<GameObjectTemplate>("Window.prefab");
    ASSERT_NE(window, nullptr);
    GameObject* parent = GameObject::Create("ShowArea");
    // Two instances of one template must be separate objects under the same parent, and the name
    // is taken over unchanged.
    GameObject* a = window->Instantiate(parent);
    GameObject* b = window->Instantiate(parent);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->parent(), parent);
    EXPECT_EQ(parent->childCount(), 2);
    EXPECT_EQ(a->name(), "Window");
    // The path is relative to the instance and leaves out its own name.
    GameObject* title = a->FindChild("bg/title");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(title->GetComponent<Marker>(), nullptr);
    EXPECT_EQ(title->GetComponent<Marker>()->label, "title");
    EXPECT_TRUE(title->GetComponent<Marker>()->awokeWithLabel) << "fields are set before Awake";

    auto broken = prefabs_->LoadAsset<GameObjectTemplate>("Broken.prefab");
    ASSERT_NE(broken, nullptr);
    // The parent already holds a and b. The count must still be 2 after the throw, so a partly
    // built object may not stay attached.
    EXPECT_THROW(broken->Instantiate(parent), std::runtime_error);
    EXPECT_EQ(parent->childCount(), 2) << "a failed instantiation leaves nothing behind";

    // Unload(true) also invalidates assets already handed out. The test still holds window, yet
    // instantiating it must now throw.
    prefabs_->Unload(true);
    EXPECT_THROW(window->Instantiate(parent), std::runtime_error);
}

TEST_F(SceneContentTest, LoadsScenesSingleAndAdditive) {
    EXPECT_TRUE(sceneBundle_->isStreamedSceneAssetBundle());
    EXPECT_EQ(sceneBundle_->GetAllScenePaths().size(), 3u);
    // An object in the scene that is current before the load, to show that a Single load clears it
    // away.
    GameObject::Create("Leftover");
    Scene* mainScene = SceneLoader::LoadScene("Main", LoadSceneMode::Single);
    ASSERT_NE(mainScene, nullptr);
    EXPECT_EQ(mainScene->name(), "Main") << "a scene is named by its file";
    EXPECT_EQ(mainScene->path(), "Assets/Scenes/Main.unity");
    EXPECT_EQ(SceneManager::sceneCount(), 1);
    EXPECT_EQ(GameObject::Find("Leftover"), nullptr);
    EXPECT_NE(GameObject::Find("MainRoot"), nullptr);

    // A scene can be asked for by its full path too, and case doesn't matter. The name still comes
    // from the stored spelling, "Battle".
    Scene* battle = SceneLoader::LoadScene("assets/scenes/battle.unity", LoadSceneMode::Additive);
    EXPECT_EQ(battle->name(), "Battle");
    EXPECT_EQ(SceneManager::GetActiveScene(), mainScene) << "an additive load keeps the active scene";
    EXPECT_TRUE(SceneManager::GetSceneByName("Battle")->isLoaded());
    EXPECT_EQ(SceneManager::sceneCount(), 2);

    try {
        // A Single load would replace both open scenes. The count of 2 checked further down shows
        // that a missing scene is refused before anything is torn down.
        SceneLoader::LoadScene("Nowhere", LoadSceneMode::Single);
        ADD_FAILURE() << "loaded a missing scene";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(
            e.what(),
            "Scene 'Nowhere' couldn't be loaded because it has not been added to the build settings or "
            "the bundle has not been loaded.");
    }
    // "Bad" is listed in the bundle but its text doesn't parse. The additive load must throw
    // without leaving a half-made scene in the count.
    EXPECT_THROW(SceneLoader::LoadScene("Bad", LoadSceneMode::Additive), std::runtime_error);
    EXPECT_EQ(SceneManager::sceneCount(), 2);

    // With its bundle unloaded, "Main" can no longer be loaded, even though the bundle object
    // itself is still held here.
    sceneBundle_->Unload(false);
    EXPECT_FALSE(SceneLoader::CanLoad("Main"));
    // The scene is registered before its file exists, so the file may only be read by LoadScene.
    // Asking for "start" finds it and keeps the registered spelling "Start".
    SceneLoader::RegisterBuiltInScene("Start", Path("start.json"));
    WriteBytes(Path("start.json"), ToBytes(R"({"objects": [{"name": "GameInit"}]})"));
    EXPECT_EQ(SceneLoader::LoadScene("start")->name(), "Start");
}

TEST_F(SceneContentTest, AsyncSceneLoadWaitsForActivation) {
    auto op = SceneLoader::LoadSceneAsync("battle", LoadSceneMode::Additive);
    // Must be cleared before the first frame runs, or the load could activate the scene during
    // Frames(5).
    op->allowSceneActivation = false;
    EXPECT_FALSE(op->isDone());
    Frames(5);
    // Progress stops at 0.9 while the scene is held; the rest stands for activation. Until then
    // the scene can't be found by name.
    EXPECT_FLOAT_EQ(op->progress(), 0.9f);
    EXPECT_FALSE(op->isDone());
    EXPECT_EQ(SceneManager::GetSceneByName("battle"), nullptr);
    // The call has to return with the operation still pending. Waiting for activation here would
    // hang, because the flag is set further down on this same thread.
    op->WaitForCompletion();
    EXPECT_FALSE(op->isDone()) << "a held scene cannot be forced";

    op->allowSceneActivation = true;
    Frame();
    EXPECT_TRUE(op->isDone());
    EXPECT_TRUE(op->error().empty());
    Scene* battle = SceneManager::GetSceneByName("battle");
    ASSERT_NE(battle, nullptr) << "named as the caller asked";
    EXPECT_TRUE(battle->isLoaded());
    // The scene's components run from the next frame on, like any new object's.
    Frame();
    EXPECT_TRUE(battle->GetRootGameObjects().front()->GetComponent<Marker>()->started());

    LogCapture log;
    // A scene that is found but can't be parsed fails through the operation: it ends as done, with
    // an error text and a log line. A name that can't be resolved throws from LoadSceneAsync
    // itself, as the last check shows.
    auto bad = SceneLoader::LoadSceneAsync("Bad", LoadSceneMode::Additive);
    Frame();
    EXPECT_TRUE(bad->isDone());
    EXPECT_FALSE(bad->error().empty());
    EXPECT_TRUE(log.Contains("[Engine] Failed to load scene 'Bad': ", LogLevel::Error));
    EXPECT_THROW(SceneLoader::LoadSceneAsync("Nowhere"), std::runtime_error);
}

TEST_F(SceneContentTest, UnloadSceneAsyncRemovesTheSceneOnALaterFrame) {
    SceneLoader::LoadScene("Main", LoadSceneMode::Single);
    Scene* battle = SceneLoader::LoadScene("Battle", LoadSceneMode::Additive);
    GameObject* root = battle->GetRootGameObjects().front();
    // The handle can be asked about the object after it is destroyed. The raw root pointer must
    // not be used after the frame below.
    Handle<GameObject> handle(root);
    // The call only requests the unload. The scene stays loaded until a frame runs, and its
    // objects are destroyed with it.
    auto op = SceneLoader::UnloadSceneAsync("Battle");
    EXPECT_TRUE(SceneManager::GetSceneByName("Battle")->isLoaded());
    Frame();
    EXPECT_TRUE(op->isDone());
    EXPECT_EQ(SceneManager::GetSceneByName("Battle"), nullptr);
    EXPECT_FALSE(handle.alive());
    EXPECT_EQ(SceneManager::sceneCount(), 1);
    // The name no longer resolves, so a second request throws and gives no operation back.
    EXPECT_THROW(SceneLoader::UnloadSceneAsync("Battle"), std::runtime_error);
}

}  // namespace
