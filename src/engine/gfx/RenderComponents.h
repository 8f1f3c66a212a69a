// Scene-file types of the render core: "Camera", "MeshFilter", "MeshRenderer", "BoxCollider",
// "SphereCollider", with their fields:
//   Camera: depth, orthographic, orthographicSize, fieldOfView, nearClipPlane, farClipPlane,
//           cullingMask, clearFlags ("SolidColor", "Depth", "Nothing"), backgroundColor [r,g,b,a]
//   MeshFilter: mesh ("Quad", "Cube")
//   MeshRenderer: renderingLayerMask, sortingLayerID, sortingOrder, and either material (an asset
//                 path, loaded through RenderContent::loadMaterial) or shader with color
//                 [r,g,b,a] and renderQueue (a material made in place)
//   BoxCollider: center [x,y,z], size [x,y,z]; SphereCollider: center, radius
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace engine {

class Material;

struct RenderContent {
    // Answers the material at an asset path, or throws; set by the program.
    static inline std::function<std::shared_ptr<Material>(const std::string& path)> loadMaterial;
};

void RegisterRenderComponents();

}  // namespace engine
