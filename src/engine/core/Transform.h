// Position, rotation and scale of a scene object relative to its parent, and the rectangle
// layout of interface objects: anchors (min/max, fractions of the parent's rectangle), pivot,
// anchored position and size delta. The rectangle of a rectangle transform follows its parent's
// rectangle (stretched between the anchors when they differ); its local position is derived
// from the anchored position, so both always agree.
#pragma once

#include <array>
#include <cstdint>

#include "engine/core/Math.h"

namespace engine {

class GameObject;

class Transform {
  public:
    explicit Transform(GameObject* owner) : owner_(owner) {}

    GameObject* gameObject() const { return owner_; }
    Transform* parent() const;

    Vector3 localPosition() const;
    void SetLocalPosition(Vector3 p);
    Quaternion localRotation() const { return localRotation_; }
    void SetLocalRotation(Quaternion q) {
        localRotation_ = q;
        Touch();
    }
    Vector3 localScale() const { return localScale_; }
    void SetLocalScale(Vector3 s) {
        localScale_ = s;
        Touch();
    }
    Vector3 localEulerAngles() const { return localRotation_.EulerAngles(); }
    void SetLocalEulerAngles(Vector3 e) { SetLocalRotation(Quaternion::Euler(e)); }

    Vector3 position() const;
    void SetPosition(Vector3 world);
    Quaternion rotation() const;
    void SetRotation(Quaternion world);
    Vector3 eulerAngles() const { return rotation().EulerAngles(); }
    void SetEulerAngles(Vector3 e) { SetRotation(Quaternion::Euler(e)); }
    Vector3 lossyScale() const;

    Vector3 TransformPoint(Vector3 local) const;
    Vector3 InverseTransformPoint(Vector3 world) const;
    void LookAt(Vector3 worldTarget);
    void Rotate(Vector3 eulerDegrees);

    // --- Rectangle layout ---
    // A transform becomes a rectangle when a rectangle property is set (layouts with
    // "anchorMin", "anchorMax", "pivot", "sizeDelta" or "anchoredPosition" keys, interface
    // components); it keeps a local position set before, else starts at anchored position zero.
    bool isRect() const { return isRect_; }
    void MakeRect();

    Vector2 anchoredPosition() const;
    void SetAnchoredPosition(Vector2 p);
    Vector2 sizeDelta() const { return sizeDelta_; }
    void SetSizeDelta(Vector2 s);
    Vector2 pivot() const { return pivot_; }
    void SetPivot(Vector2 p);
    Vector2 anchorMin() const { return anchorMin_; }
    void SetAnchorMin(Vector2 a);
    Vector2 anchorMax() const { return anchorMax_; }
    void SetAnchorMax(Vector2 a);
    // Distances of the lower-left / upper-right corners from their anchors.
    Vector2 offsetMin() const;
    void SetOffsetMin(Vector2 v);
    Vector2 offsetMax() const;
    void SetOffsetMax(Vector2 v);

    // The rectangle in local space (x, y the lower-left corner relative to the pivot): the
    // parent's rectangle between the anchors plus the size delta.
    Rect rect() const;
    // The parent's rectangle in the parent's local space; empty at the origin without a
    // rectangle parent.
    Rect parentRect() const;
    // Sets the size along one axis (0 x, 1 y) keeping the anchors: changes the size delta.
    void SetSizeWithCurrentAnchors(int axis, float size);
    // Corners bottom-left, top-left, top-right, bottom-right.
    std::array<Vector3, 4> GetLocalCorners() const;
    std::array<Vector3, 4> GetWorldCorners() const;

    // Bumped whenever this transform changes (not its parents).
    std::uint64_t version() const { return version_; }
    // Takes the other transform's local values: position, rotation, scale and the rectangle
    // layout (what a copy of its object has).
    void CopyLocalFrom(const Transform& other);

  private:
    // The anchor reference point in the parent's local space: where the anchored position
    // counts from.
    Vector2 AnchorReference() const;
    void Touch();

    GameObject* owner_;
    Vector3 localPosition_{};  // for rectangles only z is used; x and y follow the anchored position
    Quaternion localRotation_{};
    Vector3 localScale_{1, 1, 1};
    Vector2 anchoredPosition_{};
    Vector2 sizeDelta_{100, 100};
    Vector2 pivot_{0.5f, 0.5f};
    Vector2 anchorMin_{0.5f, 0.5f};
    Vector2 anchorMax_{0.5f, 0.5f};
    bool isRect_ = false;
    bool positionSet_ = false;
    std::uint64_t version_ = 0;
};

}  // namespace engine
