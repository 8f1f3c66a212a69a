/*
 * Changes the vertices of a UI graphic after it has built its mesh: one effect widens the glyph
 * quads for an outline, the other recolours them by height. The outline effect depends on Start,
 * which gives the graphic a shared material and asks the canvas for the extra vertex channels that
 * ProcessStream fills. Its setters store a value and mark the vertices dirty, so the change shows
 * when the mesh is next built. The material, its request and the working vertex list are static
 * and serve all outline instances.
 */
#include "ui/MeshEffects.h"

#include <algorithm>
#include <cmath>

#include "assets/AssetRequest.h"
#include "assets/Assets.h"
#include "engine/content/Asset.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/widgets/Canvas.h"
#include "ui/Defaults.h"
#include "ui/Utility.h"

namespace moonport {
namespace {

using engine::Vector2;
using engine::Vector3;

float Length(Vector3 v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// The x component of the unit vector (0 for a zero-length edge instead of NaN).
float DotRightNormalised(Vector3 v) {
    const float len = Length(v);
    return len > 0 ? v.x / len : 0.0f;
}

}  // namespace

// The colour is baked into the vertices by ProcessStream, so storing it is not enough: the mesh
// has to be rebuilt. SetWidth works the same way.
void OutlineEx::SetColor(engine::Color c) {
    OutlineColor = c;
    if (auto* g = graphic()) {
        g->SetVerticesDirty();
    }
}

void OutlineEx::SetWidth(int w) {
    OutlineWidth = w;
    if (auto* g = graphic()) {
        g->SetVerticesDirty();
    }
}

void OutlineEx::UpdateAlpha() {
    if (auto* g = graphic()) {
        g->SetVerticesDirty();
    }
}

// Gives the request back and drops the clone; with outlineMat null, the next Start loads the
// material again.
void OutlineEx::ResetShared() {
    if (materialRequest_) {
        Assets::UnloadAsset(materialRequest_);
        materialRequest_.reset();
    }
    outlineMat.reset();
    vertexList_.clear();
}

void OutlineEx::Start() {
    engine::Graphic* g = graphic();
    if (g == nullptr) {
        return;
    }
    // The first successful Start fills outlineMat and later instances reuse it; after a failed
    // load it stays null, so the next Start tries again.
    if (!outlineMat) {
        materialRequest_ = Assets::LoadAsset(ui::kOutlineMaterial, engine::Material::kTypeName);
        auto loaded =
            materialRequest_ ? engine::AssetCast<engine::Material>(materialRequest_->asset) : nullptr;
        if (!loaded) {
            engine::Log::Error(std::string("[UI] Failed to load the outline material '") +
                               ui::kOutlineMaterial + "': " +
                               (materialRequest_ && !materialRequest_->error().empty()
                                    ? materialRequest_->error()
                                    : std::string("it is missing or not a material")) +
                               ".");
        } else {
            // The shader is set on a clone, so the loaded material asset keeps its own.
            outlineMat = loaded->Clone();
            if (auto shader = Utility::FindShader(ui::kOutlineShader)) {
                outlineMat->SetShader(shader);
            } else {
                engine::Log::Error(std::string("[UI] Failed to find the shader '") + ui::kOutlineShader +
                                   "': the outline keeps the material's own shader.");
            }
        }
    }
    // Without the shared material the element keeps the material it has.
    if (outlineMat) {
        g->SetMaterial(outlineMat);
    }
    // ProcessStream puts the uv bounds, colour and width in uv1, uv2, normal and tangent, so the
    // canvas has to pass these channels on to the shader.
    if (engine::Canvas* canvas = g->canvas()) {
        canvas->AddChannel(engine::ShaderChannels::TexCoord1);
        canvas->AddChannel(engine::ShaderChannels::TexCoord2);
        canvas->AddChannel(engine::ShaderChannels::TexCoord3);
        canvas->AddChannel(engine::ShaderChannels::Normal);
        canvas->AddChannel(engine::ShaderChannels::Tangent);
    }
    g->SetVerticesDirty();
}

// Works on the mesh as a plain triangle list. Clear has to come before the list is added back, or
// the unwidened triangles would stay in the mesh as well.
void OutlineEx::ModifyMesh(engine::VertexHelper& vh) {
    vh.GetUIVertexStream(vertexList_);
    ProcessStream(vertexList_, OutlineWidth, OutlineColor);
    vh.Clear();
    vh.AddUIVertexTriangleStream(vertexList_);
}

void OutlineEx::ProcessStream(std::vector<engine::UIVertex>& s, int width, engine::Color color) {
    const float w = static_cast<float>(width);
    // Takes three vertices at a time; one or two left over at the end stay unchanged.
    for (size_t i = 0; i + 2 < s.size(); i += 3) {
        engine::UIVertex& v1 = s[i];
        engine::UIVertex& v2 = s[i + 1];
        engine::UIVertex& v3 = s[i + 2];
        const Vector3 p1 = v1.position, p2 = v2.position, p3 = v3.position;
        const float minX = std::min({p1.x, p2.x, p3.x}), maxX = std::max({p1.x, p2.x, p3.x});
        const float minY = std::min({p1.y, p2.y, p3.y}), maxY = std::max({p1.y, p2.y, p3.y});
        // Half of a rectangular quad has the same bounding box as the whole, so both triangles of
        // a glyph get one centre and their shared corners move alike.
        const Vector2 c{(minX + maxX) / 2, (minY + maxY) / 2};
        const Vector2 t1 = v1.uv0, t2 = v2.uv0, t3 = v3.uv0;
        Vector3 X, Y;
        Vector2 U, V;
        // Takes the more horizontal of the edges p1-p2 and p2-p3 as X and the other as Y, whatever
        // corner the triangle starts at. With edges (10, 0) and (0, -20) the values are 1 and 0,
        // so X is the first.
        if (std::abs(DotRightNormalised(p2 - p1)) > std::abs(DotRightNormalised(p3 - p2))) {
            X = p2 - p1;
            U = t2 - t1;
            Y = p3 - p2;
            V = t3 - t2;
        } else {
            X = p3 - p2;
            U = t3 - t2;
            Y = p2 - p1;
            V = t2 - t1;
        }
        // Taken from the uvs before they are moved below, so the bounds enclose the glyph itself
        // without the added margin.
        const Vector2 uvMin{std::min({t1.x, t2.x, t3.x}), std::min({t1.y, t2.y, t3.y})};
        const Vector2 uvMax{std::max({t1.x, t2.x, t3.x}), std::max({t1.y, t2.y, t3.y})};
        const float lenX = Length(X), lenY = Length(Y);
        // uv per unit of position along each edge; a zero-length edge moves no uv.
        const Vector2 uPerUnit = lenX > 0 ? U * (1.0f / lenX) : Vector2{};
        const Vector2 vPerUnit = lenY > 0 ? V * (1.0f / lenY) : Vector2{};
        // The signs undo the direction of the edge. For X = (-10, 0) and U = (-0.1, 0), uPerUnit
        // is -0.01; a right-hand vertex at width 2 has dx = 2 and sx = -1, so its u grows by 0.02,
        // outwards as its position does.
        const float sx = X.x > 0 ? 1.0f : -1.0f;  // dot(X, right)
        const float sy = Y.y > 0 ? 1.0f : -1.0f;  // dot(Y, up)
        for (engine::UIVertex* v : {&v1, &v2, &v3}) {
            const float dx = v->position.x > c.x ? w : -w;
            const float dy = v->position.y > c.y ? w : -w;
            v->position.x += dx;
            v->position.y += dy;
            v->uv0 = v->uv0 + uPerUnit * (dx * sx) + vPerUnit * (dy * sy);
            v->uv1 = uvMin;
            v->uv2 = uvMax;
            v->normal = {color.r, color.g, color.b};
            v->tangent = {w, w, 0, 0};
        }
    }
}

// A field that is absent or null leaves the current value; a width that is not a number makes get
// throw.
void OutlineEx::ApplyFields(const nlohmann::json& fields) {
    if (auto it = fields.find("OutlineColor"); it != fields.end() && !it->is_null()) {
        OutlineColor = engine::ReadColorValue(*it);
    }
    if (auto it = fields.find("OutlineWidth"); it != fields.end() && !it->is_null()) {
        OutlineWidth = it->get<int>();
    }
}

// Two passes: the first finds the lowest and highest vertex of the whole mesh, the second colours
// by the position between them, so several lines of text share one gradient.
void FontGradient::ModifyMesh(engine::VertexHelper& vh) {
    if (!isActiveAndEnabled() || vh.currentVertCount() == 0) {
        return;
    }
    engine::UIVertex v;
    vh.PopulateUIVertex(v, 0);
    float top = v.position.y, bottom = v.position.y;
    for (int i = 1; i < vh.currentVertCount(); ++i) {
        vh.PopulateUIVertex(v, i);
        if (v.position.y > top) {
            top = v.position.y;
        } else if (v.position.y < bottom) {
            bottom = v.position.y;
        }
    }
    const float height = top - bottom;
    for (int i = 0; i < vh.currentVertCount(); ++i) {
        vh.PopulateUIVertex(v, i);
        // k runs from 0 at the bottom to 1 at the top: with bottom -10 and top 30, a vertex at 0
        // gets 10 / 40 = 0.25, a quarter of the way to topColor. The result replaces the vertex
        // colour, alpha included.
        const float k = height > 0 ? (v.position.y - bottom) / height : 1.0f;
        v.color = engine::Color32::From({bottomColor.r + (topColor.r - bottomColor.r) * k,
                                         bottomColor.g + (topColor.g - bottomColor.g) * k,
                                         bottomColor.b + (topColor.b - bottomColor.b) * k,
                                         bottomColor.a + (topColor.a - bottomColor.a) * k});
        vh.SetUIVertex(v, i);
    }
}

void FontGradient::ApplyFields(const nlohmann::json& fields) {
    if (auto it = fields.find("topColor"); it != fields.end() && !it->is_null()) {
        topColor = engine::ReadColorValue(*it);
    }
    if (auto it = fields.find("bottomColor"); it != fields.end() && !it->is_null()) {
        bottomColor = engine::ReadColorValue(*it);
    }
}

// Copies the two settings alone; the material and canvas channels are set up by Start.
engine::Component* OutlineEx::CloneTo(engine::GameObject& owner) const {
    auto* copy = owner.AddComponent<OutlineEx>();
    copy->OutlineColor = OutlineColor;
    copy->OutlineWidth = OutlineWidth;
    return copy;
}

engine::Component* FontGradient::CloneTo(engine::GameObject& owner) const {
    auto* copy = owner.AddComponent<FontGradient>();
    copy->topColor = topColor;
    copy->bottomColor = bottomColor;
    return copy;
}

}  // namespace moonport
