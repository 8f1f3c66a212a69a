// Interface vertices and the mesh builder that graphics fill and mesh effects rewrite: vertices
// with position, normal, tangent, colour and four texture coordinates, triangles by index, and
// the triangle stream (three vertices per triangle) that effects read and write.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/Math.h"

namespace engine {

struct Color32 {
    std::uint8_t r = 255, g = 255, b = 255, a = 255;
    bool operator==(const Color32&) const = default;
    static Color32 From(Color c);
    Color ToColor() const { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }
};

struct UIVertex {
    Vector3 position{};
    Vector3 normal{0, 0, -1};
    Vector4 tangent{1, 0, 0, -1};
    Color32 color{};
    Vector2 uv0{}, uv1{}, uv2{}, uv3{};
};

class VertexHelper {
  public:
    void Clear() {
        vertices_.clear();
        indices_.clear();
    }
    int currentVertCount() const { return static_cast<int>(vertices_.size()); }
    int currentIndexCount() const { return static_cast<int>(indices_.size()); }

    void AddVert(const UIVertex& v) { vertices_.push_back(v); }
    void AddVert(Vector3 position, Color32 color, Vector2 uv0);
    void AddTriangle(int a, int b, int c);
    // Four corners in order; two triangles (0, 1, 2) and (2, 3, 0).
    void AddUIVertexQuad(const UIVertex (&quad)[4]);
    void PopulateUIVertex(UIVertex& out, int index) const { out = vertices_.at(static_cast<size_t>(index)); }
    void SetUIVertex(const UIVertex& v, int index) { vertices_.at(static_cast<size_t>(index)) = v; }

    // The triangle stream: every triangle's three vertices in index order.
    void GetUIVertexStream(std::vector<UIVertex>& stream) const;
    // Replaces nothing: appends the stream's vertices with one triangle per three of them.
    void AddUIVertexTriangleStream(const std::vector<UIVertex>& stream);
    void AddUIVertexStream(const std::vector<UIVertex>& vertices, const std::vector<int>& indices);

    const std::vector<UIVertex>& vertices() const { return vertices_; }
    const std::vector<int>& indices() const { return indices_; }

  private:
    std::vector<UIVertex> vertices_;
    std::vector<int> indices_;
};

}  // namespace engine
