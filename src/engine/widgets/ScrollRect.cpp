/*
 * Moves a content rectangle within a viewport in response to drags, the wheel, code and its own
 * velocity. UpdateBounds measures both rectangles in the viewport's space, and CalculateOffset
 * tells from them how far the content has left an edge uncovered, so the measuring must come
 * first. Drag and wheel handlers place the content at once; LateUpdate then springs or glides it,
 * derives a velocity from a running drag and compares with the state saved last time to raise the
 * change event. The normalised positions are computed from the same bounds.
 */
#include "engine/widgets/ScrollRect.h"

#include <algorithm>
#include <cmath>

#include "engine/content/SceneFile.h"
#include "engine/core/Time.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/UiDefaults.h"

namespace engine {
namespace {

// Softens an overshoot: the result keeps the sign and grows ever more slowly towards the view
// size. With a view of 100, an overshoot of 100 gives (1 - 1 / 1.55) * 100, about 35.5.
float RubberDelta(float overStretching, float viewSize) {
    if (viewSize == 0) {
        return 0;
    }
    return (1 - (1 / ((std::abs(overStretching) * 0.55f / viewSize) + 1))) * viewSize *
           (overStretching < 0 ? -1.0f : 1.0f);
}

float Axis(Vector2 v, int axis) {
    return axis == 0 ? v.x : v.y;
}

void SetAxis(Vector2& v, int axis, float value) {
    (axis == 0 ? v.x : v.y) = value;
}

}  // namespace

float SmoothDamp(float current, float target, float& velocity, float smoothTime, float deltaTime,
                 float maxSpeed) {
    // Keeps the division below from meeting a zero smoothTime.
    smoothTime = std::max(0.0001f, smoothTime);
    const float omega = 2.0f / smoothTime;
    const float x = omega * deltaTime;
    const float e = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
    float change = current - target;
    const float originalTo = target;
    const float maxChange = maxSpeed * smoothTime;
    // Limiting the distance caps the speed. The target is moved to match, so the true one is kept
    // in originalTo for the overshoot test.
    change = std::clamp(change, -maxChange, maxChange);
    target = current - change;
    const float temp = (velocity + omega * change) * deltaTime;
    velocity = (velocity - omega * temp) * e;
    float output = target + (change + temp) * e;
    // True once the output has reached or passed the real target: the value lands on it and the
    // velocity becomes 0 instead of swinging back.
    if ((originalTo - current > 0.0f) == (output > originalTo)) {
        output = originalTo;
        velocity = deltaTime > 0 ? (output - originalTo) / deltaTime : 0;
    }
    return output;
}

ScrollRect::ScrollRect()
    : elasticity(ui_defaults::kScrollElasticity),
      decelerationRate(ui_defaults::kScrollDecelerationRate),
      scrollSensitivity(ui_defaults::kScrollSensitivity) {}

void ScrollRect::OnEnable() {
    EventSystem::Install();
}

void ScrollRect::Awake() {
    ResolvePaths();
}

// A second try for paths that could not be resolved in Awake; handles already set are kept.
void ScrollRect::Start() {
    ResolvePaths();
}

void ScrollRect::ResolvePaths() {
    // The viewport goes first because SetContent measures the content against it. A handle that is
    // already set wins over its path.
    if (!viewport_ && !viewportPath_.empty()) {
        viewport_ = Handle<GameObject>(gameObject()->FindChild(viewportPath_));
    }
    if (!content_ && !contentPath_.empty()) {
        if (GameObject* c = gameObject()->FindChild(contentPath_)) {
            SetContent(c);
        }
    }
}

void ScrollRect::SetContent(GameObject* content) {
    content_ = Handle<GameObject>(content);
    if (content != nullptr) {
        RecordBaseline();
    } else {
        // Without content there is nothing to compare with, so the saved state is marked invalid.
        hasPrev_ = false;
    }
}

void ScrollRect::RecordBaseline() {
    // Measuring has to precede saving, as UpdatePrevData copies the bounds.
    UpdateBounds();
    UpdatePrevData();
    baselineOnly_ = true;
}

void ScrollRect::UpdateBounds() {
    GameObject* view = viewport();
    const Transform& vt = view->transform();
    Rect vr = vt.rect();
    viewBounds_ = {{vr.x, vr.y}, {vr.x + vr.width, vr.y + vr.height}};
    GameObject* c = content_.get();
    if (c == nullptr) {
        contentBounds_ = {};
        return;
    }
    // The content's corners in the viewport's space.
    Vector2 mn{1e30f, 1e30f}, mx{-1e30f, -1e30f};
    // Taking the extremes of the corners gives an upright box even when the content is rotated or
    // scaled against the viewport.
    for (const Vector3& w : c->transform().GetWorldCorners()) {
        Vector3 l = vt.InverseTransformPoint(w);
        mn = {std::min(mn.x, l.x), std::min(mn.y, l.y)};
        mx = {std::max(mx.x, l.x), std::max(mx.y, l.y)};
    }
    // Content smaller than the view counts as the view's size, placed by the content's pivot.
    Vector2 size = mx - mn;
    Vector2 centre{(mn.x + mx.x) / 2, (mn.y + mx.y) / 2};
    const Vector2 pivot = c->transform().pivot();
    const Vector2 excess = viewBounds_.size() - size;
    // Take a view from 0 to 100 and content from 60 to 100 with pivot 1 on an axis: excess is 60,
    // the centre moves from 80 to 50 and the size becomes 100. The box then covers the view
    // exactly, so content resting at its pivot's side needs no correction.
    if (excess.x > 0) {
        centre.x -= excess.x * (pivot.x - 0.5f);
        size.x = viewBounds_.size().x;
    }
    if (excess.y > 0) {
        centre.y -= excess.y * (pivot.y - 0.5f);
        size.y = viewBounds_.size().y;
    }
    contentBounds_ = {{centre.x - size.x / 2, centre.y - size.y / 2},
                      {centre.x + size.x / 2, centre.y + size.y / 2}};
}

// Returns the correction to add after moving the content by delta, or zero where the view stays
// covered. With a view from 0 to 100 and content from 0 to 300, a delta of 20 opens a gap of 20 at
// the low edge and gives -20. An axis that is switched off gets no correction.
Vector2 ScrollRect::CalculateOffset(Vector2 delta) const {
    Vector2 offset{};
    if (movementType == MovementType::Unrestricted) {
        return offset;
    }
    Vector2 mn = contentBounds_.min, mx = contentBounds_.max;
    if (horizontal) {
        mn.x += delta.x;
        mx.x += delta.x;
        if (mn.x > viewBounds_.min.x) {
            offset.x = viewBounds_.min.x - mn.x;
        } else if (mx.x < viewBounds_.max.x) {
            offset.x = viewBounds_.max.x - mx.x;
        }
    }
    if (vertical) {
        mn.y += delta.y;
        mx.y += delta.y;
        if (mx.y < viewBounds_.max.y) {
            offset.y = viewBounds_.max.y - mx.y;
        } else if (mn.y > viewBounds_.min.y) {
            offset.y = viewBounds_.min.y - mn.y;
        }
    }
    return offset;
}

void ScrollRect::SetContentAnchoredPosition(Vector2 position) {
    GameObject* c = content_.get();
    if (c == nullptr) {
        return;
    }
    Vector2 current = c->transform().anchoredPosition();
    // A locked axis keeps its present value, whatever the caller worked out for it.
    if (!horizontal) {
        position.x = current.x;
    }
    if (!vertical) {
        position.y = current.y;
    }
    if (position != current) {
        c->transform().SetAnchoredPosition(position);
        // Measured again so that later steps in the same frame see the new place.
        UpdateBounds();
    }
}

void ScrollRect::OnInitializePotentialDrag(PointerEventData& e) {
    if (e.button != PointerEventData::InputButton::Left) {
        return;
    }
    // Stops content that is still gliding, before OnBeginDrag takes over.
    velocity_ = {};
}

void ScrollRect::OnBeginDrag(PointerEventData& e) {
    if (e.button != PointerEventData::InputButton::Left || !isActiveAndEnabled() || !content_) {
        return;
    }
    UpdateBounds();
    pointerStartLocalCursor_ = {};
    RectTransformUtility::ScreenPointToLocalPointInRectangle(viewport()->transform(), e.position,
                                                             e.pressEventCamera(), pointerStartLocalCursor_);
    // OnDrag works from this pair of starting points instead of adding up small moves, so
    // corrections at the edges do not build up during the drag.
    contentStartPosition_ = content_->transform().anchoredPosition();
    dragging_ = true;
}

// The enabled state is not checked, so a drag that ends on a disabled view still clears dragging_;
// left set, it would hold back the spring and glide in LateUpdate.
void ScrollRect::OnEndDrag(PointerEventData& e) {
    if (e.button != PointerEventData::InputButton::Left) {
        return;
    }
    dragging_ = false;
}

void ScrollRect::OnDrag(PointerEventData& e) {
    if (!dragging_ || e.button != PointerEventData::InputButton::Left || !isActiveAndEnabled() || !content_) {
        return;
    }
    Vector2 local;
    if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(viewport()->transform(), e.position,
                                                                  e.pressEventCamera(), local)) {
        return;
    }
    UpdateBounds();
    Vector2 position = contentStartPosition_ + (local - pointerStartLocalCursor_);
    // The bounds describe the content where it is now, so the offset is asked for the difference
    // to the wanted position.
    Vector2 offset = CalculateOffset(position - content_->transform().anchoredPosition());
    position = position + offset;
    // At this point the position is pulled back to the edge; subtracting the softened offset lets
    // part of the overshoot through. Dragged 100 too far in a view of 100, offset is -100 and the
    // content ends about 35.5 past the edge.
    if (movementType == MovementType::Elastic) {
        if (offset.x != 0) {
            position.x = position.x - RubberDelta(offset.x, viewBounds_.size().x);
        }
        if (offset.y != 0) {
            position.y = position.y - RubberDelta(offset.y, viewBounds_.size().y);
        }
    }
    SetContentAnchoredPosition(position);
}

void ScrollRect::OnScroll(PointerEventData& e) {
    if (!isActiveAndEnabled() || !content_) {
        return;
    }
    UpdateBounds();
    Vector2 delta = e.scrollDelta;
    delta.y *= -1;  // wheel up moves the content down
    // A view with one axis takes the stronger of the two wheel directions, so a sideways wheel
    // also scrolls a vertical list.
    if (vertical && !horizontal) {
        if (std::abs(delta.x) > std::abs(delta.y)) {
            delta.y = delta.x;
        }
        delta.x = 0;
    }
    if (horizontal && !vertical) {
        if (std::abs(delta.y) > std::abs(delta.x)) {
            delta.x = delta.y;
        }
        delta.y = 0;
    }
    Vector2 position = content_->transform().anchoredPosition() + delta * scrollSensitivity;
    // Elastic content may be scrolled past the edge here; LateUpdate brings it back.
    if (movementType == MovementType::Clamped) {
        position = position + CalculateOffset(position - content_->transform().anchoredPosition());
    }
    SetContentAnchoredPosition(position);
    scrolling_ = true;
}

void ScrollRect::LateUpdate() {
    GameObject* c = content_.get();
    if (c == nullptr) {
        return;
    }
    UpdateBounds();
    const float dt = Time::unscaledDeltaTime();
    Vector2 offset = CalculateOffset({});
    // A running drag owns the position, so spring and glide wait until it ends.
    if (dt > 0 && !dragging_ && (offset != Vector2{} || velocity_ != Vector2{})) {
        Vector2 position = c->transform().anchoredPosition();
        for (int axis = 0; axis < 2; ++axis) {
            if (movementType == MovementType::Elastic && Axis(offset, axis) != 0) {
                float speed = Axis(velocity_, axis);
                // Right after a wheel step the spring is three times slower, so it does not fight
                // the scrolling.
                float smooth = elasticity * (scrolling_ ? 3.0f : 1.0f);
                float current = Axis(position, axis);
                SetAxis(position, axis, SmoothDamp(current, current + Axis(offset, axis), speed, smooth, dt));
                // Speeds below 1 unit per second are cut to 0; otherwise the movement would creep
                // on long after it stopped being visible.
                if (std::abs(speed) < 1) {
                    speed = 0;
                }
                SetAxis(velocity_, axis, speed);
            } else if (inertia) {
                // The rate is the share of speed left after one second, and the power makes the
                // decay independent of the frame rate. At a rate of 0.135 and dt 0.5, a speed of
                // 100 drops to about 36.7.
                float v = Axis(velocity_, axis) * std::pow(decelerationRate, dt);
                if (std::abs(v) < 1) {
                    v = 0;
                }
                SetAxis(velocity_, axis, v);
                SetAxis(position, axis, Axis(position, axis) + v * dt);
            } else {
                SetAxis(velocity_, axis, 0);
            }
        }
        if (movementType == MovementType::Clamped) {
            // Gliding may have carried the content past an edge, so the new position is corrected
            // before it is applied.
            offset = CalculateOffset(position - c->transform().anchoredPosition());
            position = position + offset;
        }
        SetContentAnchoredPosition(position);
    }
    // The speed of the drag is tracked so that the content glides on after release. Blending evens
    // out jitter: at dt 0.02 a fifth of the new speed is taken, from dt 0.1 on the whole of it.
    if (dragging_ && inertia && dt > 0) {
        Vector2 now = c->transform().anchoredPosition();
        Vector2 fresh = (now - prevPosition_) * (1.0f / dt);
        float k = std::min(1.0f, dt * 10);
        velocity_ = velocity_ + (fresh - velocity_) * k;
    }
    const Vector2 pos = c->transform().anchoredPosition();
    if (baselineOnly_) {
        // The first frame: the layout settling (view and content sizes) is no movement; a move
        // since the content was given, in this frame or before, is.
        baselineOnly_ = false;
        if (hasPrev_ && pos != prevPosition_) {
            onValueChanged.Invoke(normalizedPosition());
        }
        UpdatePrevData();
    } else if (!hasPrev_ || viewBounds_ != prevViewBounds_ || contentBounds_ != prevContentBounds_ ||
               pos != prevPosition_) {
        if (hasPrev_) {
            onValueChanged.Invoke(normalizedPosition());
        }
        // Saved after the listeners have run, so a move they make through SetNormalizedPosition is
        // part of the saved state and does not raise the event again next frame.
        UpdatePrevData();
    }
    scrolling_ = false;
}

void ScrollRect::UpdatePrevData() {
    // Content may be gone by now if a listener cleared it.
    prevPosition_ = content_ ? content_->transform().anchoredPosition() : Vector2{};
    prevViewBounds_ = viewBounds_;
    prevContentBounds_ = contentBounds_;
    hasPrev_ = true;
}

// 0 means the low edges (left or bottom) of content and view meet, 1 the high edges. A view from 0
// to 100 over content from -50 to 250 gives 50 / 200 = 0.25. Values outside 0..1 occur while the
// content is past an edge.
float ScrollRect::NormalizedAxis(int axis) {
    UpdateBounds();
    const float contentSize = Axis(contentBounds_.size(), axis);
    const float viewSize = Axis(viewBounds_.size(), axis);
    const float viewMin = Axis(viewBounds_.min, axis);
    const float contentMin = Axis(contentBounds_.min, axis);
    // With nothing hidden the division below would be by zero or nearly so; the answer is then one
    // of the two ends.
    if (contentSize <= viewSize + 1e-4f) {
        return viewMin > contentMin ? 1.0f : 0.0f;
    }
    return (viewMin - contentMin) / (contentSize - viewSize);
}

// The inverse of NormalizedAxis: with content of 300, a view of 100 and value 0.25, 200 is hidden
// and the content's low edge is wanted at -50. The value is not clamped, and the horizontal and
// vertical switches do not block the move.
void ScrollRect::SetNormalizedAxis(float value, int axis) {
    GameObject* c = content_.get();
    if (c == nullptr) {
        return;
    }
    UpdateBounds();
    const float hidden = Axis(contentBounds_.size(), axis) - Axis(viewBounds_.size(), axis);
    const float contentMinWanted = Axis(viewBounds_.min, axis) - value * hidden;
    Vector3 local = c->transform().localPosition();
    float current = axis == 0 ? local.x : local.y;
    float wanted = current + contentMinWanted - Axis(contentBounds_.min, axis);
    // A difference up to 0.01 is ignored, which also leaves the velocity running; a real move
    // stops it on this axis.
    if (std::abs(current - wanted) > 0.01f) {
        (axis == 0 ? local.x : local.y) = wanted;
        c->transform().SetLocalPosition(local);
        SetAxis(velocity_, axis, 0);
        UpdateBounds();
    }
}

Vector2 ScrollRect::normalizedPosition() {
    return {NormalizedAxis(0), NormalizedAxis(1)};
}

void ScrollRect::SetNormalizedPosition(Vector2 value) {
    SetNormalizedAxis(value.x, 0);
    SetNormalizedAxis(value.y, 1);
}

float ScrollRect::horizontalNormalizedPosition() {
    return NormalizedAxis(0);
}

void ScrollRect::SetHorizontalNormalizedPosition(float value) {
    SetNormalizedAxis(value, 0);
}

float ScrollRect::verticalNormalizedPosition() {
    return NormalizedAxis(1);
}

void ScrollRect::SetVerticalNormalizedPosition(float value) {
    SetNormalizedAxis(value, 1);
}

// The copied handles still refer to the source's objects until RemapClone replaces them. Velocity,
// drag state and listeners are not copied.
Component* ScrollRect::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<ScrollRect>();
    copy->horizontal = horizontal;
    copy->vertical = vertical;
    copy->movementType = movementType;
    copy->elasticity = elasticity;
    copy->inertia = inertia;
    copy->decelerationRate = decelerationRate;
    copy->scrollSensitivity = scrollSensitivity;
    copy->contentPath_ = contentPath_;
    copy->viewportPath_ = viewportPath_;
    copy->content_ = content_;
    copy->viewport_ = viewport_;
    return copy;
}

void ScrollRect::RemapClone(const CloneMap& map) {
    // The viewport is mapped first because SetContent records the clone's baseline against it.
    viewport_ = map.Map(viewport_);
    SetContent(map.Map(content_).get());
}

void ScrollRect::ApplyFields(const nlohmann::json& fields) {
    ReadField(fields, "horizontal", horizontal);
    ReadField(fields, "vertical", vertical);
    if (auto it = fields.find("movementType"); it != fields.end() && !it->is_null()) {
        if (it->is_number_integer()) {
            // Numbers outside the range go to the nearest mode, so 7 becomes Clamped; an unknown
            // name below becomes Elastic.
            movementType = static_cast<MovementType>(std::clamp(it->get<int>(), 0, 2));
        } else {
            const std::string s = it->get<std::string>();
            movementType = s == "Unrestricted" ? MovementType::Unrestricted
                           : s == "Clamped"    ? MovementType::Clamped
                                               : MovementType::Elastic;
        }
    }
    ReadField(fields, "elasticity", elasticity);
    ReadField(fields, "inertia", inertia);
    ReadField(fields, "decelerationRate", decelerationRate);
    ReadField(fields, "scrollSensitivity", scrollSensitivity);
    // The paths are just stored here; ResolvePaths looks them up later, so the children need not
    // exist yet.
    ReadField(fields, "content", contentPath_);
    ReadField(fields, "viewport", viewportPath_);
}

}  // namespace engine
