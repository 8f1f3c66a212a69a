/*
 * Stores values relative to the parent and works out world values on each call by recursing up the
 * parent chain, with nothing cached. For a rectangle, the local x and y are not read from storage
 * but computed from the parent's rectangle, the anchors, the pivot and the anchored position, so a
 * resized parent moves its children without touching them. The rectangle setters first turn the
 * transform into a rectangle, then store their value and stamp a new version.
 */
#include "engine/core/Transform.h"

#include "engine/core/GameObject.h"

namespace engine {
namespace {

// One counter serves all transforms, so two changes never share a number; 0 is left for a
// transform not changed yet.
std::uint64_t NextVersion() {
    static std::uint64_t counter = 0;
    return ++counter;
}

}  // namespace

void Transform::Touch() {
    version_ = NextVersion();
}

Transform* Transform::parent() const {
    GameObject* p = owner_->parent();
    return p != nullptr ? &p->transform() : nullptr;
}

Vector3 Transform::localPosition() const {
    if (!isRect_) {
        return localPosition_;
    }
    Vector2 ref = AnchorReference();
    return {ref.x + anchoredPosition_.x, ref.y + anchoredPosition_.y, localPosition_.z};
}

// Copies the raw fields, including whether a position was ever set, so a later MakeRect acts the
// same on both. The owner stays, and the version is a new one, not the other's.
void Transform::CopyLocalFrom(const Transform& other) {
    localPosition_ = other.localPosition_;
    localRotation_ = other.localRotation_;
    localScale_ = other.localScale_;
    anchoredPosition_ = other.anchoredPosition_;
    sizeDelta_ = other.sizeDelta_;
    pivot_ = other.pivot_;
    anchorMin_ = other.anchorMin_;
    anchorMax_ = other.anchorMax_;
    isRect_ = other.isRect_;
    positionSet_ = other.positionSet_;
    Touch();
}

void Transform::SetLocalPosition(Vector3 p) {
    // Remembered for MakeRect, which keeps a position only if one was given.
    positionSet_ = true;
    if (isRect_) {
        Vector2 ref = AnchorReference();
        // The inverse of localPosition(): subtracting the reference point makes the next read
        // return p again.
        anchoredPosition_ = {p.x - ref.x, p.y - ref.y};
    }
    localPosition_ = p;
    Touch();
}

Vector3 Transform::TransformPoint(Vector3 local) const {
    // Scale, then rotation, then translation; the parent then applies its own to the result, up to
    // the root.
    Vector3 v = localPosition() + localRotation_ * local.Scale(localScale_);
    Transform* p = parent();
    return p != nullptr ? p->TransformPoint(v) : v;
}

Vector3 Transform::InverseTransformPoint(Vector3 world) const {
    Transform* p = parent();
    // Undoes TransformPoint in reverse order, so the outermost ancestor is undone first and this
    // transform last.
    Vector3 v = p != nullptr ? p->InverseTransformPoint(world) : world;
    Vector3 r = localRotation_.Inverse() * (v - localPosition());
    // An axis scaled to zero cannot be inverted; it yields 0 instead of infinity or NaN.
    auto div = [](float a, float b) { return b == 0 ? 0.0f : a / b; };
    return {div(r.x, localScale_.x), div(r.y, localScale_.y), div(r.z, localScale_.z)};
}

Vector3 Transform::position() const {
    Transform* p = parent();
    // The local position is already in the parent's space, so the parent converts it and this
    // transform's own rotation and scale play no part.
    return p != nullptr ? p->TransformPoint(localPosition()) : localPosition();
}

void Transform::SetPosition(Vector3 world) {
    Transform* p = parent();
    SetLocalPosition(p != nullptr ? p->InverseTransformPoint(world) : world);
}

Quaternion Transform::rotation() const {
    Transform* p = parent();
    return p != nullptr ? p->rotation() * localRotation_ : localRotation_;
}

void Transform::SetRotation(Quaternion world) {
    Transform* p = parent();
    // Parent rotation times local rotation gives the world rotation, so the parent's inverse goes
    // on the left.
    SetLocalRotation(p != nullptr ? p->rotation().Inverse() * world : world);
}

Vector3 Transform::lossyScale() const {
    Transform* p = parent();
    // Multiplies scales axis by axis and ignores rotations, so under a rotated parent with uneven
    // scale it only approximates the real stretch.
    return p != nullptr ? p->lossyScale().Scale(localScale_) : localScale_;
}

void Transform::LookAt(Vector3 worldTarget) {
    SetRotation(Quaternion::LookRotation(worldTarget - position()));
}

void Transform::Rotate(Vector3 eulerDegrees) {
    // Multiplying on the right turns the object about its own axes, not the parent's.
    SetLocalRotation(localRotation_ * Quaternion::Euler(eulerDegrees));
}

// --- Rectangle layout ---

void Transform::MakeRect() {
    if (isRect_) {
        return;
    }
    // Must be set before SetLocalPosition below, which converts to an anchored position only for
    // rectangles.
    isRect_ = true;
    // A position given before keeps its place; a fresh object starts at anchored position zero.
    if (positionSet_) {
        SetLocalPosition(localPosition_);
    } else {
        anchoredPosition_ = {};
        Touch();
    }
}

Rect Transform::parentRect() const {
    Transform* p = parent();
    // With an empty rectangle the reference point is the origin, so anchored and local x and y are
    // equal.
    if (p == nullptr || !p->isRect_) {
        return {};
    }
    return p->rect();
}

Vector2 Transform::AnchorReference() const {
    Rect pr = parentRect();
    // The pivot picks the point between the two anchors. Under a parent 200 wide with x from -100,
    // anchors 0 and 1 and pivot 0.5 give 0.5, hence x = 0; both anchors at 1 give x = 100.
    float ax = anchorMin_.x + (anchorMax_.x - anchorMin_.x) * pivot_.x;
    float ay = anchorMin_.y + (anchorMax_.y - anchorMin_.y) * pivot_.y;
    return {pr.x + pr.width * ax, pr.y + pr.height * ay};
}

Vector2 Transform::anchoredPosition() const {
    if (isRect_) {
        return anchoredPosition_;
    }
    return {localPosition_.x, localPosition_.y};
}

void Transform::SetAnchoredPosition(Vector2 p) {
    // Has to come first: the conversion may write the anchored position itself and would overwrite
    // p.
    MakeRect();
    anchoredPosition_ = p;
    Touch();
}

void Transform::SetSizeDelta(Vector2 s) {
    MakeRect();
    sizeDelta_ = s;
    Touch();
}

void Transform::SetPivot(Vector2 p) {
    MakeRect();
    // The anchored position is kept, so the rectangle shifts around its pivot.
    pivot_ = p;
    Touch();
}

void Transform::SetAnchorMin(Vector2 a) {
    MakeRect();
    anchorMin_ = a;
    Touch();
}

void Transform::SetAnchorMax(Vector2 a) {
    MakeRect();
    anchorMax_ = a;
    Touch();
}

Rect Transform::rect() const {
    Rect pr = parentRect();
    // Parent width 200, anchors 0 to 1 and size delta -20 give a width of 180; with pivot 0.5 the
    // left edge is at -90.
    float w = pr.width * (anchorMax_.x - anchorMin_.x) + sizeDelta_.x;
    float h = pr.height * (anchorMax_.y - anchorMin_.y) + sizeDelta_.y;
    return {-pivot_.x * w, -pivot_.y * h, w, h};
}

Vector2 Transform::offsetMin() const {
    // Anchored x 10, size 100 and pivot 0.5 give -40 here and 60 in offsetMax.
    return {anchoredPosition_.x - sizeDelta_.x * pivot_.x, anchoredPosition_.y - sizeDelta_.y * pivot_.y};
}

Vector2 Transform::offsetMax() const {
    return {anchoredPosition_.x + sizeDelta_.x * (1 - pivot_.x),
            anchoredPosition_.y + sizeDelta_.y * (1 - pivot_.y)};
}

void Transform::SetOffsetMin(Vector2 v) {
    Vector2 offset = v - offsetMin();
    MakeRect();
    // On a rectangle this moves the lower-left corner alone. Going from -40 to -20 with size 100,
    // pivot 0.5 and anchored x 10 gives size 80 and anchored x 20, so the upper offset stays 60.
    sizeDelta_ = sizeDelta_ - offset;
    anchoredPosition_ = {anchoredPosition_.x + offset.x * (1 - pivot_.x),
                         anchoredPosition_.y + offset.y * (1 - pivot_.y)};
    Touch();
}

void Transform::SetOffsetMax(Vector2 v) {
    Vector2 offset = v - offsetMax();
    MakeRect();
    sizeDelta_ = sizeDelta_ + offset;
    // The mirror case: growth is shared by the pivot so that the lower-left offset stays put.
    anchoredPosition_ = {anchoredPosition_.x + offset.x * pivot_.x,
                         anchoredPosition_.y + offset.y * pivot_.y};
    Touch();
}

void Transform::SetSizeWithCurrentAnchors(int axis, float size) {
    Rect pr = parentRect();
    Vector2 s = sizeDelta_;
    if (axis == 0) {
        // Solves the formula in rect() for the size delta: size 150 in a parent 200 wide, anchors
        // 0 to 1, gives -50. An axis other than 0 counts as y.
        s.x = size - pr.width * (anchorMax_.x - anchorMin_.x);
    } else {
        s.y = size - pr.height * (anchorMax_.y - anchorMin_.y);
    }
    SetSizeDelta(s);
}

std::array<Vector3, 4> Transform::GetLocalCorners() const {
    Rect r = rect();
    return {Vector3{r.x, r.y, 0}, Vector3{r.x, r.y + r.height, 0}, Vector3{r.x + r.width, r.y + r.height, 0},
            Vector3{r.x + r.width, r.y, 0}};
}

std::array<Vector3, 4> Transform::GetWorldCorners() const {
    auto corners = GetLocalCorners();
    for (auto& c : corners) {
        c = TransformPoint(c);
    }
    return corners;
}

}  // namespace engine
