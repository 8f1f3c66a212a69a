/*
 * Decides whether a pointer position counts as a hit by testing it against the rectangle of the
 * component's own transform, and carries the one stored setting over from scene fields and into
 * clones.
 */
#include "engine/widgets/Mask.h"

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/widgets/Canvas.h"

namespace engine {

bool RectMask2D::IsRaycastLocationValid(Vector2 screenPoint, const Camera* eventCamera) {
    return RectTransformUtility::RectangleContainsScreenPoint(transform(), screenPoint, eventCamera);
}

bool Mask::IsRaycastLocationValid(Vector2 screenPoint, const Camera* eventCamera) {
    return RectTransformUtility::RectangleContainsScreenPoint(transform(), screenPoint, eventCamera);
}

void Mask::ApplyFields(const nlohmann::json& fields) {
    ReadField(fields, "showMaskGraphic", showMaskGraphic);
}

Component* RectMask2D::CloneTo(GameObject& owner) const {
    return owner.AddComponent<RectMask2D>();
}

// Settings are copied by hand, so a new field must be added here or clones keep its default.
Component* Mask::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<Mask>();
    copy->showMaskGraphic = showMaskGraphic;
    return copy;
}

}  // namespace engine
