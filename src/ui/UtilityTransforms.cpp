// Utility operations on scene objects: transform and rectangle setters, box colliders, layers,
// drop-down options and screen points in rectangles.
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/gfx/Camera.h"
#include "engine/gfx/Physics.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/SceneExtras.h"
#include "engine/widgets/Selectables.h"
#include "ui/Utility.h"
#include "ui/UtilityChecks.h"

namespace moonport {

using utility_detail::Need;

// The setters here replace the whole vector. A caller that wants to change one axis has to pass
// the current values of the others as well.
void Utility::SetLocalPosition(engine::GameObject* obj, float x, float y, float z) {
    Need(obj, "SetLocalPosition").transform().SetLocalPosition({x, y, z});
}

void Utility::SetLocalScale(engine::GameObject* obj, float x, float y, float z) {
    Need(obj, "SetLocalScale").transform().SetLocalScale({x, y, z});
}

void Utility::SetPosition(engine::GameObject* obj, float x, float y, float z) {
    Need(obj, "SetPosition").transform().SetPosition({x, y, z});
}

// The overload without z sets the anchored position of a rectangle, not the position that the
// three-coordinate overload sets. The number of arguments alone picks between them, so dropping z
// changes the meaning of the call.
void Utility::SetPosition(engine::GameObject* rect, float x, float y) {
    Need(rect, "SetPosition").transform().SetAnchoredPosition({x, y});
}

void Utility::SetSizeDelta(engine::GameObject* rect, float x, float y) {
    Need(rect, "SetSizeDelta").transform().SetSizeDelta({x, y});
}

void Utility::SetEulerAngles(engine::GameObject* obj, float x, float y, float z) {
    Need(obj, "SetEulerAngles").transform().SetEulerAngles({x, y, z});
}

void Utility::SetLocalEulerAngles(engine::GameObject* obj, float x, float y, float z) {
    Need(obj, "SetLocalEulerAngles").transform().SetLocalEulerAngles({x, y, z});
}

// Makes a single step from the present position, with maxDistance as the step length. Nothing is
// remembered between calls, so the caller repeats it, for example each frame, until the object
// arrives.
void Utility::SetMoveTowards(engine::GameObject* obj, float x, float y, float z, float maxDistance) {
    auto& t = Need(obj, "SetMoveTowards").transform();
    t.SetPosition(engine::Vector3::MoveTowards(t.position(), {x, y, z}, maxDistance));
}

void Utility::SetLookAt(engine::GameObject* obj, engine::Vector3 pos) {
    Need(obj, "SetLookAt").transform().LookAt(pos);
}

float Utility::GetDistance(engine::Vector3 a, engine::Vector3 b) {
    return engine::Vector3::Distance(a, b);
}

// The collider comes in directly, not through a scene object, so the null check is made here,
// before the write.
void Utility::SetBoxSize(engine::BoxCollider* box, float x, float y, float z) {
    if (box == nullptr) {
        throw std::invalid_argument("SetBoxSize: the box collider is missing");
    }
    box->size = {x, y, z};
}

void Utility::SetBoxCenter(engine::BoxCollider* box, float x, float y, float z) {
    if (box == nullptr) {
        throw std::invalid_argument("SetBoxCenter: the box collider is missing");
    }
    box->center = {x, y, z};
}

void Utility::AddOption(engine::Dropdown* dropdown, const std::string& name) {
    if (dropdown == nullptr) {
        throw std::invalid_argument("AddOption: the drop-down is missing");
    }
    dropdown->AddOption(name);
}

void Utility::ChangeLayer(engine::GameObject* go, const std::string& layerName) {
    // The name is looked up before any object is touched, so an unknown layer leaves the whole
    // tree unchanged. It is also reported ahead of a problem with the object.
    const int layer = engine::LayerMask::NameToLayer(layerName);
    if (layer < 0) {
        throw std::invalid_argument("Failed to change the layer to '" + layerName +
                                    "': there is no such layer");
    }
    // Walks the object and all its descendants with an explicit stack, so a deep hierarchy does
    // not use up the call stack. For a root with children A and B the order is root, B with
    // everything below it, then A. The order does not matter to the result, as each object gets
    // the same layer.
    std::vector<engine::GameObject*> stack{&Need(go, "ChangeLayer")};
    while (!stack.empty()) {
        engine::GameObject* g = stack.back();
        stack.pop_back();
        g->SetLayer(layer);
        for (auto& child : g->children()) {
            stack.push_back(child.get());
        }
    }
}

engine::Vector2 Utility::ScreenPointToLocalPointInRectangle(engine::GameObject* rect, float x, float y,
                                                            const engine::Camera* camera) {
    engine::Vector2 local;
    // The answer comes back through the last argument. The camera is passed on as given, null
    // included.
    engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(
        Need(rect, "ScreenPointToLocalPointInRectangle").transform(), {x, y}, camera, local);
    return local;
}

}  // namespace moonport
