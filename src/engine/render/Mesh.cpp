/*
 * Builds quads into a mesh's parallel vertex arrays and checks that those arrays and the index
 * list agree before anything relies on them.
 */
#include "engine/render/Mesh.h"

#include <stdexcept>

namespace engine {

std::uint32_t Mesh::AddQuad(const std::array<Vector3, 4>& corners, const std::array<Vector2, 4>& uv0,
                            Color color) {
    // The four new vertices start at the old vertex count, so the indices are offset by it: on a
    // mesh with 4 vertices the triangles are 4, 5, 6 and 4, 6, 7. They share the edge from corner
    // 0 to corner 2, so corners must go around the outline.
    auto first = static_cast<std::uint32_t>(positions.size());
    for (int i = 0; i < 4; ++i) {
        positions.push_back(corners[i]);
        uv[0].push_back(uv0[i]);
        colors.push_back(color);
    }
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) {
        indices.push_back(first + i);
    }
    return first;
}

void Mesh::Validate() const {
    auto fail = [this](const std::string& why) {
        return std::invalid_argument("Failed to draw mesh '" + name + "': " + why + ".");
    };
    const std::size_t n = positions.size();
    for (int c = 0; c < 4; ++c) {
        // An empty channel counts as absent; a filled one needs one entry per vertex.
        if (!uv[c].empty() && uv[c].size() != n) {
            throw fail("uv" + std::to_string(c) + " has " + std::to_string(uv[c].size()) + " entries for " +
                       std::to_string(n) + " vertices");
        }
    }
    if (!colors.empty() && colors.size() != n) {
        throw fail("it has " + std::to_string(colors.size()) + " colours for " + std::to_string(n) +
                   " vertices");
    }
    if (indices.size() % 3 != 0) {
        throw fail("its index count " + std::to_string(indices.size()) + " is not a multiple of 3");
    }
    for (std::uint32_t i : indices) {
        if (i >= n) {
            throw fail("index " + std::to_string(i) + " is past its " + std::to_string(n) + " vertices");
        }
    }
}

}  // namespace engine
