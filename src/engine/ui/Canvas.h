// The root of an interface tree: its sorting order among other canvases and the extra vertex
// channels its elements' meshes carry.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "engine/core/Component.h"

namespace engine {

// Vertex channels a canvas passes to shaders besides position, colour and uv0.
enum class ShaderChannels : std::uint32_t {
    None = 0,
    TexCoord1 = 1,
    TexCoord2 = 2,
    TexCoord3 = 4,
    Normal = 8,
    Tangent = 16,
};

class Canvas : public Component {
  public:
    int sortingOrder = 0;
    // With override sorting a nested canvas sorts by its own order instead of its parent's.
    bool overrideSorting = false;
    std::uint32_t additionalShaderChannels = 0;

    bool HasChannel(ShaderChannels c) const {
        return (additionalShaderChannels & static_cast<std::uint32_t>(c)) != 0;
    }
    void AddChannel(ShaderChannels c) { additionalShaderChannels |= static_cast<std::uint32_t>(c); }

    // The topmost canvas above this one (itself when none is above).
    Canvas* rootCanvas() const;
    bool isRootCanvas() const { return rootCanvas() == this; }

    // Reads "sortingOrder" and "overrideSorting".
    void ApplyFields(const nlohmann::json& fields);

    const char* TypeName() const override { return "Canvas"; }
};

}  // namespace engine
