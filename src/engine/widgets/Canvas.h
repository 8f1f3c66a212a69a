// The root of an interface tree: how it is placed (over the screen, in front of a camera, or in
// the world), its scale factor from the screen, its sorting order among other canvases, and the
// extra vertex channels its elements' meshes carry. A root canvas that is not in the world takes
// the screen's size (divided by its scale factor) every frame. RectTransformUtility converts
// between screen points and rectangle-local points, with or without a camera.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/core/Component.h"
#include "engine/core/Math.h"

namespace engine {

class Camera;
class Transform;

// Vertex channels a canvas passes to shaders besides position, colour and uv0.
enum class ShaderChannels : std::uint32_t {
    None = 0,
    TexCoord1 = 1,
    TexCoord2 = 2,
    TexCoord3 = 4,
    Normal = 8,
    Tangent = 16,
};

enum class RenderMode { ScreenSpaceOverlay = 0, ScreenSpaceCamera = 1, WorldSpace = 2 };
// Constant: scaleFactor as set; ScaleWithScreenSize: the screen against referenceResolution,
// weighed between width (match 0) and height (match 1).
enum class CanvasScaleMode { ConstantPixelSize = 0, ScaleWithScreenSize = 1 };

class Canvas : public Component {
  public:
    int sortingOrder = 0;
    // With override sorting a nested canvas sorts by its own order instead of its parent's.
    bool overrideSorting = false;
    std::uint32_t additionalShaderChannels = 0;
    RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
    // The camera of a camera or world canvas (null: drawn as an overlay).
    Camera* worldCamera() const;
    void SetWorldCamera(Camera* camera);
    float planeDistance = 100;

    CanvasScaleMode scaleMode = CanvasScaleMode::ConstantPixelSize;
    Vector2 referenceResolution{1280, 720};
    float matchWidthOrHeight = 0;

    bool HasChannel(ShaderChannels c) const {
        return (additionalShaderChannels & static_cast<std::uint32_t>(c)) != 0;
    }
    void AddChannel(ShaderChannels c) { additionalShaderChannels |= static_cast<std::uint32_t>(c); }

    // The topmost canvas above this one (itself when none is above).
    Canvas* rootCanvas() const;
    bool isRootCanvas() const { return rootCanvas() == this; }
    // Screen pixels per unit; nested canvases use their root's.
    float scaleFactor() const;
    void SetScaleFactor(float value) { scaleFactor_ = value; }
    // The order this canvas draws in: its own with override sorting or as a root, else its
    // root's.
    int renderOrder() const;

    // Root canvases outside the world: scale factor from the screen, size from the screen,
    // placed so that world units are screen pixels (overlay) or in front of the camera.
    void UpdateRootRect();

    // Reads "sortingOrder", "overrideSorting", "renderMode" (0..2 or "ScreenSpaceOverlay",
    // "ScreenSpaceCamera", "WorldSpace"), "worldCamera" (the path of the camera's object, taken
    // once it exists), "planeDistance", "scaleFactor", "scaleMode", "referenceResolution" and
    // "matchWidthOrHeight".
    void ApplyFields(const nlohmann::json& fields);

    void Awake() override;
    const char* TypeName() const override { return "Canvas"; }
    Component* CloneTo(GameObject& owner) const override;
    void RemapClone(const CloneMap& map) override;

  private:
    float scaleFactor_ = 1;
    mutable Handle<Component> worldCamera_;
    mutable std::string worldCameraPath_;
};

class RectTransformUtility {
  public:
    // The screen point as a point in the rectangle's plane, in its local space. Without a
    // camera, screen pixels are world units (overlay canvases). False when the point's ray
    // misses the plane.
    static bool ScreenPointToLocalPointInRectangle(const Transform& rect, Vector2 screenPoint,
                                                   const Camera* cam, Vector2& localPoint);
    static bool ScreenPointToWorldPointInRectangle(const Transform& rect, Vector2 screenPoint,
                                                   const Camera* cam, Vector3& worldPoint);
    static bool RectangleContainsScreenPoint(const Transform& rect, Vector2 screenPoint, const Camera* cam);
    static Vector2 WorldToScreenPoint(const Camera* cam, Vector3 world);
};

}  // namespace engine
