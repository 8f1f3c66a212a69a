// Base of everything that attaches to a scene object: the lifecycle callbacks the frame loop
// calls (create, enable, start, frame, after-frame, physics step, draw, destroy) and routines.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/core/Routine.h"

namespace engine {

class CloneMap;
class GameObject;
class Transform;

class Component : public std::enable_shared_from_this<Component> {
  public:
    Component() = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;
    virtual ~Component() = default;

    GameObject* gameObject() const { return gameObject_; }
    Transform& transform() const;
    const std::string& name() const;

    bool enabled() const { return enabled_; }
    void SetEnabled(bool value);
    bool isActiveAndEnabled() const;
    bool destroyed() const { return destroyed_; }
    bool started() const { return started_; }

    // Starts a routine owned by this component: it runs at once up to its first wait, then
    // resumes once per frame when its wait is over. Starting a stopped routine again resumes it
    // where it stopped. Routines end when the component or its object is destroyed.
    Routine StartRoutine(Routine routine);
    void StopRoutine(const Routine& routine);
    void StopAllRoutines();
    // Calls fn after `seconds` of scaled time, even while the object is inactive.
    void Invoke(std::function<void()> fn, float seconds);
    void CancelInvokes();

    // Lifecycle, in the order the frame loop calls them.
    virtual void Awake() {}
    virtual void OnEnable() {}
    virtual void Start() {}
    virtual void FixedUpdate() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void OnGUI() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}

    // Names the component's type for messages and lookups; overridden where scripts see it.
    virtual const char* TypeName() const { return "Component"; }

    // Copying (engine::Clone): a new component of this type on `owner`, a copy of this one's
    // object, carrying this one's settings (what a layout or a script sets; not the state of its
    // work: listeners added at run time, pools, what it is busy with). Null: the type is not
    // copied. The owner is inactive meanwhile, so Awake runs on the finished copy.
    virtual Component* CloneTo(GameObject& owner) const {
        (void)owner;
        return nullptr;
    }
    // Called on each copy once the whole tree is copied: references into the copied tree are
    // turned into references to their copies (references outside it stay).
    virtual void RemapClone(const CloneMap& map) { (void)map; }

  private:
    friend class GameObject;
    friend class Application;
    friend void DestroyImmediate(Component* component);

    void NotifyActivation(bool nowActive);

    GameObject* gameObject_ = nullptr;
    bool enabled_ = true;
    bool awoken_ = false;
    bool onEnableCalled_ = false;
    bool started_ = false;
    bool destroyed_ = false;
};

// A weak reference to an engine object that reports destruction instead of dangling.
template <class T>
class Handle {
  public:
    Handle() = default;
    Handle(std::nullptr_t) {}
    explicit Handle(const std::shared_ptr<T>& p) : ptr_(p) {}
    explicit Handle(T* p) {
        if (p != nullptr) {
            ptr_ = std::static_pointer_cast<T>(p->shared_from_this());
        }
    }
    template <class U>
    Handle(const Handle<U>& other) : ptr_(other.weak()) {}

    T* get() const {
        auto s = ptr_.lock();
        if (!s || s->destroyed()) {
            return nullptr;
        }
        return s.get();
    }
    std::shared_ptr<T> lock() const {
        auto s = ptr_.lock();
        return s && !s->destroyed() ? s : nullptr;
    }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool alive() const { return get() != nullptr; }
    const std::weak_ptr<T>& weak() const { return ptr_; }
    void reset() { ptr_.reset(); }

  private:
    std::weak_ptr<T> ptr_;
};

// What engine::Clone copied: each original object and component of the tree and its copy.
class CloneMap {
  public:
    void Add(const GameObject* original, GameObject* copy) { objects_.emplace_back(original, copy); }
    void Add(const Component* original, Component* copy) { components_.emplace_back(original, copy); }
    // The copy, or the original itself when it lies outside the copied tree (null stays null).
    GameObject* Map(GameObject* original) const;
    Component* Map(Component* original) const;
    template <class T>
    Handle<T> Map(const Handle<T>& handle) const {
        T* original = handle.get();
        if (original == nullptr) {
            return Handle<T>();
        }
        if constexpr (std::is_base_of_v<Component, T>) {
            return Handle<T>(dynamic_cast<T*>(Map(static_cast<Component*>(original))));
        } else {
            return Handle<T>(Map(static_cast<GameObject*>(original)));
        }
    }
    const std::vector<std::pair<const GameObject*, GameObject*>>& objects() const { return objects_; }
    const std::vector<std::pair<const Component*, Component*>>& components() const { return components_; }

  private:
    std::vector<std::pair<const GameObject*, GameObject*>> objects_;
    std::vector<std::pair<const Component*, Component*>> components_;
};

}  // namespace engine
