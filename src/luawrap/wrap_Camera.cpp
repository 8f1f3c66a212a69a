// The script class "Camera": a camera's draw order, projection, culling and clearing, its target
// texture, the conversions between world, viewport and screen points, and its pipeline data (the
// overlay stack).
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/gfx/Camera.h"
#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"

namespace moonport {

// Scripts read cameras through shared references made by ComponentRef, while the engine deals in
// raw pointers. Point conversions take their Vector3 by value, so the script's own vector is left
// unchanged, and they come in opposite pairs, such as WorldToScreenPoint and ScreenToWorldPoint.
const lua::bind::ClassInfo& WrapCamera() {
    using engine::Camera;
    using engine::Vector3;
    using D = lua::bind::Def<Camera, engine::Component>;
    // Settings such as depth and fieldOfView are bound straight to the camera's fields. The pixel
    // size and aspect come from methods and have no setter, so scripts can only read them.
    // GetPipelineData returns a component with a script class of its own, CameraPipelineData,
    // which ScriptClasses installs along with this one.
    static const lua::bind::ClassInfo info = D::Class(
        "Camera", {
                      D::StaticReadOnly("main", [] { return ComponentRef(Camera::main()); }),
                      D::StaticReadOnly("allCameras",
                                        [] {
                                            // A new list is built on each read. A script that adds
                                            // or removes entries changes its own copy and not the
                                            // engine's set of cameras, and a list kept for later
                                            // does not follow cameras that come and go.
                                            std::vector<std::shared_ptr<Camera>> out;
                                            for (Camera* c : Camera::allCameras()) {
                                                // Each raw pointer is converted separately, and the
                                                // engine's order is kept.
                                                out.push_back(ComponentRef(c));
                                            }
                                            return out;
                                        }),
                      D::Field("depth", &Camera::depth),
                      D::Field("orthographic", &Camera::orthographic),
                      D::Field("orthographicSize", &Camera::orthographicSize),
                      D::Field("fieldOfView", &Camera::fieldOfView),
                      D::Field("nearClipPlane", &Camera::nearClipPlane),
                      D::Field("farClipPlane", &Camera::farClipPlane),
                      D::Field("cullingMask", &Camera::cullingMask),
                      D::Field("backgroundColor", &Camera::backgroundColor),
                      D::Property(
                          "clearFlags", [](const Camera& c) { return static_cast<int>(c.clearFlags); },
                          [](Camera& c, int flags) {
                              // Scripts pass the flags as a plain integer, so the range is checked
                              // before the cast to the enum. For example, 2 is accepted, while 3
                              // and -1 throw and leave the camera's setting unchanged. A new enum
                              // value needs this limit and the message raised with it.
                              if (flags < 0 || flags > 2) {
                                  throw std::invalid_argument(
                                      "Camera.clearFlags is 0 (solid colour), 1 (depth) or 2 (nothing)");
                              }
                              c.clearFlags = static_cast<engine::CameraClearFlags>(flags);
                          }),
                      D::Property(
                          "targetTexture", [](const Camera& c) { return c.targetTexture(); },
                          [](Camera& c, std::shared_ptr<engine::RenderTexture> texture) {
                              // Goes through SetTargetTexture and not a field, so the camera takes
                              // part in the change. A null texture is passed on as it is.
                              c.SetTargetTexture(std::move(texture));
                          }),
                      D::ReadOnly("pixelWidth", [](const Camera& c) { return c.pixelWidth(); }),
                      D::ReadOnly("pixelHeight", [](const Camera& c) { return c.pixelHeight(); }),
                      D::ReadOnly("aspect", [](const Camera& c) { return c.aspect(); }),
                      D::Method("WorldToScreenPoint",
                                [](const Camera& c, Vector3 p) { return c.WorldToScreenPoint(p); }),
                      D::Method("ScreenToWorldPoint",
                                [](const Camera& c, Vector3 p) { return c.ScreenToWorldPoint(p); }),
                      D::Method("WorldToViewportPoint",
                                [](const Camera& c, Vector3 p) { return c.WorldToViewportPoint(p); }),
                      D::Method("ViewportToWorldPoint",
                                [](const Camera& c, Vector3 p) { return c.ViewportToWorldPoint(p); }),
                      D::Method("ViewportToScreenPoint",
                                [](const Camera& c, Vector3 p) { return c.ViewportToScreenPoint(p); }),
                      D::Method("ScreenToViewportPoint",
                                [](const Camera& c, Vector3 p) { return c.ScreenToViewportPoint(p); }),
                      D::Method("GetPipelineData",
                                [](Camera& c) { return ComponentRef(&engine::CameraPipelineData::Of(c)); }),
                  });
    return info;
}

}  // namespace moonport
