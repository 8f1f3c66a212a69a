// Lens flares: the batched mesh's exact vertices, uvs, colours and indices for a known set-up,
// the visibility fade (ray cast to the light, zero duration, fades that continue), skipped
// flares and sources, and the drawn picture.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/content/Asset.h"
#include "engine/core/GameObject.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/Physics.h"
#include "engine/gfx/Rasterizer.h"
#include "engine/gfx/Renderers.h"
#include "render/Flares.h"
#include "support/EngineFixture.h"

using namespace engine;
using moonport::Flare;
using moonport::FlareAtlas;
using moonport::FlareBatch;
using moonport::FlareSource;
using moonport::Vertexhelper;
using moonport::test::EngineTest;
using moonport::test::LogCapture;

namespace {

constexpr float kEps = 1e-5f;

class FlareTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        moonport::RegisterFlareShader();
        Bytes pixels(256 * 128 * 4, 255);
        atlas_ = std::make_shared<FlareAtlas>("flares");
        atlas_->Atlas = std::make_shared<Texture2D>("flares.png", 256, 128, pixels);
        atlas_->AddSubTexture({0.25f, 0.5f, 0, 0});
        atlas_->AddSubTexture({0.5f, 0.5f, 0.25f, 0.5f});
        atlas_->AddSubTexture({0.125f, 0.25f, 0.75f, 0});

        auto* camGo = GameObject::Create("FlareCamera");
        camGo->transform().SetPosition({0, 0, -10});
        flareCamera_ = camGo->AddComponent<Camera>();
        flareCamera_->orthographic = true;
        flareCamera_->orthographicSize = 5;
        flareCamera_->backgroundColor = {0, 0, 0, 1};
        flareCamera_->SetTargetTexture(
            std::make_shared<RenderTexture>(RenderTextureDescriptor{200, 100, 24}));
        auto* batchGo = GameObject::Create("FlareBatch");
        batch_ = batchGo->AddComponent<FlareBatch>();
        batch_->flareCamera_ = Handle<Camera>(flareCamera_);
        batch_->material_ = Material::Create(Shader::Find("Custom/Flare"), "Flare");
        batch_->material_->SetMainTexture(atlas_->Atlas);
    }

    Flare MakeFlare(int index, float distance, Vector2 scaleRange, Color color, float rotation = 0,
                    bool rotateWith = false) {
        Flare f;
        f.Atlas = atlas_;
        f.Index = index;
        f.Distance = distance;
        f.ScaleRange = scaleRange;
        f.Color = color;
        f.Rotation = rotation;
        f.RotateWith = rotateWith;
        return f;
    }

    FlareSource* AddSource(const char* name) {
        auto* s = GameObject::Create(name)->AddComponent<FlareSource>();
        batch_->sourceList_.emplace_back(s);
        return s;
    }

    std::shared_ptr<FlareAtlas> atlas_;
    Camera* flareCamera_ = nullptr;
    FlareBatch* batch_ = nullptr;
};

void ExpectVertex(const Mesh& m, int i, float x, float y, float z) {
    EXPECT_NEAR(m.positions[i].x, x, kEps) << "vertex " << i;
    EXPECT_NEAR(m.positions[i].y, y, kEps) << "vertex " << i;
    EXPECT_NEAR(m.positions[i].z, z, kEps) << "vertex " << i;
}

void ExpectQuadUv(const Mesh& m, int first, Vector4 so) {
    const Vector2 unit[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(m.uv[0][first + i].x, unit[i].x * so.x + so.z, kEps);
        EXPECT_NEAR(m.uv[0][first + i].y, unit[i].y * so.y + so.w, kEps);
    }
}

void ExpectQuadColor(const Mesh& m, int first, Color c) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(m.colors[first + i].r, c.r, kEps);
        EXPECT_NEAR(m.colors[first + i].g, c.g, kEps);
        EXPECT_NEAR(m.colors[first + i].b, c.b, kEps);
        EXPECT_NEAR(m.colors[first + i].a, c.a, kEps) << "colour of vertex " << first + i;
    }
}

}  // namespace

TEST_F(FlareTest, ThreeAndTwoFlaresMakeOneMeshWithExactVerticesUvsColoursAndIndices) {
    Frame();  // the batch's Start makes its renderer, filter and mesh
    FlareSource* a = AddSource("A");
    FlareSource* b = AddSource("B");
    FlareSource* gone = AddSource("Gone");
    AddSource("Hidden");
    FlareSource* behind = AddSource("Behind");
    Frame();  // the sources start (no game camera: their state is set below)
    // Source A: light at flare-space (5, 0), spread 1 (no maximum), full visibility.
    a->SpreadMaximum = 0;
    a->alphaBase_ = 1;
    a->IsVisible = true;
    a->viewportPosition_ = {0.75f, 0.5f, 3};
    a->Flares.push_back(MakeFlare(0, 0, {1, 2}, {1, 0, 0, 1}));
    a->Flares.push_back(MakeFlare(1, 0, {1, 1}, {1, 1, 1, 1}));
    a->Flares.back().IsActive = false;                               // counts for z, not drawn
    a->Flares.push_back(MakeFlare(1, 2, {1, 1}, {0, 0, 1, 1}, 90));  // on Center
    a->Flares.push_back(MakeFlare(2, 1, {1, 1}, {1, 1, 1, 0.5f}));
    a->Flares.back().OverridePixelPerUnit = true;
    a->Flares.back().PixelPerUnit = 50;
    a->Flares.push_back(MakeFlare(7, 0, {1, 1}, {1, 1, 1, 1}));  // past the atlas: skipped
    // Source B: light at (0, 2.5), spread 0.5, half visible, turned with the light's angle.
    b->alphaBase_ = 0.5f;
    b->IsVisible = true;
    b->viewportPosition_ = {0.5f, 0.75f, 1};
    b->ScaleCurve = AnimationCurve::Linear(0, 0, 1, 1);
    b->AlphaCurve = AnimationCurve::Linear(0, 0, 1, 1);
    b->Flares.push_back(MakeFlare(0, 0, {1, 3}, {1, 1, 1, 1}, 0, true));
    b->Flares.push_back(MakeFlare(1, 2, {1, 1}, {0, 1, 0, 1}));
    // Left out: a destroyed source, one not visible, one behind the camera.
    gone->IsVisible = true;
    gone->Flares.push_back(MakeFlare(0, 0, {1, 1}, {1, 1, 1, 1}));
    DestroyImmediate(gone->gameObject());
    batch_->sourceList_[3]->Flares.push_back(MakeFlare(0, 0, {1, 1}, {1, 1, 1, 1}));
    behind->IsVisible = true;
    behind->viewportPosition_ = {0.5f, 0.5f, -1};
    behind->Flares.push_back(MakeFlare(0, 0, {1, 1}, {1, 1, 1, 1}));

    LogCapture log;
    batch_->Rebuild();
    batch_->Rebuild();
    EXPECT_EQ(log.Count("Flare 4 of 'A' is not drawn: its index 7 is past the 3 pictures", LogLevel::Warning),
              1);

    const Mesh& m = *batch_->meshFilter_->sharedMesh();
    ASSERT_EQ(m.positions.size(), 20u);
    ASSERT_EQ(m.indices.size(), 30u);
    ASSERT_EQ(m.uv[0].size(), 20u);
    ASSERT_EQ(m.colors.size(), 20u);
    // A, flare 0: 64 x 64 px at 100 px per unit, scale 2, on the light.
    ExpectVertex(m, 0, 4.36f, -0.64f, 0);
    ExpectVertex(m, 1, 4.36f, 0.64f, 0);
    ExpectVertex(m, 2, 5.64f, 0.64f, 0);
    ExpectVertex(m, 3, 5.64f, -0.64f, 0);
    ExpectQuadUv(m, 0, {0.25f, 0.5f, 0, 0});
    ExpectQuadColor(m, 0, {1, 0, 0, 1});
    // A, flare 2: 128 x 64 px turned 90 degrees, at Center (Distance 2 with SpreadAmount 5).
    ExpectVertex(m, 4, 0.32f, -0.64f, -0.02f);
    ExpectVertex(m, 5, -0.32f, -0.64f, -0.02f);
    ExpectVertex(m, 6, -0.32f, 0.64f, -0.02f);
    ExpectVertex(m, 7, 0.32f, 0.64f, -0.02f);
    ExpectQuadUv(m, 4, {0.5f, 0.5f, 0.25f, 0.5f});
    ExpectQuadColor(m, 4, {0, 0, 1, 1});
    // A, flare 3: 32 x 32 px at its own 50 px per unit, halfway to Center.
    ExpectVertex(m, 8, 2.18f, -0.32f, -0.03f);
    ExpectVertex(m, 10, 2.82f, 0.32f, -0.03f);
    ExpectQuadUv(m, 8, {0.125f, 0.25f, 0.75f, 0});
    ExpectQuadColor(m, 8, {1, 1, 1, 0.5f});
    // B, flare 0: scale lerp(1, 3, 0.5) = 2, turned by the light's 90 degrees, alpha 1 x 0.5 x 0.5.
    ExpectVertex(m, 12, 0.64f, 2.5f - 0.64f, 0);
    ExpectVertex(m, 13, -0.64f, 2.5f - 0.64f, 0);
    ExpectVertex(m, 14, -0.64f, 2.5f + 0.64f, 0);
    ExpectVertex(m, 15, 0.64f, 2.5f + 0.64f, 0);
    ExpectQuadColor(m, 12, {1, 1, 1, 0.25f});
    // B, flare 1: on Center, not turned.
    ExpectVertex(m, 16, -0.64f, -0.32f, -0.01f);
    ExpectVertex(m, 18, 0.64f, 0.32f, -0.01f);
    ExpectQuadColor(m, 16, {0, 1, 0, 0.25f});
    ExpectQuadUv(m, 16, {0.5f, 0.5f, 0.25f, 0.5f});
    std::vector<std::uint32_t> expected;
    for (std::uint32_t q = 0; q < 5; ++q) {
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) {
            expected.push_back(q * 4 + i);
        }
    }
    EXPECT_EQ(m.indices, expected);
    EXPECT_EQ(m.indices[18], 12u);  // the second source starts at 12

    // Drawn through the flare camera: one draw, light where the quads are.
    render::ResetStats();
    Frame();
    EXPECT_EQ(render::Stats().drawCalls, 1);
    RenderTexture& image = *flareCamera_->targetTexture();
    // Flare space (5, 0) is pixel (150, 50): 10 world units over 100 pixels.
    EXPECT_GT(image.GetPixel(150, 50).r, 0.9f);
    EXPECT_EQ(image.GetPixel(180, 10), (Color{0, 0, 0, 1}));
}

TEST_F(FlareTest, BatchSitsInFrontOfTheFlareCamera) {
    Frame();
    Vector3 p = batch_->transform().position();
    EXPECT_NEAR(p.z, -9, kEps);
    EXPECT_EQ(batch_->meshRenderer_->sharedMaterial(), batch_->material_);
    Vector3 v = batch_->ViewportToFlareSpace({1, 1, 0});
    EXPECT_NEAR(v.x, 10, kEps);  // aspect 2, size 5
    EXPECT_NEAR(v.y, 5, kEps);
}

TEST_F(FlareTest, FadeFollowsTheRayToTheLight) {
    auto* camGo = GameObject::Create("Game");
    camGo->SetTag("MainCamera");
    auto* game = camGo->AddComponent<Camera>();
    game->SetTargetTexture(std::make_shared<RenderTexture>(RenderTextureDescriptor{64, 64}));
    auto* lightGo = GameObject::Create("Light");
    lightGo->transform().SetPosition({0, 0, 10});
    lightGo->AddComponent<SphereCollider>();  // the light's own collider never hides it
    auto* source = lightGo->AddComponent<FlareSource>();
    source->FadeDuration = 0.5f;
    // Behind the light: the ray stops at the light, so this does not occlude.
    auto* far = GameObject::Create("Far");
    far->transform().SetPosition({0, 0, 20});
    far->AddComponent<BoxCollider>()->size = {5, 5, 1};
    Frame(0.1);
    EXPECT_EQ(source->gameCamera_.get(), game);
    EXPECT_TRUE(source->IsVisible);
    EXPECT_FALSE(source->IsHitLast);
    EXPECT_NEAR(source->viewportPosition_.z, 10, 1e-4f);
    Frame(0.1);
    EXPECT_NEAR(source->alphaBase_, 0.4f, 1e-4f);
    // An occluder between: the fade-out continues from 0.4, not from 1.
    auto* wall = GameObject::Create("Wall");
    wall->transform().SetPosition({0, 0, 5});
    wall->AddComponent<BoxCollider>()->size = {5, 5, 1};
    Frame(0.1);
    EXPECT_NEAR(source->alphaBase_, 0.2f, 1e-4f);
    EXPECT_TRUE(source->IsHitLast);
    Frame(0.1);
    EXPECT_FALSE(source->IsVisible);
    EXPECT_EQ(source->alphaBase_, 0.0f);
    DestroyImmediate(wall);
    Frame(0.1);
    EXPECT_NEAR(source->alphaBase_, 0.2f, 1e-4f);
}

TEST(FlareMesh, RecordsCombineWithShiftedIndices) {
    Vertexhelper a(4, 6, 4, 4), b(3, 3, 3, 3);
    a.triangles = {0, 1, 2, 0, 2, 3};
    b.triangles = {0, 2, 1};
    a.vertices[3] = {1, 2, 3};
    b.vertices[0] = {4, 5, 6};
    b.color[2] = {0, 1, 0, 1};
    b.uv[1] = {0.5f, 0.25f};
    Mesh m;
    Vertexhelper::CombineAndFillMesh({a, b}, m);
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 4, 6, 5}));
    ASSERT_EQ(m.positions.size(), 7u);
    EXPECT_EQ(m.positions[3], (Vector3{1, 2, 3}));
    EXPECT_EQ(m.positions[4], (Vector3{4, 5, 6}));
    EXPECT_EQ(m.colors[6], (Color{0, 1, 0, 1}));
    EXPECT_EQ(m.uv[0][5], (Vector2{0.5f, 0.25f}));
}

TEST(FlareFade, ZeroDurationFadesAtOnce) {
    FlareSource s;
    s.FadeDuration = 0;
    s.Step(false, 0.016f);
    EXPECT_TRUE(s.IsVisible);
    EXPECT_EQ(s.alphaBase_, 1.0f);
    EXPECT_TRUE(std::isfinite(s.fadeTime_));
    s.Step(true, 0.016f);
    EXPECT_FALSE(s.IsVisible);
    EXPECT_EQ(s.alphaBase_, 0.0f);
    // Occluded from the start: stays out of the batch.
    FlareSource never;
    never.Step(true, 0.016f);
    EXPECT_FALSE(never.IsVisible);
}

TEST(FlareAtlasFile, ParsesSubTexturesAndRefusesBadText) {
    auto atlas = FlareAtlas::Parse(R"({"texture": "t.png", "subTextures": [[0.5, 0.5, 0, 0.5]]})", "a",
                                   [](const std::string& path) {
                                       EXPECT_EQ(path, "t.png");
                                       return std::make_shared<Texture2D>("t", 4, 2, Bytes(4 * 2 * 4, 0));
                                   });
    EXPECT_EQ(atlas->SubTextures.size(), 1u);
    EXPECT_EQ(atlas->SubTextures[0].PixelSize(), (Vector2{2, 1}));
    EXPECT_EQ(atlas->GetScaleOffset(1), (Vector4{}));
    EXPECT_EQ(atlas->GetScaleOffset(-1), (Vector4{}));
    EXPECT_THROW(FlareAtlas::Parse(R"({"subTextures": [[1, 2]]})", "a", {}), std::runtime_error);
    EXPECT_THROW(FlareAtlas::Parse("not json", "a", {}), std::runtime_error);
}
