/*
 * Builds a mesh as a vertex list and an index list and converts it to and from the flat triangle
 * stream; quads and streams that are appended get indices counted from the vertices already
 * present.
 */
#include "engine/widgets/UIVertex.h"

#include <algorithm>
#include <cmath>

namespace engine {

// Values outside 0..1 are clamped first, then the result is rounded: 0.5 gives 127.5 and so 128.
Color32 Color32::From(Color c) {
    auto byte = [](float v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    return {byte(c.r), byte(c.g), byte(c.b), byte(c.a)};
}

void VertexHelper::AddVert(Vector3 position, Color32 color, Vector2 uv0) {
    UIVertex v;
    v.position = position;
    v.color = color;
    v.uv0 = uv0;
    vertices_.push_back(v);
}

void VertexHelper::AddTriangle(int a, int b, int c) {
    indices_.push_back(a);
    indices_.push_back(b);
    indices_.push_back(c);
}

void VertexHelper::AddUIVertexQuad(const UIVertex (&quad)[4]) {
    int start = currentVertCount();
    for (const auto& v : quad) {
        vertices_.push_back(v);
    }
    AddTriangle(start, start + 1, start + 2);
    AddTriangle(start + 2, start + 3, start);
}

// A shared vertex is written out once per use: a quad of 4 vertices becomes 6.
void VertexHelper::GetUIVertexStream(std::vector<UIVertex>& stream) const {
    stream.clear();
    stream.reserve(indices_.size());
    for (int i : indices_) {
        stream.push_back(vertices_[static_cast<size_t>(i)]);
    }
}

void VertexHelper::AddUIVertexTriangleStream(const std::vector<UIVertex>& stream) {
    int start = currentVertCount();
    // One or two vertices left over at the end make no triangle and are dropped: of 7, 6 are
    // taken.
    size_t whole = stream.size() - stream.size() % 3;
    for (size_t i = 0; i < whole; ++i) {
        vertices_.push_back(stream[i]);
        indices_.push_back(start + static_cast<int>(i));
    }
}

void VertexHelper::AddUIVertexStream(const std::vector<UIVertex>& vertices, const std::vector<int>& indices) {
    int start = currentVertCount();
    vertices_.insert(vertices_.end(), vertices.begin(), vertices.end());
    for (int i : indices) {
        indices_.push_back(start + i);
    }
}

}  // namespace engine
