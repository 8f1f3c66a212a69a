#include "engine/ui/CameraBridge.h"

#include "engine/core/Transform.h"

namespace engine {

// Until cameras exist every canvas is drawn as an overlay: screen pixels are world units.

Camera* CameraBridge::FromHandle(const Handle<Component>&) {
    return nullptr;
}

Handle<Component> CameraBridge::ToHandle(Camera*) {
    return {};
}

void CameraBridge::ScreenPointToRay(const Camera&, Vector2 screenPoint, Vector3& origin, Vector3& direction) {
    origin = {screenPoint.x, screenPoint.y, -100000.0f};
    direction = {0, 0, 1};
}

Vector2 CameraBridge::WorldToScreenPoint(const Camera&, Vector3 world) {
    return {world.x, world.y};
}

void CameraBridge::PlaceCanvas(const Camera&, Transform&, float, float, float) {}

}  // namespace engine
