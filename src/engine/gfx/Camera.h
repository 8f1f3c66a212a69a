// Cameras: name and tag (of their object), draw order (`depth`), orthographic or perspective
// projection, culling mask, clear flags, the colour and depth targets they draw into (their
// target texture, or the screen image), and the conversions between world, viewport (0..1 from
// the bottom-left, z = distance in front of the camera) and screen points (pixels of the
// target, from the bottom-left).
//
// The camera looks along its object's forward axis (+z); view space follows the GL convention
// (the camera looks down -z), so the projection matrices are GLM's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/core/Component.h"
#include "engine/core/Math.h"
#include "engine/gfx/RenderTexture.h"

namespace engine {

enum class CameraClearFlags { SolidColor, Depth, Nothing };

struct Ray {
    Vector3 origin;
    Vector3 direction;  // unit length
    Vector3 GetPoint(float distance) const { return origin + direction * distance; }
};

class Camera : public Component {
  public:
    static constexpr const char* kTypeName = "Camera";
    const char* TypeName() const override { return kTypeName; }

    float depth = 0;  // cameras draw in ascending order
    bool orthographic = false;
    float orthographicSize = 5;  // half the view height in world units
    float fieldOfView = 60;      // vertical, degrees
    float nearClipPlane = 0.3f;
    float farClipPlane = 1000;
    int cullingMask = -1;
    CameraClearFlags clearFlags = CameraClearFlags::SolidColor;
    Color backgroundColor{0.19f, 0.30f, 0.47f, 1};

    const std::shared_ptr<RenderTexture>& targetTexture() const { return targetTexture_; }
    void SetTargetTexture(std::shared_ptr<RenderTexture> texture) { targetTexture_ = std::move(texture); }

    // The target's size: the target texture's, else the screen's.
    int pixelWidth() const;
    int pixelHeight() const;
    float aspect() const;
    // What the camera draws into: its target texture, or the screen image (with a depth plane).
    RenderTexture& colorTarget() const;
    // The texture whose depth plane the camera tests against (the colour target itself).
    RenderTexture& depthTarget() const { return colorTarget(); }
    RenderTextureDescriptor targetDescriptor() const;

    glm::mat4 worldToCameraMatrix() const;
    glm::mat4 projectionMatrix() const;
    glm::mat4 worldToClipMatrix() const { return projectionMatrix() * worldToCameraMatrix(); }

    Vector3 WorldToViewportPoint(Vector3 world) const;
    Vector3 ViewportToWorldPoint(Vector3 viewport) const;
    Vector3 WorldToScreenPoint(Vector3 world) const;
    Vector3 ScreenToWorldPoint(Vector3 screen) const;
    Vector3 ViewportToScreenPoint(Vector3 viewport) const;
    Vector3 ScreenToViewportPoint(Vector3 screen) const;
    Ray ViewportPointToRay(Vector3 viewport) const;
    Ray ScreenPointToRay(Vector3 screen) const;

    // The first enabled camera tagged "MainCamera", or null.
    static Camera* main();
    // Enabled cameras on active objects, in drawing order: by depth, then creation, except that
    // the cameras of a camera's overlay stack (CameraPipelineData) follow it, in stack order.
    static std::vector<Camera*> allCameras();
    // The same into `out` (cleared first), reusing its memory.
    static void GetAllCameras(std::vector<Camera*>& out);

    void Awake() override;
    void OnDestroy() override;
    // A copy draws into the same target texture.
    Component* CloneTo(GameObject& owner) const override;

  private:
    std::shared_ptr<RenderTexture> targetTexture_;
    long long serial_ = 0;
};

// A camera's render-pipeline data: its overlay stack, the cameras drawn right after it in this
// order instead of at their own depth (a camera stacked on a camera that is not drawn is not
// drawn either). Layouts name the stack by object paths: "cameraStack": ["UIRoot", ...].
class CameraPipelineData : public Component {
  public:
    static constexpr const char* kTypeName = "CameraPipelineData";
    const char* TypeName() const override { return kTypeName; }

    std::vector<Handle<Camera>> cameraStack;

    // The data on the camera's object, added when it has none.
    static CameraPipelineData& Of(Camera& camera);
    // The stack without its destroyed entries, and with the layout's paths resolved once they
    // name objects.
    const std::vector<Handle<Camera>>& stack();
    void SetStackPaths(std::vector<std::string> paths) { stackPaths_ = std::move(paths); }
    Component* CloneTo(GameObject& owner) const override;
    void RemapClone(const CloneMap& map) override;

  private:
    std::vector<std::string> stackPaths_;
};

// The screen image that cameras without a target texture draw into, sized like the
// application's screen (made on first use, resized when the screen size changes).
RenderTexture& ScreenImage();
// Whether the screen image exists yet (nothing has drawn to it otherwise).
bool HasScreenImage();

}  // namespace engine
