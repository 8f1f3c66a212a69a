/*
 * Sizes root canvases from the screen and converts screen points to points on a rectangle. Each
 * update works out the scale factor, gives the rectangle the screen size divided by it, then
 * places it over the screen or hands it to CameraBridge. Nested canvases look up to their root for
 * scale and, unless they override it, for order. The camera may be given by path, which stays
 * pending until its object can be found.
 */
#include "engine/widgets/Canvas.h"

#include <array>
#include <cmath>

#include "engine/content/SceneFile.h"
#include "engine/core/Application.h"
#include "engine/core/GameObject.h"
#include "engine/gfx/Camera.h"
#include "engine/widgets/CameraBridge.h"
#include "engine/widgets/CanvasUpdate.h"
#include "engine/widgets/EventSystem.h"

namespace engine {

Canvas* Canvas::rootCanvas() const {
    Canvas* top = const_cast<Canvas*>(this);
    if (gameObject() == nullptr) {
        return top;
    }
    // Walks to the top of the hierarchy without stopping at the first hit, so the last canvas
    // found is the highest. The enabled flag is not looked at.
    for (GameObject* g = gameObject()->parent(); g != nullptr; g = g->parent()) {
        if (auto* c = g->GetComponent<Canvas>()) {
            top = c;
        }
    }
    return top;
}

void Canvas::Awake() {
    transform().MakeRect();
    CanvasUpdate::Install();
    EventSystem::Install();
}

Camera* Canvas::worldCamera() const {
    // A pending path is looked up again on each call until the object turns up; clearing it then
    // ends the searches. The members are mutable because this happens inside a const getter.
    if (!worldCameraPath_.empty() && !worldCamera_) {
        // The layout's camera, once its object is there (the same layout may build it later).
        if (GameObject* owner = GameObject::Find(worldCameraPath_)) {
            worldCamera_ = CameraBridge::ToHandle(owner->GetComponent<Camera>());
            worldCameraPath_.clear();
        }
    }
    return CameraBridge::FromHandle(worldCamera_);
}

void Canvas::SetWorldCamera(Camera* camera) {
    worldCamera_ = CameraBridge::ToHandle(camera);
    // Drops a path still pending, which could otherwise replace the camera set here, or a null
    // one, at the next worldCamera() call.
    worldCameraPath_.clear();
}

float Canvas::scaleFactor() const {
    const Canvas* root = rootCanvas();
    // A zero or negative factor counts as 1, so callers can divide by the result.
    return root->scaleFactor_ > 0 ? root->scaleFactor_ : 1.0f;
}

int Canvas::renderOrder() const {
    if (overrideSorting || isRootCanvas()) {
        return sortingOrder;
    }
    return rootCanvas()->sortingOrder;
}

void Canvas::UpdateRootRect() {
    if (!isRootCanvas() || renderMode == RenderMode::WorldSpace) {
        return;
    }
    auto& app = Application::Instance();
    const float sw = static_cast<float>(app.screenWidth());
    const float sh = static_cast<float>(app.screenHeight());
    if (scaleMode == CanvasScaleMode::ScaleWithScreenSize && referenceResolution.x > 0 &&
        referenceResolution.y > 0 && sw > 0 && sh > 0) {
        // Blends the two ratios as logarithms, so that doubling one side and halving the other
        // cancel out at match 0.5. A 2560x720 screen against 1280x720 gives lw = 1 and lh = 0: the
        // factor is 2 at match 0, 1 at match 1 and about 1.41 at 0.5.
        const float lw = std::log2(sw / referenceResolution.x);
        const float lh = std::log2(sh / referenceResolution.y);
        scaleFactor_ = std::exp2(lw + (lh - lw) * matchWidthOrHeight);
    }
    const float s = scaleFactor_ > 0 ? scaleFactor_ : 1.0f;
    Transform& t = transform();
    // Size in canvas units: a 1920 pixel wide screen at factor 1.5 makes a canvas 1280 wide. This
    // has to be set before PlaceCanvas below, which reads the rectangle's height.
    const Vector2 size{sw / s, sh / s};
    if (t.anchorMin() != Vector2{0, 0} || t.anchorMax() != Vector2{0, 0}) {
        t.SetAnchorMin({0, 0});
        t.SetAnchorMax({0, 0});
    }
    if (t.pivot() != Vector2{0.5f, 0.5f}) {
        t.SetPivot({0.5f, 0.5f});
    }
    if (t.sizeDelta() != size) {
        t.SetSizeDelta(size);
    }
    // A camera canvas whose camera is null falls through to the overlay placement.
    Camera* cam = renderMode == RenderMode::ScreenSpaceCamera ? worldCamera() : nullptr;
    if (cam == nullptr) {
        // The pivot is in the middle, so the screen's centre is the position. Scaling by s brings
        // the size back to sw x sh, which makes one world unit one pixel.
        const Vector3 pos{sw / 2, sh / 2, 0};
        if (t.position() != pos) {
            t.SetPosition(pos);
        }
        if (t.lossyScale() != Vector3{s, s, s}) {
            t.SetLocalScale({s, s, s});
        }
        return;
    }
    CameraBridge::PlaceCanvas(*cam, t, planeDistance, sw, sh);
}

Component* Canvas::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<Canvas>();
    copy->sortingOrder = sortingOrder;
    copy->overrideSorting = overrideSorting;
    copy->additionalShaderChannels = additionalShaderChannels;
    copy->renderMode = renderMode;
    copy->planeDistance = planeDistance;
    copy->scaleMode = scaleMode;
    copy->referenceResolution = referenceResolution;
    copy->matchWidthOrHeight = matchWidthOrHeight;
    copy->scaleFactor_ = scaleFactor_;
    // Both the handle and the path are copied, so a clone made before the camera was found goes on
    // looking for it by itself.
    copy->worldCamera_ = worldCamera_;
    copy->worldCameraPath_ = worldCameraPath_;
    return copy;
}

void Canvas::RemapClone(const CloneMap& map) {
    worldCamera_ = map.Map(worldCamera_);
}

void Canvas::ApplyFields(const nlohmann::json& fields) {
    ReadField(fields, "sortingOrder", sortingOrder);
    ReadField(fields, "overrideSorting", overrideSorting);
    if (auto it = fields.find("renderMode"); it != fields.end() && !it->is_null()) {
        static const std::array<const char*, 3> kNames = {"ScreenSpaceOverlay", "ScreenSpaceCamera",
                                                          "WorldSpace"};
        // An integer outside 0..2 or an unknown name leaves the mode as it was.
        if (it->is_number_integer() && it->get<int>() >= 0 && it->get<int>() <= 2) {
            renderMode = static_cast<RenderMode>(it->get<int>());
        } else if (it->is_string()) {
            for (int i = 0; i < 3; ++i) {
                if (it->get<std::string>() == kNames[static_cast<size_t>(i)]) {
                    renderMode = static_cast<RenderMode>(i);
                }
            }
        }
    }
    ReadField(fields, "planeDistance", planeDistance);
    ReadField(fields, "worldCamera", worldCameraPath_);
    ReadField(fields, "scaleFactor", scaleFactor_);
    if (auto it = fields.find("scaleMode"); it != fields.end() && !it->is_null()) {
        // Other strings and integers select the constant size, unlike renderMode, which ignores
        // what it doesn't know.
        scaleMode = (it->is_string() ? it->get<std::string>() == "ScaleWithScreenSize" : it->get<int>() == 1)
                        ? CanvasScaleMode::ScaleWithScreenSize
                        : CanvasScaleMode::ConstantPixelSize;
    }
    if (auto it = fields.find("referenceResolution");
        it != fields.end() && it->is_array() && it->size() == 2) {
        referenceResolution = {(*it)[0].get<float>(), (*it)[1].get<float>()};
    }
    ReadField(fields, "matchWidthOrHeight", matchWidthOrHeight);
}

// --- Screen and rectangle points ---

bool RectTransformUtility::ScreenPointToWorldPointInRectangle(const Transform& rect, Vector2 screenPoint,
                                                              const Camera* cam, Vector3& worldPoint) {
    Vector3 origin, dir;
    if (cam == nullptr) {
        // Without a camera the ray runs straight along z from far in front of the canvas, keeping
        // the pixel's x and y.
        origin = {screenPoint.x, screenPoint.y, -100000.0f};
        dir = {0, 0, 1};
    } else {
        CameraBridge::ScreenPointToRay(*cam, screenPoint, origin, dir);
    }
    const Vector3 normal = rect.rotation() * Vector3{0, 0, -1};
    const Vector3 p = rect.position();
    // Ray against plane: t = n.(p - origin) / n.dir. For an unrotated overlay rectangle at z 0,
    // denom is -1 and the numerator -100000, so t = 100000 and the hit lies at z 0. A denom near
    // zero means that the ray runs along the plane; worldPoint is then left untouched.
    const float denom = normal.x * dir.x + normal.y * dir.y + normal.z * dir.z;
    if (std::abs(denom) < 1e-8f) {
        return false;
    }
    const Vector3 d = p - origin;
    const float t = (normal.x * d.x + normal.y * d.y + normal.z * d.z) / denom;
    worldPoint = origin + dir * t;
    return true;
}

bool RectTransformUtility::ScreenPointToLocalPointInRectangle(const Transform& rect, Vector2 screenPoint,
                                                              const Camera* cam, Vector2& localPoint) {
    Vector3 world;
    if (!ScreenPointToWorldPointInRectangle(rect, screenPoint, cam, world)) {
        // A miss still writes the output, as zero, so callers must look at the return value to
        // tell it from a hit at the local origin.
        localPoint = {};
        return false;
    }
    Vector3 local = rect.InverseTransformPoint(world);
    localPoint = {local.x, local.y};
    return true;
}

bool RectTransformUtility::RectangleContainsScreenPoint(const Transform& rect, Vector2 screenPoint,
                                                        const Camera* cam) {
    Vector2 local;
    if (!ScreenPointToLocalPointInRectangle(rect, screenPoint, cam, local)) {
        return false;
    }
    Rect r = rect.rect();
    // Points exactly on an edge count as inside, on all four sides.
    return local.x >= r.x && local.x <= r.x + r.width && local.y >= r.y && local.y <= r.y + r.height;
}

Vector2 RectTransformUtility::WorldToScreenPoint(const Camera* cam, Vector3 world) {
    if (cam == nullptr) {
        return {world.x, world.y};
    }
    return CameraBridge::WorldToScreenPoint(*cam, world);
}

}  // namespace engine
