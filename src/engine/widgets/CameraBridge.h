// What the interface toolkit needs of cameras: rays through screen points, projection of world
// points to the screen, and placing a camera canvas in front of its camera.
#pragma once

#include "engine/core/Component.h"
#include "engine/core/Math.h"

namespace engine {

class Camera;
class Transform;

struct CameraBridge {
    static Camera* FromHandle(const Handle<Component>& handle);
    static Handle<Component> ToHandle(Camera* camera);
    static void ScreenPointToRay(const Camera& cam, Vector2 screenPoint, Vector3& origin, Vector3& direction);
    static Vector2 WorldToScreenPoint(const Camera& cam, Vector3 world);
    // Sizes and places a canvas rectangle of sw x sh screen pixels at planeDistance in front
    // of the camera so that it fills the view.
    static void PlaceCanvas(const Camera& cam, Transform& canvas, float planeDistance, float sw, float sh);
};

}  // namespace engine
