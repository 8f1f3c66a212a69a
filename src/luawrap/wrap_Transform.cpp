// The script class "Transform": position, rotation and scale of a scene object (world and
// local), its place in the hierarchy, and the rectangle layout fields of interface objects
// (anchoredPosition, sizeDelta, pivot, anchorMin, anchorMax). Rotate and Translate work in the
// object's own space. A transform lives inside its scene
// object; scripts hold it through that object and get "attempt to use a destroyed Transform"
// once the object is destroyed.
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/GameObject.h"
#include "engine/core/Transform.h"
#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"

namespace moonport {
namespace {

using engine::Transform;
using engine::Vector2;
using engine::Vector3;

// Bound directly as GetChild. The index goes to the game object as it came, with no shift between
// Lua's counting and the engine's. When the object has no such child the script gets a null
// reference instead of an error.
std::shared_ptr<Transform> Child(const Transform& t, int index) {
    engine::GameObject* child = t.gameObject()->GetChild(index);
    return child != nullptr ? TransformRef(&child->transform()) : nullptr;
}

// Parenting is done between game objects, so both transforms are replaced by their owners here. A
// null parent is passed on as null. The parent property and the one-argument SetParent pass true
// for worldPositionStays; only the two-argument SetParent lets the script choose.
void Reparent(Transform& t, Transform* parent, bool worldPositionStays) {
    t.gameObject()->SetParent(parent != nullptr ? parent->gameObject() : nullptr, worldPositionStays);
}

}  // namespace

// Binds Transform with no base class, so members scripts also know from scene objects, such as
// name, Find and GetComponent, are declared here and forwarded to the owning game object.
const lua::bind::ClassInfo& WrapTransform() {
    using D = lua::bind::Def<Transform>;
    // Results that are scene objects or transforms go through ObjectRef and TransformRef, because
    // a transform is part of its game object and has no owner of its own. SetAsLastSibling passes
    // the largest int instead of counting the siblings. LookAt with a Transform reads the target's
    // position once, at the call, so the object does not follow a target that moves later.
    static const lua::bind::ClassInfo info = D::Class(
        "Transform",
        {
            D::ReadOnly("gameObject", [](const Transform& t) { return ObjectRef(t.gameObject()); }),
            D::Property(
                "name", [](const Transform& t) { return t.gameObject()->name(); },
                [](Transform& t, const std::string& name) { t.gameObject()->SetName(name); }),
            D::Property(
                "parent", [](const Transform& t) { return TransformRef(t.parent()); },
                [](Transform& t, Transform* parent) { Reparent(t, parent, true); }),
            D::Method(
                "SetParent", [](Transform& t, Transform* parent) { Reparent(t, parent, true); },
                [](Transform& t, Transform* parent, bool worldPositionStays) {
                    // With false the caller gives up the world position that the other forms ask
                    // to keep.
                    Reparent(t, parent, worldPositionStays);
                }),
            D::ReadOnly("childCount", [](const Transform& t) { return t.gameObject()->childCount(); }),
            D::Method("GetChild", &Child),
            D::Method("Find",
                      [](const Transform& t, const std::string& path) -> std::shared_ptr<Transform> {
                          // The path is handed to FindChild unchanged. A miss gives null, so
                          // scripts can test for an optional child without catching an error.
                          engine::GameObject* found = t.gameObject()->FindChild(path);
                          return found != nullptr ? TransformRef(&found->transform()) : nullptr;
                      }),
            D::Method("GetSiblingIndex", [](const Transform& t) { return t.gameObject()->siblingIndex(); }),
            D::Method("SetSiblingIndex",
                      [](Transform& t, int index) { t.gameObject()->SetSiblingIndex(index); }),
            D::Method("SetAsFirstSibling", [](Transform& t) { t.gameObject()->SetSiblingIndex(0); }),
            D::Method("SetAsLastSibling",
                      [](Transform& t) { t.gameObject()->SetSiblingIndex(std::numeric_limits<int>::max()); }),
            D::Property("position", &Transform::position, &Transform::SetPosition),
            D::Property("localPosition", &Transform::localPosition, &Transform::SetLocalPosition),
            D::Property("rotation", &Transform::rotation, &Transform::SetRotation),
            D::Property("localRotation", &Transform::localRotation, &Transform::SetLocalRotation),
            D::Property("eulerAngles", &Transform::eulerAngles, &Transform::SetEulerAngles),
            D::Property("localEulerAngles", &Transform::localEulerAngles, &Transform::SetLocalEulerAngles),
            D::Property("localScale", &Transform::localScale, &Transform::SetLocalScale),
            D::ReadOnly("lossyScale", &Transform::lossyScale),
            D::Method("TransformPoint", [](const Transform& t, Vector3 p) { return t.TransformPoint(p); }),
            D::Method("InverseTransformPoint",
                      [](const Transform& t, Vector3 p) { return t.InverseTransformPoint(p); }),
            D::Method(
                "LookAt", [](Transform& t, Vector3 target) { t.LookAt(target); },
                [](Transform& t, const Transform& target) { t.LookAt(target.position()); }),
            D::Method(
                "Rotate", [](Transform& t, Vector3 euler) { t.Rotate(euler); },
                [](Transform& t, float x, float y, float z) {
                    // The three numbers are packed into one vector, so both forms of Rotate end in
                    // the same engine call and take the angles in x, y, z order.
                    t.Rotate({x, y, z});
                }),
            D::Method(
                "Translate",
                [](Transform& t, Vector3 by) { t.SetPosition(t.position() + t.rotation() * by); },
                [](Transform& t, float x, float y, float z) {
                    // The offset is turned by the world rotation before it is added to the world
                    // position, which makes it a move along the object's own axes. With the object
                    // turned 90 degrees about y, an offset of (0, 0, 1) moves it one unit along
                    // the world x axis. Scale plays no part: an offset of length 2 moves an object
                    // two world units even when its localScale is 3. The vector form above
                    // computes the same thing.
                    t.SetPosition(t.position() + t.rotation() * Vector3{x, y, z});
                }),
            D::Property("anchoredPosition", &Transform::anchoredPosition, &Transform::SetAnchoredPosition),
            D::Property("sizeDelta", &Transform::sizeDelta, &Transform::SetSizeDelta),
            D::Property("pivot", &Transform::pivot, &Transform::SetPivot),
            D::Property("anchorMin", &Transform::anchorMin, &Transform::SetAnchorMin),
            D::Property("anchorMax", &Transform::anchorMax, &Transform::SetAnchorMax),
            D::Method("GetComponent",
                      [](const Transform& t, const std::string& type) {
                          // The search starts from the owning game object, with the component type
                          // given by name.
                          return FindComponent(*t.gameObject(), type);
                      }),
        });
    return info;
}

}  // namespace moonport
