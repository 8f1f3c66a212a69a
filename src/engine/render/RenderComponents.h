// Scene-file types of the render core: "Camera", "MeshFilter", "MeshRenderer", "BoxCollider",
// "SphereCollider", with their fields:
//   Camera: depth, orthographic, orthographicSize, fieldOfView, nearClipPlane, farClipPlane,
//           cullingMask, clearFlags ("SolidColor", "Depth", "Nothing"), backgroundColor [r,g,b,a]
//   MeshRenderer: renderingLayerMask, sortingLayerID, sortingOrder
//   BoxCollider: center [x,y,z], size [x,y,z]; SphereCollider: center, radius
#pragma once

namespace engine {

void RegisterRenderComponents();

}  // namespace engine
