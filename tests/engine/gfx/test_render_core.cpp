// The render core: rasterised coverage and blending, clipping, sampling, the temporary pool,
// camera conversions and PNG output.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "engine/content/Asset.h"
#include "engine/core/GameObject.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/ImageFile.h"
#include "engine/gfx/Rasterizer.h"
#include "engine/gfx/Shading.h"
#include "support/EngineFixture.h"

using namespace engine;
using moonport::test::EngineTest;
using moonport::test::LogCapture;

namespace {

// The 0 in the descriptor leaves out the depth plane, so what these tests see comes from coverage
// and blending alone.
RenderTexture MakeTarget(int w, int h) {
    RenderTexture t({w, h, 0, FilterMode::Point});
    t.Clear({0, 0, 0, 1});
    return t;
}

// Two triangles covering [x0, x1) x [y0, y1) in pixels.
Mesh Quad(float x0, float y0, float x1, float y1, Color color) {
    Mesh m;
    m.AddQuad({Vector3{x0, y0, 0}, Vector3{x0, y1, 0}, Vector3{x1, y1, 0}, Vector3{x1, y0, 0}},
              {Vector2{0, 0}, Vector2{0, 1}, Vector2{1, 1}, Vector2{1, 0}}, color);
    return m;
}

// Compares red, green and blue; alpha is ignored, so the alpha of the expected colour has no
// effect on the count.
int CountPixels(const RenderTexture& t, Color c, float tolerance = 0.01f) {
    int n = 0;
    for (int y = 0; y < t.height(); ++y) {
        for (int x = 0; x < t.width(); ++x) {
            Color p = t.GetPixel(x, y);
            if (std::abs(p.r - c.r) < tolerance && std::abs(p.g - c.g) < tolerance &&
                std::abs(p.b - c.b) < tolerance) {
                ++n;
            }
        }
    }
    return n;
}

}  // namespace

TEST(RenderCore, QuadCoversExactlyItsPixelsAndSharedEdgesBlendOnce) {
    auto t = MakeTarget(16, 16);
    // Half-transparent white over black: a pixel blended twice would come out at 0.75.
    render::DrawMesh(t, Quad(2, 3, 10, 7, {1, 1, 1, 0.5f}));
    // Columns 2 to 9 and rows 3 to 6 are covered, including the pixels on the diagonal that the
    // two triangles share.
    EXPECT_EQ(CountPixels(t, {0.5f, 0.5f, 0.5f, 1}), 8 * 4);
    EXPECT_EQ(CountPixels(t, {0.75f, 0.75f, 0.75f, 1}), 0);
    EXPECT_NEAR(t.GetPixel(2, 3).r, 0.5f, 0.01f);
    EXPECT_NEAR(t.GetPixel(9, 6).r, 0.5f, 0.01f);
    // The far edges are excluded: column 10 and row 7 stay black, so quads that meet at an edge do
    // not overlap.
    EXPECT_EQ(t.GetPixel(10, 6).r, 0.0f);
    EXPECT_EQ(t.GetPixel(9, 7).r, 0.0f);
}

TEST(RenderCore, ClipRectangleLimitsTheDraw) {
    auto t = MakeTarget(16, 16);
    RectInt clip{4, 4, 3, 2};
    render::DrawMesh(t, Quad(0, 0, 16, 16, {1, 0, 0, 1}), nullptr, 0, &clip);
    // Columns 4 to 6 and rows 4 to 5 remain, 3 * 2 = 6 pixels. The checks below probe the last
    // pixels inside and the first ones outside.
    EXPECT_EQ(CountPixels(t, {1, 0, 0, 1}), 6);
    EXPECT_EQ(t.GetPixel(4, 4).r, 1.0f);
    EXPECT_EQ(t.GetPixel(6, 5).r, 1.0f);
    EXPECT_EQ(t.GetPixel(7, 5).r, 0.0f);
    EXPECT_EQ(t.GetPixel(4, 6).r, 0.0f);
}

TEST(RenderCore, VertexColoursInterpolateAcrossTheTriangle) {
    auto t = MakeTarget(64, 1);
    Mesh m;
    m.positions = {{0, 0, 0}, {0, 1, 0}, {64, 1, 0}, {64, 0, 0}};
    m.colors = {{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
    m.indices = {0, 1, 2, 0, 2, 3};
    render::DrawMesh(t, m);
    for (int x = 0; x < 64; x += 9) {
        // The colour is taken at the pixel centre: x = 9 gives 9.5 / 64 = 0.148. The tolerance
        // allows for one 8-bit step.
        EXPECT_NEAR(t.GetPixel(x, 0).r, (x + 0.5f) / 64.0f, 1.0f / 255 + 1e-4f) << x;
    }
}

TEST(RenderCore, PointAndBilinearSamplingOfATexture) {
    // A 2x1 picture: black then white.
    Bytes px = {0, 0, 0, 255, 255, 255, 255, 255};
    auto picture = std::make_shared<Texture2D>("bw", 2, 1, px);
    for (FilterMode mode : {FilterMode::Point, FilterMode::Bilinear}) {
        auto t = MakeTarget(8, 1);
        render::DrawParams p;
        p.mainTexture = ViewOf(*picture, mode);
        render::DrawMesh(t, Quad(0, 0, 8, 1, {1, 1, 1, 1}), p);
        if (mode == FilterMode::Point) {
            // Pixel 3 has u = 3.5 / 8 = 0.4375, still in the left texel; pixel 4 has 0.5625, in
            // the right one.
            EXPECT_EQ(t.GetPixel(3, 0).r, 0.0f);
            EXPECT_EQ(t.GetPixel(4, 0).r, 1.0f);
        } else {
            // Texel centres at u = 0.25 and 0.75; clamped outside, a ramp between.
            EXPECT_EQ(t.GetPixel(0, 0).r, 0.0f);
            EXPECT_EQ(t.GetPixel(7, 0).r, 1.0f);
            // (0.4375 - 0.25) / 0.5 = 0.375, and for pixel 4 (0.5625 - 0.25) / 0.5 = 0.625.
            EXPECT_NEAR(t.GetPixel(3, 0).r, 0.375f, 0.01f);
            EXPECT_NEAR(t.GetPixel(4, 0).r, 0.625f, 0.01f);
        }
    }
}

TEST(RenderCore, MalformedMeshIsRefusedWithItsName) {
    auto t = MakeTarget(4, 4);
    Mesh m = Quad(0, 0, 4, 4, {1, 1, 1, 1});
    m.name = "broken";
    // The quad has four vertices, so 99 is out of range. The two indices after it complete a
    // triangle, so the index count stays a multiple of three and cannot be the reason for the
    // refusal.
    m.indices.push_back(99);
    m.indices.push_back(0);
    m.indices.push_back(1);
    try {
        render::DrawMesh(t, m);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("'broken'"), std::string::npos);
    }
}

TEST(RenderCore, TemporaryTexturesAreReusedOnlyWhenNobodyHoldsThem) {
    // The pool and its counters are shared by the whole process; the absolute counts below hold
    // only from a reset.
    TemporaryTextures::Reset();
    int a = ShaderProperty::ToID("_TestA");
    RenderTextureDescriptor d{32, 16, 0, FilterMode::Bilinear};
    RenderTexture* first = &TemporaryTextures::Get(a, d);
    TemporaryTextures::Release(a);
    EXPECT_EQ(&TemporaryTextures::Get(a, d), first);
    EXPECT_EQ(TemporaryTextures::stats().reused, 1);
    // Bound as a global, the released texture keeps its pixels: the next request gets another.
    int global = ShaderProperty::ToID("_TestGlobal");
    GlobalTextures::Set(global, TemporaryTextures::FindShared(a));
    TemporaryTextures::Release(a);
    RenderTexture* second = &TemporaryTextures::Get(a, d);
    EXPECT_NE(second, first);
    TemporaryTextures::Release(a);
    GlobalTextures::Clear(global);
    EXPECT_EQ(TemporaryTextures::stats().active, 0);
    // Three requests made two textures: the first was new, the second reused it, the third was new
    // again.
    EXPECT_EQ(TemporaryTextures::stats().created, 2);

    LogCapture log;
    TemporaryTextures::Get(a, d);
    // The request above is left unreleased. The end of the frame returns how many such textures it
    // found, warns with the property's name and takes them back.
    EXPECT_EQ(TemporaryTextures::EndFrame(), 1);
    EXPECT_EQ(log.Count("'_TestA'", LogLevel::Warning), 1);
    EXPECT_EQ(TemporaryTextures::stats().active, 0);
    TemporaryTextures::Reset();
}

class CameraTest : public EngineTest {};

TEST_F(CameraTest, WorldViewportAndScreenConversionsAgree) {
    auto* go = GameObject::Create("Cam");
    go->transform().SetPosition({1, 2, -10});
    auto* cam = go->AddComponent<Camera>();
    // The 200 by 100 target gives the aspect of 2 used below and the pixel size for the screen
    // conversions.
    cam->SetTargetTexture(std::make_shared<RenderTexture>(RenderTextureDescriptor{200, 100}));
    for (bool ortho : {false, true}) {
        cam->orthographic = ortho;
        Vector3 centre = cam->WorldToViewportPoint({1, 2, 0});
        EXPECT_NEAR(centre.x, 0.5f, 1e-5f);
        EXPECT_NEAR(centre.y, 0.5f, 1e-5f);
        // The z of a viewport point is the distance along the view axis: 0 - (-10) = 10.
        EXPECT_NEAR(centre.z, 10.0f, 1e-4f);
        Vector3 world{3, 1, 5};
        // The screen point carries its depth in z; without it the way back could not tell which
        // point along the ray was meant.
        Vector3 back = cam->ScreenToWorldPoint(cam->WorldToScreenPoint(world));
        EXPECT_NEAR(back.x, world.x, 1e-3f);
        EXPECT_NEAR(back.y, world.y, 1e-3f);
        EXPECT_NEAR(back.z, world.z, 1e-3f);
        // Right and up in the world are right and up on screen.
        EXPECT_GT(cam->WorldToViewportPoint({2, 2, 0}).x, 0.5f);
        EXPECT_GT(cam->WorldToViewportPoint({1, 3, 0}).y, 0.5f);
    }
    cam->orthographic = true;
    cam->orthographicSize = 5;
    // `orthographicSize` is half the visible height, so the top edge is at 2 + 5 = 7 and the right
    // edge at 1 + 5 * 2 = 11.
    EXPECT_NEAR(cam->WorldToViewportPoint({1, 7, 0}).y, 1.0f, 1e-5f);
    EXPECT_NEAR(cam->WorldToViewportPoint({11, 2, 0}).x, 1.0f, 1e-5f);  // aspect 2
    cam->orthographic = false;
    EXPECT_LT(cam->WorldToViewportPoint({1, 2, -20}).z, 0.0f);  // behind
    Ray r = cam->ViewportPointToRay({0.5f, 0.5f, 0});
    EXPECT_NEAR(r.direction.z, 1.0f, 1e-5f);
    go->SetTag("MainCamera");
    EXPECT_EQ(Camera::main(), cam);
}

TEST(RenderCore, PngRoundTripKeepsPixels) {
    auto dir = std::filesystem::temp_directory_path() / "mp_render_png";
    // Also removes what an earlier run left behind if it stopped at the ASSERT below, before the
    // removal at the end.
    std::filesystem::remove_all(dir);
    RenderTexture t({3, 2, 0, FilterMode::Point});
    t.Clear({0, 0, 1, 1});
    t.SetPixel(0, 0, {1, 0, 0, 1});
    // Red and green mark opposite corners, so a flipped or mirrored picture would not show red at
    // (0, 0).
    t.SetPixel(2, 1, {0, 1, 0, 0.5f});
    render::WritePng(t, dir / "a.png");
    auto back = render::ReadPng(dir / "a.png");
    ASSERT_EQ(back->width(), 3);
    EXPECT_EQ(back->GetPixel(0, 0), (Color{1, 0, 0, 1}));
    EXPECT_EQ(back->GetPixel(1, 0), (Color{0, 0, 1, 1}));
    // One half has no exact 8-bit value: 127 / 255 is 0.498 and 128 / 255 is 0.502, hence the
    // tolerance.
    EXPECT_NEAR(back->GetPixel(2, 1).a, 0.5f, 0.01f);
    std::filesystem::remove_all(dir);
}
