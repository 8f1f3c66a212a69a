// Registries of live components of one kind (cameras, renderers, colliders), held as weak
// references so a destroyed component never dangles; needs only engine/core.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/core/Component.h"

namespace engine {

// Drops `component` from `registry`, and every entry whose component is already gone.
inline void Unregister(std::vector<std::weak_ptr<Component>>& registry, const Component* component) {
    registry.erase(std::remove_if(registry.begin(), registry.end(),
                                  [component](const std::weak_ptr<Component>& w) {
                                      auto s = w.lock();
                                      return !s || s.get() == component;
                                  }),
                   registry.end());
}

// The members of `registry` that live and are active and enabled, as the kind it holds.
template <class T>
std::vector<T*> ActiveMembers(const std::vector<std::weak_ptr<Component>>& registry) {
    std::vector<T*> out;
    for (const auto& w : registry) {
        if (auto s = w.lock(); s && !s->destroyed() && s->isActiveAndEnabled()) {
            out.push_back(static_cast<T*>(s.get()));
        }
    }
    return out;
}

}  // namespace engine
