// The script class "GameObject": a scene object's name, active state, place in the hierarchy,
// its transform and its components by type name; creating, finding, destroying (at once, at the
// end of the frame or after a delay), and instantiating templates or copying live objects.
// Scripts hold objects weakly: a destroyed object raises "attempt to use a destroyed GameObject".
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/content/Asset.h"
#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"

namespace moonport {
namespace {

using engine::GameObject;
using ObjectPtr = std::shared_ptr<GameObject>;
using ComponentPtr = std::shared_ptr<engine::Component>;

ObjectPtr Instantiate(const engine::Asset& asset, GameObject* parent) {
    const auto* layout = dynamic_cast<const engine::GameObjectTemplate*>(&asset);
    if (layout == nullptr) {
        throw lua::ScriptError("GameObject.Instantiate needs a GameObject template, not a " +
                               std::string(asset.TypeName()) + " ('" + asset.name() + "')");
    }
    return ObjectRef(layout->Instantiate(parent));
}

}  // namespace

const lua::bind::ClassInfo& WrapGameObject() {
    using D = lua::bind::Def<GameObject>;
    static const lua::bind::ClassInfo info = D::Class(
        "GameObject",
        {
            D::StaticMethod(
                "New", [] { return ObjectRef(GameObject::Create("New Game Object")); },
                [](const std::string& name) { return ObjectRef(GameObject::Create(name)); },
                [](const std::string& name, GameObject* parent) {
                    return ObjectRef(GameObject::Create(name, parent));
                }),
            D::StaticMethod("Find",
                            [](const std::string& path) { return ObjectRef(GameObject::Find(path)); }),
            D::StaticMethod(
                "Destroy", [](GameObject* object) { engine::Destroy(object); },
                [](GameObject* object, float seconds) { engine::Destroy(object, seconds); },
                [](engine::Component* component) { engine::Destroy(component); },
                [](engine::Component* component, float seconds) { engine::Destroy(component, seconds); }),
            D::StaticMethod(
                "DestroyImmediate", [](GameObject* object) { engine::DestroyImmediate(object); },
                [](engine::Component* component) { engine::DestroyImmediate(component); }),
            D::StaticMethod("DontDestroyOnLoad",
                            [](GameObject* object) { engine::DontDestroyOnLoad(object); }),
            // A template asset is built; a live object is copied with everything below it.
            D::StaticMethod(
                "Instantiate", [](const engine::Asset& layout) { return Instantiate(layout, nullptr); },
                [](const engine::Asset& layout, GameObject* parent) { return Instantiate(layout, parent); },
                [](const engine::Asset& layout, engine::Transform* parent) {
                    return Instantiate(layout, parent != nullptr ? parent->gameObject() : nullptr);
                },
                [](const GameObject& original) { return ObjectRef(engine::Clone(original, nullptr)); },
                [](const GameObject& original, GameObject* parent) {
                    return ObjectRef(engine::Clone(original, parent));
                },
                [](const GameObject& original, engine::Transform* parent) {
                    return ObjectRef(
                        engine::Clone(original, parent != nullptr ? parent->gameObject() : nullptr));
                }),
            D::Property(
                "name", [](const GameObject& g) { return g.name(); },
                [](GameObject& g, const std::string& name) { g.SetName(name); }),
            D::Property(
                "layer", [](const GameObject& g) { return g.layer(); },
                [](GameObject& g, int layer) { g.SetLayer(layer); }),
            D::Property(
                "tag", [](const GameObject& g) { return g.tag(); },
                [](GameObject& g, const std::string& tag) { g.SetTag(tag); }),
            D::ReadOnly("activeSelf", [](const GameObject& g) { return g.activeSelf(); }),
            D::ReadOnly("activeInHierarchy", [](const GameObject& g) { return g.activeInHierarchy(); }),
            D::Method("SetActive", [](GameObject& g, bool active) { g.SetActive(active); }),
            D::ReadOnly("transform",
                        [](const GameObject& g) {
                            return TransformRef(const_cast<engine::Transform*>(&g.transform()));
                        }),
            D::ReadOnly("parent", [](const GameObject& g) { return ObjectRef(g.parent()); }),
            D::ReadOnly("childCount", [](const GameObject& g) { return g.childCount(); }),
            D::Method("GetChild",
                      [](const GameObject& g, int index) { return ObjectRef(g.GetChild(index)); }),
            D::Method("FindChild", [](const GameObject& g,
                                      const std::string& path) { return ObjectRef(g.FindChild(path)); }),
            D::Method(
                "SetParent", [](GameObject& g, GameObject* parent) { g.SetParent(parent); },
                [](GameObject& g, GameObject* parent, bool worldPositionStays) {
                    g.SetParent(parent, worldPositionStays);
                },
                [](GameObject& g, engine::Transform* parent) {
                    g.SetParent(parent != nullptr ? parent->gameObject() : nullptr);
                },
                [](GameObject& g, engine::Transform* parent, bool worldPositionStays) {
                    g.SetParent(parent != nullptr ? parent->gameObject() : nullptr, worldPositionStays);
                }),
            D::Method("GetComponent",
                      [](const GameObject& g, const std::string& type) { return FindComponent(g, type); }),
            D::Method("GetComponents",
                      [](const GameObject& g, const std::string& type) { return FindComponents(g, type); }),
            D::Method("GetComponentInChildren",
                      [](const GameObject& g, const std::string& type, std::optional<bool> includeInactive) {
                          auto found =
                              FindComponentsInChildren(g, type, includeInactive.value_or(false), true);
                          return found.empty() ? ComponentPtr{} : found.front();
                      }),
            D::Method("GetComponentsInChildren",
                      [](const GameObject& g, const std::string& type, std::optional<bool> includeInactive) {
                          return FindComponentsInChildren(g, type, includeInactive.value_or(false), false);
                      }),
            D::Method("AddComponent",
                      [](GameObject& g, const std::string& type) {
                          if (!engine::ComponentTypes::Has(type)) {
                              throw lua::ScriptError("GameObject.AddComponent: unknown component type '" +
                                                     type + "'");
                          }
                          return ComponentRef(
                              engine::ComponentTypes::Create(type, &g, nlohmann::json::object()));
                      }),
        });
    return info;
}

}  // namespace moonport
