// Masks: a rectangle mask clips everything below it to its rectangle (drawing and hits); a
// graphic mask does the same with its own graphic's rectangle and may hide that graphic.
#pragma once

#include <nlohmann/json.hpp>

#include "engine/core/Component.h"
#include "engine/core/Transform.h"
#include "engine/widgets/Graphics.h"

namespace engine {

class RectMask2D : public Component, public RaycastFilter {
  public:
    bool IsRaycastLocationValid(Vector2 screenPoint, const Camera* eventCamera) override;
    void Awake() override { transform().MakeRect(); }
    void ApplyFields(const nlohmann::json&) {}
    const char* TypeName() const override { return "RectMask2D"; }
    Component* CloneTo(GameObject& owner) const override;
};

class Mask : public Component, public RaycastFilter {
  public:
    bool showMaskGraphic = true;
    bool IsRaycastLocationValid(Vector2 screenPoint, const Camera* eventCamera) override;
    void Awake() override { transform().MakeRect(); }
    // Reads "showMaskGraphic".
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "Mask"; }
    Component* CloneTo(GameObject& owner) const override;
};

}  // namespace engine
