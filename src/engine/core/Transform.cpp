#include "engine/core/Transform.h"

#include "engine/core/GameObject.h"

namespace engine {

Transform* Transform::parent() const {
    GameObject* p = owner_->parent();
    return p != nullptr ? &p->transform() : nullptr;
}

Vector3 Transform::TransformPoint(Vector3 local) const {
    Vector3 v = localPosition_ + localRotation_ * local.Scale(localScale_);
    Transform* p = parent();
    return p != nullptr ? p->TransformPoint(v) : v;
}

Vector3 Transform::InverseTransformPoint(Vector3 world) const {
    Transform* p = parent();
    Vector3 v = p != nullptr ? p->InverseTransformPoint(world) : world;
    Vector3 r = localRotation_.Inverse() * (v - localPosition_);
    auto div = [](float a, float b) { return b == 0 ? 0.0f : a / b; };
    return {div(r.x, localScale_.x), div(r.y, localScale_.y), div(r.z, localScale_.z)};
}

Vector3 Transform::position() const {
    Transform* p = parent();
    return p != nullptr ? p->TransformPoint(localPosition_) : localPosition_;
}

void Transform::SetPosition(Vector3 world) {
    Transform* p = parent();
    localPosition_ = p != nullptr ? p->InverseTransformPoint(world) : world;
}

Quaternion Transform::rotation() const {
    Transform* p = parent();
    return p != nullptr ? p->rotation() * localRotation_ : localRotation_;
}

void Transform::SetRotation(Quaternion world) {
    Transform* p = parent();
    localRotation_ = p != nullptr ? p->rotation().Inverse() * world : world;
}

Vector3 Transform::lossyScale() const {
    Transform* p = parent();
    return p != nullptr ? p->lossyScale().Scale(localScale_) : localScale_;
}

void Transform::LookAt(Vector3 worldTarget) {
    SetRotation(Quaternion::LookRotation(worldTarget - position()));
}

void Transform::Rotate(Vector3 eulerDegrees) {
    localRotation_ = localRotation_ * Quaternion::Euler(eulerDegrees);
}

}  // namespace engine
