/*
 * Wraps camera handles and screen conversions for the widgets, and fits a canvas to a camera's
 * view by matching the canvas height to the view height at a given distance.
 */
#include "engine/widgets/CameraBridge.h"

#include <cmath>

#include "engine/core/GameObject.h"
#include "engine/core/Transform.h"
#include "engine/gfx/Camera.h"

namespace engine {

Camera* CameraBridge::FromHandle(const Handle<Component>& handle) {
    return dynamic_cast<Camera*>(handle.get());
}

Handle<Component> CameraBridge::ToHandle(Camera* camera) {
    return Handle<Component>(static_cast<Component*>(camera));
}

void CameraBridge::ScreenPointToRay(const Camera& cam, Vector2 screenPoint, Vector3& origin,
                                    Vector3& direction) {
    Ray r = cam.ScreenPointToRay({screenPoint.x, screenPoint.y, 0});
    origin = r.origin;
    direction = r.direction;
}

Vector2 CameraBridge::WorldToScreenPoint(const Camera& cam, Vector3 world) {
    Vector3 s = cam.WorldToScreenPoint(world);
    return {s.x, s.y};
}

void CameraBridge::PlaceCanvas(const Camera& cam, Transform& canvas, float planeDistance, float sw,
                               float sh) {
    const Transform& ct = cam.transform();
    const Vector3 forward = ct.rotation() * Vector3{0, 0, 1};
    // The factor pi/360 halves the angle and turns degrees into radians. With a 60 degree view at
    // distance 100 the height is 200 * tan(30°), about 115.5; a rectangle 720 high then gets k of
    // about 0.16. A rectangle without height keeps scale 1.
    const float worldHeight = cam.orthographic
                                  ? 2 * cam.orthographicSize
                                  : 2 * planeDistance * std::tan(cam.fieldOfView * 3.14159265f / 360.0f);
    const float rectHeight = canvas.rect().height;
    const float k = rectHeight > 0 ? worldHeight / rectHeight : 1.0f;
    (void)sw;
    (void)sh;
    canvas.SetRotation(ct.rotation());
    canvas.SetPosition(ct.position() + forward * planeDistance);
    Transform* parent = canvas.parent();
    const Vector3 ps = parent != nullptr ? parent->lossyScale() : Vector3{1, 1, 1};
    // Dividing by the parent's scale leaves k as the world scale; a zero axis is passed over to
    // avoid division by zero.
    auto div = [](float a, float b) { return b == 0 ? a : a / b; };
    canvas.SetLocalScale({div(k, ps.x), div(k, ps.y), div(k, ps.z)});
}

}  // namespace engine
