// Lens flares: each light carries a FlareSource that follows its visibility from the game camera
// (a ray cast from the camera to the light, fading in and out along FadeCurve), and one
// FlareBatch in front of an orthographic flare camera gathers the quads of every visible source,
// after all per-frame updates, into one mesh drawn with one material. Flare pictures are
// sub-rectangles of a FlareAtlas.
//
// Flare space is the flare camera's view in world units, centred: a viewport point (x, y) maps
// to ((x - 0.5) * aspect * size * 2, (y - 0.5) * size * 2), size being the camera's orthographic
// size. The batch object sits one unit in front of the flare camera with identity rotation, so
// flare space is the mesh's own space.
//
// Content: an atlas is a JSON text asset
//   { "texture": "Assets/Render/Flares/flares.png", "subTextures": [[sx, sy, ox, oy], ...] }
// (scale and lower-left offset of each picture in texture coordinates). Scene-file types
// "FlareSource" and "FlareBatch" read their fields by the names below; assets are named by path
// and loaded through FlareContent::loadAsset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/content/Asset.h"
#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/core/Hook.h"
#include "engine/core/Math.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/Curve.h"
#include "engine/gfx/Mesh.h"

namespace engine {
class MeshFilter;
class MeshRenderer;
}  // namespace engine

namespace moonport {

class FlareAtlas;

struct FlareTexture {
    FlareAtlas* Atlas = nullptr;  // the atlas that holds this record
    engine::Vector4 ScaleOffset;  // x, y: size as a fraction of the atlas; z, w: lower-left corner

    engine::Vector2 Scale() const { return {ScaleOffset.x, ScaleOffset.y}; }
    void SetScale(engine::Vector2 s) {
        ScaleOffset.x = s.x;
        ScaleOffset.y = s.y;
    }
    engine::Vector2 Offset() const { return {ScaleOffset.z, ScaleOffset.w}; }
    void SetOffset(engine::Vector2 o) {
        ScaleOffset.z = o.x;
        ScaleOffset.w = o.y;
    }
    // In atlas pixels; (0, 0) without an atlas.
    engine::Vector2 PixelSize() const;
};

class FlareAtlas : public engine::Asset {
  public:
    static constexpr const char* kTypeName = "FlareAtlas";
    explicit FlareAtlas(std::string name) : Asset(std::move(name)) {}
    const char* TypeName() const override { return kTypeName; }

    std::shared_ptr<engine::Texture2D> Atlas;
    std::vector<FlareTexture> SubTextures;

    // Adds a sub-texture and answers its index.
    int AddSubTexture(engine::Vector4 scaleOffset);
    // The texture's (width, height), or (0, 0) without one.
    engine::Vector2 PixelSize() const;
    // (0, 0, 0, 0) for an index that is not below the count (or negative).
    engine::Vector4 GetScaleOffset(int index) const;

    // Reads the JSON form (see the banner); `textureLoader` answers the texture by path.
    // Throws std::runtime_error naming the atlas for malformed text.
    static std::shared_ptr<FlareAtlas> Parse(
        std::string_view json, std::string name,
        const std::function<std::shared_ptr<engine::Texture2D>(const std::string&)>& textureLoader);
};

struct Flare {
    static constexpr float DistanceAmount = 10.0f;

    std::string Comment;
    bool IsActive = true;
    std::shared_ptr<FlareAtlas> Atlas;
    int Index = 0;
    engine::Vector2 ScaleRange{1, 1};
    engine::Color Color{1, 1, 1, 1};
    float Rotation = 0;
    bool RotateWith = false;
    bool OverridePixelPerUnit = false;
    float PixelPerUnit = 100;
    float Distance = 0;

    float DistanceAspect() const { return Distance / DistanceAmount; }
    // The atlas's sub-texture `Index`, or null when the index is past the end or there is no atlas.
    const FlareTexture* Texture() const;

    bool skipWarned = false;  // one warning for a flare that cannot be drawn
    // The fixed rotation's cosine and sine, kept while Rotation stays the same.
    float cachedRotation = 0, cachedCos = 1, cachedSin = 0;
};

class FlareSource : public engine::Component {
  public:
    static constexpr const char* kTypeName = "FlareSource";
    const char* TypeName() const override { return kTypeName; }

    engine::Handle<engine::Camera> gameCamera_;
    engine::Handle<engine::Camera> flareCamera_;
    float PixelPerUnit = 100;
    engine::AnimationCurve FadeCurve = engine::AnimationCurve::Linear(0, 0, 1, 1);
    float FadeDuration = 0.5f;
    engine::AnimationCurve ScaleCurve = engine::AnimationCurve::Linear(0, 0, 1, 1);
    engine::AnimationCurve AlphaCurve = engine::AnimationCurve::Constant(0, 1, 0);
    float SpreadAmount = 5;
    float SpreadMaximum = 5;
    engine::Vector2 Center;
    std::string Comment;
    std::vector<Flare> Flares;

    engine::Vector3 viewportPosition_;
    float alphaBase_ = 0;
    float fadeTime_ = 0;
    bool IsVisible = false;
    bool IsHitLast = true;

    engine::Vector2 GetFlareSize(const Flare& flare) const;
    float GetScaleCurveValue(float t) const { return ScaleCurve.Evaluate(t); }
    float GetAlphaCurveValue(float t) const { return AlphaCurve.Evaluate(t); }
    float GetFadeCurveValue(float t) const { return FadeCurve.Evaluate(t); }

    void Start() override;
    void Update() override;
    // One visibility step of `dt` seconds with the given ray result (what Update does).
    void Step(bool occluded, float dt);
};

struct Vertexhelper {
    std::vector<engine::Vector3> vertices;
    std::vector<std::int32_t> triangles;
    std::vector<engine::Vector2> uv;
    std::vector<engine::Color> color;

    Vertexhelper() = default;
    Vertexhelper(int vertexCount, int triangleCount, int uvCount, int colorCount)
        : vertices(vertexCount), triangles(triangleCount), uv(uvCount), color(colorCount) {}

    // Sets the mesh's vertices, triangles, uv and colours from the four arrays, in that order.
    void FillMesh(engine::Mesh& mesh) const;
    // Concatenates the records (indices offset by the vertices before them) and fills the mesh.
    static void CombineAndFillMesh(const std::vector<Vertexhelper>& list, engine::Mesh& mesh);
};

class FlareBatch : public engine::Component {
  public:
    static constexpr const char* kTypeName = "FlareBatch";
    const char* TypeName() const override { return kTypeName; }

    engine::Handle<engine::Camera> flareCamera_;
    std::vector<engine::Handle<FlareSource>> sourceList_;
    std::shared_ptr<engine::Material> material_;
    engine::MeshRenderer* meshRenderer_ = nullptr;
    engine::MeshFilter* meshFilter_ = nullptr;
    // Rewritten every frame: the quads of each drawn flare go straight into its arrays (what
    // combining one Vertexhelper record per flare gives, without building and copying them).
    // A quad's indices depend only on its place, so they are written when the arrays grow.
    std::shared_ptr<engine::Mesh> mesh_;

    engine::Vector3 ViewportToFlareSpace(engine::Vector3 v) const;
    template <class T>
    T* GetComponentOrCreate() {
        T* c = gameObject()->GetComponent<T>();
        return c != nullptr ? c : gameObject()->AddComponent<T>();
    }

    void Start() override;
    void LateUpdate() override;
    // Rebuilds the mesh from the sources (what LateUpdate does).
    void Rebuild();

  private:
    // Visible sources from this many on are written over worker threads.
    static constexpr std::size_t kParallelSources = 512;
    struct CachedSource {
        std::weak_ptr<FlareSource> weak;  // the list entry this was taken from
        FlareSource* source = nullptr;    // valid while `weak` has not expired
    };

    // What a source's quads need of its light this frame.
    struct LightState {
        engine::Vector2 p, d;  // the light in flare space, and from the source's Center to it
        float scaleMix = 0, alpha = 0, angleCos = 1, angleSin = 0;
    };
    struct Placed {
        FlareSource* source;
        int first;  // its first quad
        LightState light;
        float spread;  // the light's distance from the source's Center, 0..1 of SpreadMaximum
    };

    // Each drawn source's light state this frame.
    void PlaceLights(Placed* drawn, std::size_t count) const;
    // The quads one source draws (a warning for each active flare without a picture, once).
    static int CountQuads(FlareSource& source);
    // Brings the flare's (or each flare's) cached rotation up to date.
    static void RefreshRotation(Flare& flare);
    static void RefreshRotations(FlareSource& source);
    // Writes the source's quads from quad `first` on; answers how many. Without
    // `refreshRotations`, RefreshRotations has been called. `skipped`: an active flare had no
    // picture.
    static int WriteQuads(FlareSource& source, const LightState& light, engine::Mesh& mesh, int first,
                          bool refreshRotations, bool& skipped);
    // Its loop, for any processor and for one with AVX2 (`Wide`).
    template <bool Wide>
    static int WriteQuadsBody(FlareSource& source, const LightState& light, engine::Mesh& mesh, int first,
                              bool refreshRotations, bool& skipped);
    static int WriteQuadsWide(FlareSource& source, const LightState& light, engine::Mesh& mesh, int first,
                              bool refreshRotations, bool& skipped);
    // One warning for an active flare without a picture.
    static void WarnSkipped(const FlareSource& source, Flare& flare, std::size_t k);
    // Vertex arrays for that many quads (the indices are FillIndices').
    static void Resize(engine::Mesh& mesh, std::size_t quads);
    void FillIndices(engine::Mesh& mesh, std::size_t quads);
    float flareSpaceX_ = 0, flareSpaceY_ = 0;  // viewport to flare space, per rebuild
    std::vector<CachedSource> sourceCache_;
    std::vector<Placed> drawn_;                  // the first ones are this rebuild's drawn sources
    const engine::Mesh* indexedMesh_ = nullptr;  // the mesh whose first indexedQuads_ quads are indexed
    std::size_t indexedQuads_ = 0;
};

// How scene files name the assets of flares (set by the program to load through the asset
// manager). Answers null for a missing asset.
struct FlareContent {
    static inline engine::Hook<std::shared_ptr<engine::Asset>(const std::string& path, std::string_view type)>
        loadAsset{"FlareContent.loadAsset"};
};

// The flare shader "Custom/Flare": texture x vertex colour, added to the image (queue 3000).
void RegisterFlareShader();
// Scene-file types "FlareSource" and "FlareBatch".
void RegisterFlareComponents();

}  // namespace moonport
