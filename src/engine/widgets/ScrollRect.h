// A scroll view: a content rectangle moved inside a viewport by drags, horizontally and/or
// vertically, with unrestricted, elastic (spring back with elasticity 0.1) or clamped movement,
// inertia (velocity decays by the deceleration rate 0.135 per second), a normalised position
// (0..1; defined as 0 or 1 when the content is not larger than the view) and a value-changed
// event raised once per frame whenever the content moved, by any cause, from the frame it was
// given to the view on (a move in that very frame included). The drag handlers are public so that
// other components can forward drags to it; a disabled view ignores them.
#pragma once

#include <nlohmann/json.hpp>

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/widgets/EventSystem.h"
#include "engine/widgets/UiEvent.h"

namespace engine {

// Moves `current` towards `target` as a critically damped spring (the velocity is updated).
float SmoothDamp(float current, float target, float& velocity, float smoothTime, float deltaTime,
                 float maxSpeed = 1e30f);

class ScrollRect : public Component,
                   public IInitializePotentialDragHandler,
                   public IBeginDragHandler,
                   public IDragHandler,
                   public IEndDragHandler,
                   public IScrollHandler {
  public:
    enum class MovementType { Unrestricted = 0, Elastic = 1, Clamped = 2 };

    bool horizontal = true;
    bool vertical = true;
    MovementType movementType = MovementType::Elastic;
    float elasticity;
    bool inertia = true;
    float decelerationRate;
    float scrollSensitivity;
    UiEvent<Vector2> onValueChanged;

    ScrollRect();

    GameObject* content() const { return content_.get(); }
    void SetContent(GameObject* content);
    // The viewport (this object unless set).
    GameObject* viewport() const { return viewport_.get() != nullptr ? viewport_.get() : gameObject(); }
    void SetViewport(GameObject* viewport) { viewport_ = Handle<GameObject>(viewport); }

    Vector2 velocity() const { return velocity_; }
    void SetVelocity(Vector2 v) { velocity_ = v; }
    bool dragging() const { return dragging_; }

    Vector2 normalizedPosition();
    void SetNormalizedPosition(Vector2 value);
    float horizontalNormalizedPosition();
    void SetHorizontalNormalizedPosition(float value);
    float verticalNormalizedPosition();
    void SetVerticalNormalizedPosition(float value);
    void StopMovement() { velocity_ = {}; }

    void OnInitializePotentialDrag(PointerEventData& e) override;
    void OnBeginDrag(PointerEventData& e) override;
    void OnDrag(PointerEventData& e) override;
    void OnEndDrag(PointerEventData& e) override;
    void OnScroll(PointerEventData& e) override;

    void Awake() override;
    void LateUpdate() override;
    void OnEnable() override;

    // Reads "horizontal", "vertical", "movementType" (0..2 or "Unrestricted", "Elastic",
    // "Clamped"), "elasticity", "inertia", "decelerationRate", "scrollSensitivity", and
    // "content" / "viewport" (child paths, resolved when the view is created or starts).
    void ApplyFields(const nlohmann::json& fields);
    void Start() override;

    const char* TypeName() const override { return "ScrollRect"; }
    Component* CloneTo(GameObject& owner) const override;
    void RemapClone(const CloneMap& map) override;

  private:
    struct Bounds {
        Vector2 min, max;
        Vector2 size() const { return max - min; }
        bool operator==(const Bounds&) const = default;
    };
    void UpdateBounds();
    Vector2 CalculateOffset(Vector2 delta) const;
    void SetContentAnchoredPosition(Vector2 position);
    void SetNormalizedAxis(float value, int axis);
    float NormalizedAxis(int axis);
    void UpdatePrevData();
    void ResolvePaths();
    // Where the content was when the view got it: what its first frame compares against.
    void RecordBaseline();

    Handle<GameObject> content_;
    Handle<GameObject> viewport_;
    std::string contentPath_, viewportPath_;
    Vector2 velocity_{};
    bool dragging_ = false;
    bool scrolling_ = false;
    Vector2 pointerStartLocalCursor_{};
    Vector2 contentStartPosition_{};
    Bounds viewBounds_{}, contentBounds_{};
    Bounds prevViewBounds_{}, prevContentBounds_{};
    Vector2 prevPosition_{};
    bool hasPrev_ = false;
    bool baselineOnly_ = false;  // the first frame with the content compares its position only
};

}  // namespace engine
