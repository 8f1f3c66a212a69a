// Scene-file types of the render core: "Camera", "CameraPipelineData", "MeshFilter",
// "MeshRenderer", "BoxCollider", "SphereCollider", "NavMeshSurface", with their fields:
//   Camera: depth, orthographic, orthographicSize, fieldOfView, nearClipPlane, farClipPlane,
//           cullingMask, clearFlags ("SolidColor", "Depth", "Nothing"), backgroundColor [r,g,b,a]
//   CameraPipelineData: cameraStack [object paths of the overlay cameras]
//   MeshFilter: mesh ("Quad", "Cube")
//   MeshRenderer: renderingLayerMask, sortingLayerID, sortingOrder, and either material (an asset
//                 path, loaded through RenderContent::loadMaterial) or shader with color
//                 [r,g,b,a] and renderQueue (a material made in place)
//   BoxCollider: center [x,y,z], size [x,y,z]; SphereCollider: center, radius
//   NavMeshSurface: area (0..31; the walkable mesh is the object's MeshFilter)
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
