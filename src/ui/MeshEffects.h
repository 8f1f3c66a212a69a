// Mesh effects of the game's texts: OutlineEx widens every glyph quad by the outline width and
// hands the outline shader the glyph's uv bounds (uv1, uv2), the outline colour (normal) and
// width (tangent), so the shader draws the glyph inside and a ring around it; FontGradient
// colours a text with a vertical two-colour gradient.
#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/widgets/Graphics.h"

namespace engine {
class Material;
}

namespace moonport {

class AssetRequest;

class OutlineEx : public engine::BaseMeshEffect {
  public:
    engine::Color OutlineColor{1, 1, 1, 1};
    int OutlineWidth = 0;
    // Shared by every instance: the processed triangle stream and the outline material.
    static inline std::vector<engine::UIVertex> vertexList_;
    static inline std::shared_ptr<engine::Material> outlineMat;

    engine::Color color() const { return OutlineColor; }
    void SetColor(engine::Color c);
    int width() const { return OutlineWidth; }
    void SetWidth(int w);
    void UpdateAlpha();

    void Start() override;
    void ModifyMesh(engine::VertexHelper& vh) override;
    // The processing step on a triangle stream (exposed for tests).
    static void ProcessStream(std::vector<engine::UIVertex>& stream, int width, engine::Color color);

    // Reads "OutlineColor" and "OutlineWidth".
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "OutlineEx"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
    // Forgets the shared material (tests).
    static void ResetShared();

  private:
    static inline std::shared_ptr<AssetRequest> materialRequest_;
};

class FontGradient : public engine::BaseMeshEffect {
  public:
    engine::Color topColor{1, 1, 1, 1};
    engine::Color bottomColor{1, 1, 1, 1};
    // All vertices at one height (no extent to spread the gradient over) take the top colour.
    void ModifyMesh(engine::VertexHelper& vh) override;
    // Reads "topColor" and "bottomColor".
    void ApplyFields(const nlohmann::json& fields);
    const char* TypeName() const override { return "FontGradient"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;
};

}  // namespace moonport
