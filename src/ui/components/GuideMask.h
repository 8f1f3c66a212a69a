// The tutorial overlay: a full-screen mask that takes every touch except those inside a
// highlight frame placed over one target element (only while clicking through is allowed); the
// frame and its two markers (the mask's siblings "guideImg", "point1", "point2") follow the
// target every frame. DispatchNotify reports "Guide_Click" to the scripts. The mask's image
// leaves the target's rectangle out, so the target shows as it is, not dimmed. Needs the interface
// canvases and the script host.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/Graphics.h"

namespace moonport {

class GuideMask : public engine::BaseMeshEffect, public engine::RaycastFilter {
  public:
    // The most recently created mask.
    static inline engine::Handle<GuideMask> Instance;
    // A free slot for the scripts.
    static inline engine::Vector2 inputPos{};

    engine::Transform* targetRect = nullptr;
    engine::Handle<engine::GameObject> point1, point2, guideRect;
    engine::Handle<engine::Image> guideMask;
    engine::Handle<engine::GameObject> curTarget;
    engine::Vector3 curOffset{};
    engine::Handle<engine::Canvas> curCanvas;
    bool canClick = false;
    bool canRay = false;

    // Stores the three values and places the frame over the target.
    void Guide(engine::Canvas* canvas, engine::GameObject* target, engine::Vector3 offset);
    // The target's world position as a point of the canvas rectangle (z = 0), seen by `camera`.
    engine::Vector3 GetGuideObjPos(engine::Canvas* canvas, engine::GameObject* target,
                                   const engine::Camera* camera);
    // A world position as a local point of the canvas rectangle, through its world camera.
    engine::Vector2 WorldToScreenPoint(engine::Canvas* canvas, engine::Vector3 world);
    // True (the mask takes the touch) outside the frame or while clicking through is off.
    bool IsRaycastLocationValid(engine::Vector2 screenPoint, const engine::Camera* eventCamera) override;
    void GuideNotify() {}
    // Sends ("Guide_Click", 1) to the scripts.
    void DispatchNotify();

    void Awake() override;
    void Update() override;
    // The mask's own image (a plain quad) with the target's rectangle left out.
    void ModifyMesh(engine::VertexHelper& vh) override;
    // Reads "canClick" and "canRay".
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "GuideMask"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
    void RemapClone(const engine::CloneMap& map) override;

  private:
    void SetHole(std::optional<engine::Rect> hole);

    bool warnedCanvas_ = false;
    bool targetIsFrame_ = false;        // a copy's targetRect is its own frame once remapped
    std::optional<engine::Rect> hole_;  // the target, in the mask's local space
};

void RegisterGuideMask();

}  // namespace moonport
