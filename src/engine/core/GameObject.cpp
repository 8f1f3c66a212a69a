/*
 * Keeps the tree of scene objects consistent while objects are created, found, moved, switched on
 * or off, destroyed and cloned. An object is owned by one list, its parent's children or its
 * scene's roots, and points back with raw pointers, so code that moves it updates list and
 * pointers together. Activity is derived from the flags up the parent chain; when it changes,
 * PropagateActivation tells the components first and then the children. Callbacks may alter the
 * tree in the middle of a walk, so the walks hold shared pointers of their own. Cloning builds an
 * inactive copy and switches it on last.
 */
#include "engine/core/GameObject.h"

#include <algorithm>

#include "engine/core/Application.h"
#include "engine/core/Guarded.h"
#include "engine/core/Log.h"
#include "engine/core/Scene.h"

namespace engine {
namespace {

// Empty elements are dropped, so "/a//b" gives "a" and "b", and "" or "/" gives no parts at all.
// The parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> SplitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        if (!part.empty()) {
            parts.push_back(part);
        }
        // The last element has no slash after it; without this stop, npos + 1 would wrap to 0 and
        // the loop would never advance.
        if (slash == std::string_view::npos) {
            break;
        }
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// An inactive object ends the search of its whole branch, since nothing below it can be active in
// the hierarchy. The object itself is tested before its children, and the first match wins.
GameObject* FindByNameDepthFirst(GameObject* go, std::string_view name) {
    if (!go->activeInHierarchy()) {
        return nullptr;
    }
    if (go->name() == name) {
        return go;
    }
    for (auto& child : go->children()) {
        if (auto* found = FindByNameDepthFirst(child.get(), name)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

GameObject::GameObject(std::string name) : name_(std::move(name)) {}

GameObject::~GameObject() = default;

// The returned pointer does not own the object; the parent's list or the scene does. A new object
// has no components yet, so there is nobody to notify of its activation.
GameObject* GameObject::Create(std::string name, GameObject* parent) {
    auto go = std::make_shared<GameObject>(std::move(name));
    GameObject* raw = go.get();
    if (parent != nullptr) {
        raw->parent_ = parent;
        raw->scene_ = parent->scene_;
        parent->children_.push_back(std::move(go));
    } else {
        Scene* scene = SceneManager::GetActiveScene();
        // With no active scene, one is made, so a root object always gets an owner before the
        // local shared pointer goes away.
        if (scene == nullptr) {
            scene = SceneManager::CreateScene("Main");
        }
        scene->AddRoot(std::move(go));
    }
    return raw;
}

GameObject* GameObject::Find(std::string_view pathOrName) {
    auto parts = SplitPath(pathOrName);
    if (parts.empty()) {
        return nullptr;
    }
    for (Scene* scene : SceneManager::AllScenes()) {
        for (GameObject* root : scene->GetRootGameObjects()) {
            // A single element is searched for at any depth, while a longer path has to start at a
            // root object and go down child by child.
            if (parts.size() == 1) {
                if (auto* found = FindByNameDepthFirst(root, parts[0])) {
                    return found;
                }
                continue;
            }
            if (root->name() != parts[0]) {
                continue;
            }
            GameObject* at = root;
            for (size_t i = 1; i < parts.size() && at != nullptr; ++i) {
                at = at->FindChild(parts[i]);
            }
            // FindChild also walks through inactive objects, so the activity is tested here. On a
            // failure the loop goes on, because another root may carry the same name.
            if (at != nullptr && at->activeInHierarchy()) {
                return at;
            }
        }
    }
    return nullptr;
}

// Computed on each call by climbing the parents: one ancestor that is switched off or destroyed
// makes everything below it inactive.
bool GameObject::activeInHierarchy() const {
    if (!activeSelf_ || destroyed_) {
        return false;
    }
    return parent_ == nullptr || parent_->activeInHierarchy();
}

void GameObject::SetActive(bool active) {
    if (activeSelf_ == active || destroyed_) {
        return;
    }
    // The effective state is compared before and after the flag changes. Under an inactive parent
    // only the flag is stored and no callback runs; it takes effect when the parent becomes
    // active.
    bool was = activeInHierarchy();
    activeSelf_ = active;
    bool now = activeInHierarchy();
    if (was != now) {
        PropagateActivation(now);
    }
}

namespace {

// The components and children an activation walks, held while their callbacks run (they may add,
// remove or destroy others). One stack per thread, shared by the nested walks, so that a warm
// activation allocates nothing.
template <class T>
class ActivationStack {
  public:
    // Each walk owns the slice from base_ to end_. If an outer walk holds 3 items at 0 to 2, a
    // nested one starts at base_ 3, and its destructor cuts the stack back to 3. This relies on
    // walks ending in reverse order of their start, which scoped locals ensure.
    explicit ActivationStack(const std::vector<std::shared_ptr<T>>& items)
        : stack_(Stack()), base_(stack_.size()) {
        stack_.insert(stack_.end(), items.begin(), items.end());
        end_ = stack_.size();
    }
    ~ActivationStack() { stack_.resize(base_); }
    ActivationStack(const ActivationStack&) = delete;
    ActivationStack& operator=(const ActivationStack&) = delete;
    std::size_t size() const { return end_ - base_; }
    // Stays alive while the walk runs; nested walks may move the stack's storage.
    T* operator[](std::size_t i) const { return stack_[base_ + i].get(); }

  private:
    static std::vector<std::shared_ptr<T>>& Stack() {
        thread_local std::vector<std::shared_ptr<T>> stack;
        return stack;
    }
    std::vector<std::shared_ptr<T>>& stack_;
    std::size_t base_;
    std::size_t end_;
};

}  // namespace

// Call it only when the effective state has really changed. The object holds itself through
// `keep`, because a callback may remove the last other reference to it.
void GameObject::PropagateActivation(bool nowActive) {
    auto keep = shared_from_this();
    {
        // The inner scope gives the component slice back before the children are walked, so it
        // does not pile up with the depth of the tree.
        ActivationStack<Component> comps(components_);
        for (std::size_t i = 0; i < comps.size(); ++i) {
            comps[i]->NotifyActivation(nowActive);
        }
    }
    ActivationStack<GameObject> kids(children_);
    for (std::size_t i = 0; i < kids.size(); ++i) {
        // A child whose own flag is off was inactive before and stays so, hence its branch is
        // skipped. The flag is read when the child's turn comes, so changes made by earlier
        // callbacks count.
        if (kids[i]->activeSelf_) {
            kids[i]->PropagateActivation(nowActive);
        }
    }
}

GameObject* GameObject::GetChild(int index) const {
    if (index < 0 || index >= childCount()) {
        return nullptr;
    }
    return children_[static_cast<size_t>(index)].get();
}

// Each object keeps its own scene pointer, so a move has to update the whole branch, inactive
// objects included.
void GameObject::SetSceneRecursive(Scene* scene) {
    scene_ = scene;
    for (auto& child : children_) {
        child->SetSceneRecursive(scene);
    }
}

void GameObject::SetParent(GameObject* parent, bool worldPositionStays) {
    if (parent == parent_ || parent == this) {
        return;
    }
    // Climbs from the new parent to its root. Meeting this object there means the parent lies
    // below it, and linking them would cut the branch off from every scene.
    for (GameObject* p = parent; p != nullptr; p = p->parent_) {
        if (p == this) {
            return;  // would make a cycle
        }
    }
    // World values and activity are read while the old parent is still linked, as both depend on
    // the parent chain.
    Vector3 worldPos = transform_.position();
    Quaternion worldRot = transform_.rotation();
    Vector3 worldScale = transform_.lossyScale();
    bool wasActive = activeInHierarchy();

    // `self` takes over the ownership from the old list. Without it, erasing the entry could
    // destroy the object in the middle of the move.
    std::shared_ptr<GameObject> self;
    if (parent_ != nullptr) {
        auto& siblings = parent_->children_;
        auto it = std::find_if(siblings.begin(), siblings.end(), [this](auto& c) { return c.get() == this; });
        if (it != siblings.end()) {
            self = *it;
            siblings.erase(it);
        }
    } else if (scene_ != nullptr) {
        self = scene_->RemoveRoot(this);
    }
    if (!self) {
        self = shared_from_this();
    }
    parent_ = parent;
    if (parent != nullptr) {
        parent->children_.push_back(self);
        SetSceneRecursive(parent->scene_);
    } else {
        // An object that becomes a root stays in the scene it was in; only one without a scene
        // goes to the active one.
        Scene* scene = scene_ != nullptr ? scene_ : SceneManager::GetActiveScene();
        if (scene == nullptr) {
            scene = SceneManager::CreateScene("Main");
        }
        scene->AddRoot(self);
    }
    if (worldPositionStays) {
        transform_.SetPosition(worldPos);
        transform_.SetRotation(worldRot);
        Vector3 parentScale = parent != nullptr ? parent->transform_.lossyScale() : Vector3{1, 1, 1};
        // The local scale is the world scale divided by the new parent's, per axis: world 6 under
        // a parent of 2 gives 3. An axis on which the parent is 0 gets 0 rather than infinity.
        auto div = [](float a, float b) { return b == 0 ? 0.0f : a / b; };
        transform_.SetLocalScale({div(worldScale.x, parentScale.x), div(worldScale.y, parentScale.y),
                                  div(worldScale.z, parentScale.z)});
    }
    // Callbacks come last, so they see the finished links and transform, and they run only if the
    // new ancestors change the effective state.
    bool nowActive = activeInHierarchy();
    if (wasActive != nowActive) {
        PropagateActivation(nowActive);
    }
}

// Takes the first live child of that name at each level and does not go back to try a later
// sibling of the same name. An empty path answers this object itself.
GameObject* GameObject::FindChild(std::string_view path) const {
    auto parts = SplitPath(path);
    const GameObject* at = this;
    for (auto part : parts) {
        const GameObject* next = nullptr;
        for (auto& child : at->children_) {
            if (!child->destroyed_ && child->name_ == part) {
                next = child.get();
                break;
            }
        }
        if (next == nullptr) {
            return nullptr;
        }
        at = next;
    }
    return const_cast<GameObject*>(at);
}

// A linear search of the owning list. An object that is in no list answers 0, the same as a first
// child.
int GameObject::siblingIndex() const {
    const auto* list =
        parent_ != nullptr ? &parent_->children_ : (scene_ != nullptr ? &scene_->roots_ : nullptr);
    if (list == nullptr) {
        return 0;
    }
    for (size_t i = 0; i < list->size(); ++i) {
        if ((*list)[i].get() == this) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

void GameObject::SetSiblingIndex(int index) {
    auto* list = parent_ != nullptr ? &parent_->children_ : (scene_ != nullptr ? &scene_->roots_ : nullptr);
    if (list == nullptr) {
        return;
    }
    auto it = std::find_if(list->begin(), list->end(), [this](auto& c) { return c.get() == this; });
    if (it == list->end()) {
        return;
    }
    auto self = *it;
    list->erase(it);
    // Clamped after the removal, so the index refers to the list without this object: in a list of
    // 4, index 10 becomes 3, the last place, and a negative index becomes 0.
    size_t at = std::clamp<size_t>(static_cast<size_t>(std::max(index, 0)), 0, list->size());
    list->insert(list->begin() + static_cast<std::ptrdiff_t>(at), self);
}

// The back pointer, the list and the registration are in place before the activation, so callbacks
// it triggers can already reach the object and its other components.
void GameObject::Attach(std::shared_ptr<Component> component) {
    component->gameObject_ = this;
    components_.push_back(component);
    Application::Instance().Register(component);
    if (activeInHierarchy()) {
        component->NotifyActivation(true);
    }
}

void GameObject::DetachComponent(Component* component) {
    std::erase_if(components_, [component](auto& c) { return c.get() == component; });
}

// Tears down depth first: children, then all deactivations of this object, then the OnDestroy
// calls, and the links last. Callbacks therefore still find the object linked to its parent and
// scene.
void GameObject::DestroyNow() {
    if (destroyed_) {
        return;
    }
    auto keep = shared_from_this();
    bool wasActive = activeInHierarchy();
    // A copy, because each child erases itself from children_ as it goes.
    auto kids = children_;
    for (auto& child : kids) {
        child->DestroyNow();
    }
    auto comps = components_;
    for (auto& c : comps) {
        if (wasActive) {
            c->NotifyActivation(false);
        }
    }
    for (auto& c : comps) {
        // OnDestroy pairs with a component's awakening, so one that never woke gets none. Its
        // routines are ended either way.
        if (c->awoken_ && !c->destroyed_) {
            Guarded(c.get(), "OnDestroy", [&c] { c->OnDestroy(); });
        }
        RoutineScheduler::EndAll(c.get());
        c->destroyed_ = true;
    }
    destroyed_ = true;
    components_.clear();
    // Leaving the owner's list may drop the last owning reference; `keep` holds the object until
    // the method returns. The raw pointers are cleared because others may still hold the object
    // afterwards.
    if (parent_ != nullptr) {
        std::erase_if(parent_->children_, [this](auto& c) { return c.get() == this; });
        parent_ = nullptr;
    } else if (scene_ != nullptr) {
        scene_->RemoveRoot(this);
    }
    scene_ = nullptr;
    children_.clear();
}

void Destroy(GameObject* object, float seconds) {
    if (object != nullptr) {
        Application::Instance().ScheduleDestroy(object, seconds);
    }
}

void Destroy(Component* component, float seconds) {
    if (component != nullptr) {
        Application::Instance().ScheduleDestroy(component, seconds);
    }
}

void DestroyImmediate(GameObject* object) {
    if (object != nullptr) {
        object->DestroyNow();
    }
}

void DestroyImmediate(Component* component) {
    if (component == nullptr || component->destroyed()) {
        return;
    }
    // Holds the component past DetachComponent, which erases the owner's reference to it.
    auto keep = component->shared_from_this();
    GameObject* go = component->gameObject();
    component->NotifyActivation(false);
    if (component->awoken_) {
        Guarded(component, "OnDestroy", [component] { component->OnDestroy(); });
    }
    RoutineScheduler::EndAll(component);
    component->destroyed_ = true;
    if (go != nullptr) {
        go->DetachComponent(component);
    }
}

void DontDestroyOnLoad(GameObject* object) {
    if (object == nullptr || object->destroyed()) {
        return;
    }
    while (object->parent() != nullptr) {
        object = object->parent();  // the whole root survives, as the engine does
    }
    Scene* persistent = SceneManager::PersistentScene();
    if (object->scene() == persistent) {
        return;
    }
    // Ownership passes from the old scene's root list to the persistent one. If no list held the
    // object, the reference comes from the object itself.
    std::shared_ptr<GameObject> self;
    if (object->scene() != nullptr) {
        self = object->scene()->RemoveRoot(object);
    }
    if (!self) {
        self = object->shared_from_this();
    }
    persistent->AddRoot(std::move(self));
}

}  // namespace engine

namespace engine {

// An object outside the copied tree maps to itself, so a copy's references to outside objects keep
// pointing where the original's did.
GameObject* CloneMap::Map(GameObject* original) const {
    for (const auto& [from, to] : objects_) {
        if (from == original) {
            return to;
        }
    }
    return original;
}

Component* CloneMap::Map(Component* original) const {
    for (const auto& [from, to] : components_) {
        if (from == original) {
            return to;
        }
    }
    return original;
}

namespace {

// Expects a live original. The copy is registered in the map before its children are made, and the
// top copy is returned inactive, so restoring the children's own flags here wakes nothing.
GameObject* CopyObjects(const GameObject& original, GameObject* parent, CloneMap& map) {
    GameObject* copy = GameObject::Create(original.name(), parent);
    copy->SetActive(false);  // nothing below wakes before it is complete
    copy->SetTag(original.tag());
    copy->SetLayer(original.layer());
    copy->transform().CopyLocalFrom(original.transform());
    map.Add(&original, copy);
    for (const auto& child : original.children()) {
        if (!child->destroyed()) {
            GameObject* childCopy = CopyObjects(*child, copy, map);
            childCopy->SetActive(child->activeSelf());
        }
    }
    return copy;
}

}  // namespace

// Works in passes: objects, then components, then references, then activation. A component may
// refer to one that is copied after it, so no reference is remapped until every copy exists.
GameObject* Clone(const GameObject& original, GameObject* parent) {
    CloneMap map;
    GameObject* root = CopyObjects(original, parent, map);
    static std::vector<std::string> warned;
    for (const auto& [from, to] : map.objects()) {
        for (const auto& component : from->components()) {
            if (component->destroyed()) {
                continue;
            }
            Component* copy = component->CloneTo(*to);
            if (copy == nullptr) {
                const std::string type = component->TypeName();
                // The list is static, so the warning appears once per type for the whole run, not
                // once per clone.
                if (std::find(warned.begin(), warned.end(), type) == warned.end()) {
                    warned.push_back(type);
                    Log::Warning("[Engine] Failed to copy the component '" + type + "' of '" + from->name() +
                                 "': components of this type are not copied.");
                }
                continue;
            }
            copy->SetEnabled(component->enabled());
            map.Add(component.get(), copy);
        }
    }
    for (const auto& [from, copy] : map.components()) {
        // Guarded logs a standard exception and returns, so one component that fails to remap does
        // not stop the others.
        Guarded(copy, "RemapClone", [&map, copy = copy] { copy->RemapClone(map); });
    }
    // This is the step that can wake the tree; for an inactive original it changes nothing.
    root->SetActive(original.activeSelf());
    return root;
}

}  // namespace engine
