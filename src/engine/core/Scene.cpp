/*
 * Holds the process's scenes in one registry that owns them and hands out raw pointers, which stay
 * usable until the scene is unloaded or everything is reset. Each scene in turn shares ownership
 * of its root objects. Unloading, single-mode creation and reset take the ordinary scenes out of
 * the registry first and destroy their roots afterwards, so lookups made during destruction no
 * longer find them. The persistent scene is kept apart from that list and loses its objects only
 * in Reset.
 */
#include "engine/core/Scene.h"

#include <algorithm>

#include "engine/core/GameObject.h"
#include "engine/core/Time.h"

namespace engine {
namespace {

struct SceneRegistry {
    std::vector<std::unique_ptr<Scene>> scenes;
    std::unique_ptr<Scene> persistent;
    // Null or a scene from the list above; the persistent scene never becomes active.
    Scene* active = nullptr;
};

SceneRegistry& Registry() {
    static SceneRegistry registry;
    return registry;
}

// Handles start at 1 and are not reused, not even after Reset.
int NextHandle() {
    static int next = 1;
    return next++;
}

void DestroyRoots(Scene* scene) {
    // The loop walks a copy of the root list, so the scene's own list may change while objects are
    // destroyed.
    for (GameObject* root : scene->GetRootGameObjects()) {
        DestroyImmediate(root);
    }
}

}  // namespace

Scene::Scene(std::string name, std::string path)
    : name_(std::move(name)), path_(std::move(path)), handle_(NextHandle()) {}

Scene::~Scene() = default;

std::vector<GameObject*> Scene::GetRootGameObjects() const {
    std::vector<GameObject*> out;
    out.reserve(roots_.size());
    for (auto& r : roots_) {
        // A destroyed object can still sit in the list, so it is filtered out here.
        if (!r->destroyed()) {
            out.push_back(r.get());
        }
    }
    return out;
}

void Scene::AddRoot(std::shared_ptr<GameObject> object) {
    object->parent_ = nullptr;
    object->SetSceneRecursive(this);
    roots_.push_back(std::move(object));
}

std::shared_ptr<GameObject> Scene::RemoveRoot(GameObject* object) {
    auto it = std::find_if(roots_.begin(), roots_.end(), [object](auto& r) { return r.get() == object; });
    if (it == roots_.end()) {
        return nullptr;
    }
    // The extra reference keeps the object alive through the erase and passes to the caller.
    auto out = *it;
    roots_.erase(it);
    return out;
}

Scene* SceneManager::CreateScene(std::string name, LoadSceneMode mode, std::string path) {
    auto& reg = Registry();
    if (mode == LoadSceneMode::Single) {
        // The old scenes stay alive in this local until the block ends; pointers to them dangle
        // after that.
        auto old = std::move(reg.scenes);
        reg.scenes.clear();
        reg.active = nullptr;
        for (auto& s : old) {
            DestroyRoots(s.get());
            s->loaded_ = false;
        }
        // Restarts timeSinceLevelLoad at zero. The raw field is read because time() answers the
        // physics clock during a physics step.
        Time::levelLoadTime_ = Time::time_;
    }
    reg.scenes.push_back(std::make_unique<Scene>(std::move(name), std::move(path)));
    Scene* scene = reg.scenes.back().get();
    // An additive scene takes over only when nothing is active; after a single-mode load that is
    // the case, as the pointer was cleared above.
    if (reg.active == nullptr) {
        reg.active = scene;
    }
    return scene;
}

Scene* SceneManager::GetActiveScene() {
    return Registry().active;
}

bool SceneManager::SetActiveScene(Scene* scene) {
    auto& reg = Registry();
    for (auto& s : reg.scenes) {
        // Null, unloaded scenes and the persistent scene match nothing, so the active scene stays
        // as it was.
        if (s.get() == scene) {
            reg.active = scene;
            return true;
        }
    }
    return false;
}

Scene* SceneManager::GetSceneByName(std::string_view name) {
    for (auto& s : Registry().scenes) {
        if (s->name() == name) {
            return s.get();
        }
    }
    return nullptr;
}

Scene* SceneManager::GetSceneByPath(std::string_view path) {
    for (auto& s : Registry().scenes) {
        if (s->path() == path) {
            return s.get();
        }
    }
    return nullptr;
}

int SceneManager::sceneCount() {
    return static_cast<int>(Registry().scenes.size());
}

Scene* SceneManager::GetSceneAt(int index) {
    auto& scenes = Registry().scenes;
    if (index < 0 || index >= static_cast<int>(scenes.size())) {
        return nullptr;
    }
    return scenes[static_cast<size_t>(index)].get();
}

bool SceneManager::UnloadScene(Scene* scene) {
    auto& reg = Registry();
    auto it =
        std::find_if(reg.scenes.begin(), reg.scenes.end(), [scene](auto& s) { return s.get() == scene; });
    if (it == reg.scenes.end()) {
        return false;
    }
    auto owned = std::move(*it);
    reg.scenes.erase(it);
    DestroyRoots(owned.get());
    owned->loaded_ = false;
    // The scene has already left the list, so the oldest one remaining takes over: with A, B, C
    // loaded and B active, unloading B activates A.
    if (reg.active == scene) {
        reg.active = reg.scenes.empty() ? nullptr : reg.scenes.front().get();
    }
    return true;
}

Scene* SceneManager::PersistentScene() {
    auto& reg = Registry();
    // Created on first request and absent from the scene list, so sceneCount, GetSceneAt and the
    // name and path searches do not see it.
    if (!reg.persistent) {
        reg.persistent = std::make_unique<Scene>("DontDestroyOnLoad");
    }
    return reg.persistent.get();
}

std::vector<Scene*> SceneManager::AllScenes() {
    std::vector<Scene*> out;
    for (auto& s : Registry().scenes) {
        out.push_back(s.get());
    }
    if (Registry().persistent) {
        out.push_back(Registry().persistent.get());
    }
    return out;
}

std::vector<GameObject*> SceneManager::AllRootObjects() {
    std::vector<GameObject*> out;
    for (Scene* scene : AllScenes()) {
        const auto roots = scene->GetRootGameObjects();
        out.insert(out.end(), roots.begin(), roots.end());
    }
    return out;
}

void SceneManager::Reset() {
    auto& reg = Registry();
    auto scenes = std::move(reg.scenes);
    reg.scenes.clear();
    reg.active = nullptr;
    for (auto& s : scenes) {
        DestroyRoots(s.get());
    }
    // The persistent scene goes last and stays registered while its roots are destroyed, so a
    // request for it meanwhile gets the same scene and not a second one.
    if (reg.persistent) {
        DestroyRoots(reg.persistent.get());
        reg.persistent.reset();
    }
}

}  // namespace engine
