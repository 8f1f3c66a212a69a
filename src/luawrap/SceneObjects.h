// Scene objects as the script bindings hand them out: shared pointers that scripts hold weakly.
// A scene object is owned by its parent or scene; its transform lives inside it, so a transform
// is handed out as an aliasing pointer on its object; components are owned by their object.
// Each answers nullptr for a missing or destroyed object (nil for scripts).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/core/Transform.h"

namespace moonport {

inline std::shared_ptr<engine::GameObject> ObjectRef(engine::GameObject* object) {
    if (object == nullptr || object->destroyed()) {
        return nullptr;
    }
    return object->weak_from_this().lock();
}

inline std::shared_ptr<engine::Transform> TransformRef(engine::Transform* transform) {
    if (transform == nullptr) {
        return nullptr;
    }
    auto owner = ObjectRef(transform->gameObject());
    if (!owner) {
        return nullptr;
    }
    return std::shared_ptr<engine::Transform>(owner, transform);
}

template <class T>
std::shared_ptr<T> ComponentRef(T* component) {
    if (component == nullptr || component->destroyed()) {
        return nullptr;
    }
    auto shared = component->weak_from_this().lock();
    if (!shared) {
        return nullptr;
    }
    return std::shared_ptr<T>(shared, component);
}

// Components of `owner` that answer to `typeName`: their TypeName(), or the name of the script
// class of their type or of one of its script base classes ("Component" matches every one).
bool ComponentMatches(const engine::Component& component, std::string_view typeName);
std::shared_ptr<engine::Component> FindComponent(const engine::GameObject& owner, std::string_view typeName);
std::vector<std::shared_ptr<engine::Component>> FindComponents(const engine::GameObject& owner,
                                                               std::string_view typeName);
// Depth first, `owner` included; inactive objects only with includeInactive.
std::vector<std::shared_ptr<engine::Component>> FindComponentsInChildren(const engine::GameObject& owner,
                                                                         std::string_view typeName,
                                                                         bool includeInactive,
                                                                         bool firstOnly);

}  // namespace moonport
