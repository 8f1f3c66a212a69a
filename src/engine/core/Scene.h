// Loaded scenes and their root objects: create, find, make active, unload. Content loading
// (scene files in bundles) builds on this.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class GameObject;

enum class LoadSceneMode { Single, Additive };

class Scene {
  public:
    explicit Scene(std::string name, std::string path = {});
    ~Scene();

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    bool isLoaded() const { return loaded_; }
    int handle() const { return handle_; }
    std::vector<GameObject*> GetRootGameObjects() const;
    // Takes ownership of a root object (the object leaves its previous owner).
    void AddRoot(std::shared_ptr<GameObject> object);
    std::shared_ptr<GameObject> RemoveRoot(GameObject* object);

  private:
    friend class SceneManager;
    friend class GameObject;
    friend class Application;

    std::string name_;
    std::string path_;
    bool loaded_ = true;
    int handle_;
    std::vector<std::shared_ptr<GameObject>> roots_;
};

class SceneManager {
  public:
    // Creates an empty loaded scene. Single mode unloads every other scene first (objects
    // marked to survive stay). The first scene created becomes the active one.
    static Scene* CreateScene(std::string name, LoadSceneMode mode = LoadSceneMode::Additive,
                              std::string path = {});
    static Scene* GetActiveScene();
    static bool SetActiveScene(Scene* scene);
    static Scene* GetSceneByName(std::string_view name);
    static Scene* GetSceneByPath(std::string_view path);
    static int sceneCount();
    static Scene* GetSceneAt(int index);
    // Destroys the scene's objects and removes it. Returns false for an unknown scene.
    static bool UnloadScene(Scene* scene);
    // The hidden scene that holds objects marked to survive scene changes.
    static Scene* PersistentScene();
    // Loaded scenes plus the persistent one, in load order.
    static std::vector<Scene*> AllScenes();
    // The root objects of those scenes not destroyed yet, scene by scene.
    static std::vector<GameObject*> AllRootObjects();
    // Drops every scene (tests and shutdown).
    static void Reset();
};

}  // namespace engine
