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

}  // namespace engine
