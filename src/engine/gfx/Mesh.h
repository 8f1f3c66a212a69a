// A triangle mesh: positions, up to four uv channels, vertex colours and 32-bit indices, three
// per triangle. Channels that are not empty must have one entry per position.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Math.h"

namespace engine {

struct Mesh {
    std::string name;
    std::vector<Vector3> positions;
    std::array<std::vector<Vector2>, 4> uv;  // uv0..uv3
    std::vector<Color> colors;               // empty: white
    std::vector<std::uint32_t> indices;

    int vertexCount() const { return static_cast<int>(positions.size()); }
    // Empties every channel, keeping the memory for the next fill.
    void Clear() {
        positions.clear();
        for (auto& channel : uv) {
            channel.clear();
        }
        colors.clear();
        indices.clear();
    }
    // Appends a quad from four corners (counter-clockwise or clockwise) with one colour and
    // the uv0 corners given; answers the first new vertex index.
    std::uint32_t AddQuad(const std::array<Vector3, 4>& corners, const std::array<Vector2, 4>& uv0,
                          Color color);
    // Throws std::invalid_argument naming the mesh when a channel's length or an index is wrong.
    void Validate() const;

    // Built-in shapes: "Quad" (1 x 1 in the xy plane, centred) and "Cube" (1 x 1 x 1, centred),
    // with uv0 over each face. Throws std::invalid_argument for another name.
    static std::shared_ptr<Mesh> Primitive(std::string_view name);
};

}  // namespace engine
