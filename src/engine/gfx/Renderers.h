// Mesh filters and mesh renderers: what DrawRenderers draws. A renderer takes its mesh from the
// mesh filter on the same object and draws it with its material at the object's transform.
// Layers are the object's layer (0..31, tested against layer masks); the rendering-layer mask
// is a separate 32-bit mask per renderer (default: bit 0).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/core/Component.h"
#include "engine/gfx/Mesh.h"

namespace engine {

class Material;

class MeshFilter : public Component {
  public:
    static constexpr const char* kTypeName = "MeshFilter";
    const char* TypeName() const override { return kTypeName; }
    Component* CloneTo(GameObject& owner) const override;

    const std::shared_ptr<Mesh>& sharedMesh() const { return mesh_; }
    void SetSharedMesh(std::shared_ptr<Mesh> mesh) { mesh_ = std::move(mesh); }

  private:
    std::shared_ptr<Mesh> mesh_;
};

class Renderer : public Component {
  public:
    const std::shared_ptr<Material>& sharedMaterial() const { return material_; }
    void SetSharedMaterial(std::shared_ptr<Material> material) { material_ = std::move(material); }

    std::uint32_t renderingLayerMask = 1;
    int sortingLayerID = 0;
    int sortingOrder = 0;

    // The mesh to draw, or null.
    virtual const Mesh* mesh() const = 0;
    glm::mat4 localToWorldMatrix() const;

    // Enabled renderers on active objects, in creation order.
    static std::vector<Renderer*> All();
    // The same into `out` (cleared first), reusing its memory.
    static void GetAll(std::vector<Renderer*>& out);

    void Awake() override;
    void OnDestroy() override;

  protected:
    void CopyRendererTo(Renderer& copy) const;

  private:
    std::shared_ptr<Material> material_;
};

class MeshRenderer : public Renderer {
  public:
    static constexpr const char* kTypeName = "MeshRenderer";
    const char* TypeName() const override { return kTypeName; }
    const Mesh* mesh() const override;
    Component* CloneTo(GameObject& owner) const override;
};

}  // namespace engine
