// A named scene object: active flag, parent and children, a transform, and components by type.
// Objects are owned by their parent or their scene; everyone else holds a Handle, so a destroyed
// object is detected instead of dereferenced.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/Transform.h"

namespace engine {

class Scene;

class GameObject : public std::enable_shared_from_this<GameObject> {
  public:
    // Creates an object at the root of the active scene, or under `parent`.
    static GameObject* Create(std::string name, GameObject* parent = nullptr);
    // Finds an active object by name or by path ("UIRoot/RootCanvas/ShowArea") among the loaded
    // scenes; the first path element names a root object.
    static GameObject* Find(std::string_view pathOrName);

    explicit GameObject(std::string name);
    GameObject(const GameObject&) = delete;
    GameObject& operator=(const GameObject&) = delete;
    ~GameObject();

    const std::string& name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    int layer() const { return layer_; }
    void SetLayer(int layer) { layer_ = layer; }
    const std::string& tag() const { return tag_; }
    void SetTag(std::string tag) { tag_ = std::move(tag); }

    bool activeSelf() const { return activeSelf_; }
    bool activeInHierarchy() const;
    void SetActive(bool active);

    bool destroyed() const { return destroyed_; }
    Scene* scene() const { return scene_; }

    Transform& transform() { return transform_; }
    const Transform& transform() const { return transform_; }

    GameObject* parent() const { return parent_; }
    const std::vector<std::shared_ptr<GameObject>>& children() const { return children_; }
    int childCount() const { return static_cast<int>(children_.size()); }
    GameObject* GetChild(int index) const;
    // Moves this object under `parent` (null: the root of its scene). With worldPositionStays
    // the world position, rotation and scale are kept.
    void SetParent(GameObject* parent, bool worldPositionStays = true);
    // A descendant by relative path ("OutArea/up"), active or not.
    GameObject* FindChild(std::string_view path) const;
    int siblingIndex() const;
    void SetSiblingIndex(int index);

    template <class T, class... Args>
    T* AddComponent(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T>);
        auto c = std::make_shared<T>(std::forward<Args>(args)...);
        T* raw = c.get();
        Attach(std::move(c));
        return raw;
    }
    template <class T>
    T* GetComponent() const {
        for (auto& c : components_) {
            if (!c->destroyed()) {
                if (auto* t = dynamic_cast<T*>(c.get())) {
                    return t;
                }
            }
        }
        return nullptr;
    }
    template <class T>
    std::vector<T*> GetComponents() const {
        std::vector<T*> out;
        for (auto& c : components_) {
            if (auto* t = dynamic_cast<T*>(c.get()); t != nullptr && !c->destroyed()) {
                out.push_back(t);
            }
        }
        return out;
    }
    // Depth first, this object included; inactive objects only with includeInactive.
    template <class T>
    T* GetComponentInChildren(bool includeInactive = false) const {
        auto all = GetComponentsInChildren<T>(includeInactive);
        return all.empty() ? nullptr : all.front();
    }
    template <class T>
    std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
        std::vector<T*> out;
        CollectInChildren<T>(out, includeInactive);
        return out;
    }
    template <class T>
    T* GetComponentInParent(bool includeInactive = false) const {
        for (const GameObject* g = this; g != nullptr; g = g->parent_) {
            if (includeInactive || g->activeInHierarchy()) {
                if (auto* t = g->GetComponent<T>()) {
                    return t;
                }
            }
        }
        return nullptr;
    }
    const std::vector<std::shared_ptr<Component>>& components() const { return components_; }

  private:
    friend class Scene;
    friend class Application;
    friend class Component;
    friend void DestroyImmediate(GameObject* object);
    friend void DestroyImmediate(Component* component);

    void Attach(std::shared_ptr<Component> component);
    void PropagateActivation(bool nowActive);
    void DestroyNow();
    void DetachComponent(Component* component);
    void SetSceneRecursive(Scene* scene);
    template <class T>
    void CollectInChildren(std::vector<T*>& out, bool includeInactive) const {
        if (!includeInactive && !activeInHierarchy()) {
            return;
        }
        for (auto& c : components_) {
            if (auto* t = dynamic_cast<T*>(c.get()); t != nullptr && !c->destroyed()) {
                out.push_back(t);
            }
        }
        for (auto& child : children_) {
            child->CollectInChildren<T>(out, includeInactive);
        }
    }

    std::string name_;
    std::string tag_ = "Untagged";
    int layer_ = 0;
    bool activeSelf_ = true;
    bool destroyed_ = false;
    Scene* scene_ = nullptr;
    GameObject* parent_ = nullptr;
    Transform transform_{this};
    std::vector<std::shared_ptr<GameObject>> children_;
    std::vector<std::shared_ptr<Component>> components_;
};

// Destroys at the end of the current frame (children and components with it), or at the end of
// the first frame at which `seconds` of scaled time have passed.
void Destroy(GameObject* object, float seconds = 0);
void Destroy(Component* component, float seconds = 0);
// Destroys at once.
void DestroyImmediate(GameObject* object);
void DestroyImmediate(Component* component);
// Keeps a root object (and everything below it) alive across single scene loads.
void DontDestroyOnLoad(GameObject* object);

// A copy of a live object and everything below it under `parent` (null: the root of the active
// scene): names, tags, layers, active flags, transforms with their rectangle layout, and every
// component with its settings (Component::CloneTo; references into the copied tree point into
// the copy). A component of a type that is not copied is left out, with one warning per type.
// Awake and OnEnable run on the finished copy when it is active.
GameObject* Clone(const GameObject& original, GameObject* parent = nullptr);

}  // namespace engine
