// The script class "Component": what every component shows scripts (its scene object, its
// transform, its enabled flag, its name) and the lookups of sibling components by type name.
//
// A component class that scripts reach derives its class table from this one, so that its
// objects also answer gameObject, transform, enabled, ...:
//
//     using D = lua::bind::Def<AudioAsset, engine::Component>;
//     const lua::bind::ClassInfo& WrapAudioAsset() {
//         static const lua::bind::ClassInfo info = D::Class("AudioAsset", {
//             D::Method("Play", [](AudioAsset& a) { a.Play(); }),
//             D::Field("Volume", &AudioAsset::Volume),
//         });
//         return info;
//     }
//
// and is listed in Wrappers.cpp after WrapComponent(). Hand a component to scripts with
// ComponentRef(pointer) (SceneObjects.h); GameObject:GetComponent("AudioAsset") then answers
// it as an AudioAsset, matched by its TypeName().
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"

namespace moonport {

bool ComponentMatches(const engine::Component& component, std::string_view typeName) {
    if (typeName == component.TypeName()) {
        return true;
    }
    for (const lua::bind::ClassInfo* cls = lua::bind::detail::FindClass(typeid(component)); cls != nullptr;
         cls = cls->base()) {
        if (cls->name() == typeName) {
            return true;
        }
    }
    return typeName == "Component";
}

std::shared_ptr<engine::Component> FindComponent(const engine::GameObject& owner, std::string_view typeName) {
    for (const auto& component : owner.components()) {
        if (!component->destroyed() && ComponentMatches(*component, typeName)) {
            return component;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<engine::Component>> FindComponents(const engine::GameObject& owner,
                                                               std::string_view typeName) {
    std::vector<std::shared_ptr<engine::Component>> found;
    for (const auto& component : owner.components()) {
        if (!component->destroyed() && ComponentMatches(*component, typeName)) {
            found.push_back(component);
        }
    }
    return found;
}

namespace {

void CollectInChildren(const engine::GameObject& at, std::string_view typeName, bool includeInactive,
                       bool firstOnly, std::vector<std::shared_ptr<engine::Component>>& found) {
    if (!includeInactive && !at.activeInHierarchy()) {
        return;
    }
    for (const auto& component : at.components()) {
        if (firstOnly && !found.empty()) {
            return;
        }
        if (!component->destroyed() && ComponentMatches(*component, typeName)) {
            found.push_back(component);
        }
    }
    for (const auto& child : at.children()) {
        if (firstOnly && !found.empty()) {
            return;
        }
        if (!child->destroyed()) {
            CollectInChildren(*child, typeName, includeInactive, firstOnly, found);
        }
    }
}

}  // namespace

std::vector<std::shared_ptr<engine::Component>> FindComponentsInChildren(const engine::GameObject& owner,
                                                                         std::string_view typeName,
                                                                         bool includeInactive,
                                                                         bool firstOnly) {
    std::vector<std::shared_ptr<engine::Component>> found;
    CollectInChildren(owner, typeName, includeInactive, firstOnly, found);
    return found;
}

const lua::bind::ClassInfo& WrapComponent() {
    using D = lua::bind::Def<engine::Component>;
    static const lua::bind::ClassInfo info = D::Class(
        "Component",
        {
            D::ReadOnly("gameObject", [](const engine::Component& c) { return ObjectRef(c.gameObject()); }),
            D::ReadOnly("transform",
                        [](const engine::Component& c) {
                            return c.gameObject() ? TransformRef(&c.transform()) : nullptr;
                        }),
            D::Property(
                "enabled", [](const engine::Component& c) { return c.enabled(); },
                [](engine::Component& c, bool value) { c.SetEnabled(value); }),
            D::ReadOnly("isActiveAndEnabled",
                        [](const engine::Component& c) { return c.isActiveAndEnabled(); }),
            D::ReadOnly("name", [](const engine::Component& c) { return c.name(); }),
            D::ReadOnly("typeName", [](const engine::Component& c) { return std::string(c.TypeName()); }),
            D::Method("GetComponent",
                      [](const engine::Component& c, const std::string& type) {
                          return c.gameObject() ? FindComponent(*c.gameObject(), type) : nullptr;
                      }),
        });
    return info;
}

}  // namespace moonport
