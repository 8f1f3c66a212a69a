/*
 * Finds a canvas's root through its parent objects and reads its sorting fields.
 */
#include "engine/ui/Canvas.h"

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"

namespace engine {

// The walk continues past the first canvas found: with A above B above this one, A is returned.
Canvas* Canvas::rootCanvas() const {
    Canvas* top = const_cast<Canvas*>(this);
    if (gameObject() == nullptr) {
        return top;
    }
    for (GameObject* g = gameObject()->parent(); g != nullptr; g = g->parent()) {
        if (auto* c = g->GetComponent<Canvas>()) {
            top = c;
        }
    }
    return top;
}

void Canvas::ApplyFields(const nlohmann::json& fields) {
    ReadField(fields, "sortingOrder", sortingOrder);
    ReadField(fields, "overrideSorting", overrideSorting);
}

}  // namespace engine
