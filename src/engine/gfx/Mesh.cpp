/*
 * Builds quad geometry into a mesh and checks that the mesh's parallel arrays agree. AddQuad
 * appends four vertices and six indices; Primitive calls it once for a quad and six times for a
 * cube, so cube faces share no vertices. Validate changes nothing and throws at the first mismatch
 * it meets; DrawMesh runs it before indexing the channels by vertex.
 */
#include "engine/gfx/Mesh.h"

#include <stdexcept>

namespace engine {

std::uint32_t Mesh::AddQuad(const std::array<Vector3, 4>& corners, const std::array<Vector2, 4>& uv0,
                            Color color) {
    // Taken before the pushes, so the indices point at the new corners: on a mesh of 4 vertices,
    // first is 4 and the indices become 4, 5, 6, 4, 6, 7.
    auto first = static_cast<std::uint32_t>(positions.size());
    for (int i = 0; i < 4; ++i) {
        positions.push_back(corners[i]);
        // Only uv0 grows here; a mesh that also uses uv1 to uv3 needs four more entries in each to
        // pass Validate.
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
    // With no vertices, any index fails; a wholly empty mesh passes.
    for (std::uint32_t i : indices) {
        if (i >= n) {
            throw fail("index " + std::to_string(i) + " is past its " + std::to_string(n) + " vertices");
        }
    }
}

std::shared_ptr<Mesh> Mesh::Primitive(std::string_view shape) {
    auto m = std::make_shared<Mesh>();
    m->name = std::string(shape);
    const std::array<Vector2, 4> uv0 = {Vector2{0, 0}, Vector2{0, 1}, Vector2{1, 1}, Vector2{1, 0}};
    const Color white{1, 1, 1, 1};
    if (shape == "Quad") {
        m->AddQuad({Vector3{-0.5f, -0.5f, 0}, Vector3{-0.5f, 0.5f, 0}, Vector3{0.5f, 0.5f, 0},
                    Vector3{0.5f, -0.5f, 0}},
                   uv0, white);
        return m;
    }
    if (shape == "Cube") {
        // Each face: a corner and two edges spanning it.
        struct Face {
            Vector3 origin, u, v;
        };
        const Face faces[6] = {
            {{-0.5f, -0.5f, -0.5f}, {0, 0, 1}, {0, 1, 0}},  // -x
            {{0.5f, -0.5f, 0.5f}, {0, 0, -1}, {0, 1, 0}},   // +x
            {{-0.5f, -0.5f, 0.5f}, {1, 0, 0}, {0, 0, -1}},  // -y
            {{-0.5f, 0.5f, -0.5f}, {1, 0, 0}, {0, 0, 1}},   // +y
            {{0.5f, -0.5f, -0.5f}, {-1, 0, 0}, {0, 1, 0}},  // -z
            {{-0.5f, -0.5f, 0.5f}, {1, 0, 0}, {0, 1, 0}},   // +z
        };
        for (const Face& f : faces) {
            // Corners follow the order of uv0: origin gets (0, 0), the end of v (0, 1), the far
            // corner (1, 1) and the end of u (1, 0).
            m->AddQuad({f.origin, f.origin + f.v, f.origin + f.u + f.v, f.origin + f.u}, uv0, white);
        }
        return m;
    }
    throw std::invalid_argument("unknown mesh shape '" + std::string(shape) + "' (Quad, Cube)");
}

}  // namespace engine
