// The rasteriser's fast paths against its general path (the pass's kernel called per pixel):
// random quads, triangles, textures (with and without a premultiplied copy), texel-for-pixel
// quads, clip rectangles and blend modes give identical bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/content/Asset.h"
#include "engine/gfx/Rasterizer.h"
#include "engine/gfx/Shading.h"

using namespace engine;

namespace {

// One row of the table below. The test turns it into a material, a texture view, an optional clip
// rectangle and a run of random meshes. `plainView` has a default, so rows that leave it out use
// the picture with its premultiplied copy.
struct Case {
    const char* name;
    const char* shader;      // a pass using the built-in interface kernel
    int texture;             // 0: none, 1: point, 2: bilinear
    bool materialColor;      // a material with a "_Color" other than white
    bool clip;               // a random clip rectangle
    bool perspective;        // positions through a perspective matrix
    int shapes;              // 0: axis-aligned quads, 1: random triangles, 2: both, 3: texel-for-pixel quads
    bool plainView = false;  // a picture without a premultiplied copy (premultiplied as it is read)
};

constexpr Case kCases[] = {
    {"untextured quads", "UI/Default", 0, false, false, false, 0},
    {"untextured quads, clipped", "UI/Default", 0, true, true, false, 0},
    {"point-sampled quads", "UI/Default", 1, false, true, false, 0},
    {"bilinear quads", "UI/Default", 2, true, false, false, 2},
    {"bilinear quads of a plain picture", "UI/Default", 2, false, false, false, 2, true},
    {"bilinear triangles, clipped", "UI/Default", 2, false, true, false, 1},
    {"point triangles", "Unlit/Transparent", 1, true, false, false, 1},
    {"point triangles of a plain picture", "UI/Default", 1, false, true, false, 1, true},
    {"texel-for-pixel point quads", "UI/Default", 1, false, true, false, 3},
    {"texel-for-pixel bilinear quads, tinted", "UI/Default", 2, true, false, false, 3},
    {"opaque untextured quads, no depth plane", "Unlit/Texture", 0, true, true, false, 2},
    {"opaque texel-for-pixel quads", "Unlit/Texture", 1, false, false, false, 3},
    {"opaque, depth-tested", "Unlit/Texture", 2, false, false, true, 2},
    {"opaque untextured, perspective", "Unlit/Texture", 0, true, true, true, 1},
    {"additive bilinear", "Test/Additive", 2, true, true, false, 2},
    {"additive untextured, perspective", "Test/Additive", 0, false, false, true, 1},
};

// The texel-for-pixel quads need at least 30 by 20 texels here, the largest size they draw. A
// smaller texture would make the modulus for their start texel zero or negative.
constexpr int kTextureWidth = 37, kTextureHeight = 23;

class RasterPaths : public ::testing::TestWithParam<Case> {
  protected:
    // Runs once before the suite's first test, so the additive pass is registered by the time a
    // case looks its shader up by name.
    static void SetUpTestSuite() {
        ShaderPass additive;
        additive.blend = BlendMode::Additive;
        additive.prepare = [](ShaderContext& ctx) {
            if (ctx.material != nullptr) {
                ctx.color = ToFloat4(ctx.material->color());
            }
        };
        additive.fragment = &TexturedFragment;
        ShaderPasses::Register("Test/Additive", 0, additive, 3000);
    }
    // The test leaves the process-wide switch off, and a failed ASSERT returns from it early;
    // restoring the switch here covers both.
    void TearDown() override { render::SetFastPaths(true); }
};

// With transparency allowed, about 30% of the alphas are exactly 1 and the rest are spread over 0
// to 1, so opaque and blended vertices mix in one mesh.
Color RandomColor(std::mt19937& rng, bool allowTransparent) {
    std::uniform_real_distribution<float> u(0, 1);
    float a = allowTransparent ? (u(rng) < 0.3f ? 1.0f : u(rng)) : 1.0f;
    return {u(rng), u(rng), u(rng), a};
}

// Appends twelve shapes to one mesh. Positions run past the 120 by 80 target on each side and uv
// past 0 to 1, so shapes get cut at the borders and sampled outside the picture. The caller's
// generator advances, so successive calls give different meshes.
Mesh RandomMesh(std::mt19937& rng, int shapes, bool perspective) {
    std::uniform_real_distribution<float> x(-20, 140), y(-20, 100), uv(-0.3f, 1.3f), z(-1, 1);
    Mesh m;
    const int count = 12;
    for (int i = 0; i < count; ++i) {
        const bool quad = shapes == 0 || (shapes == 2 && i % 2 == 0);
        const std::uint32_t base = static_cast<std::uint32_t>(m.positions.size());
        auto vertex = [&](float px, float py, Vector2 t) {
            // Brings the pixel ranges into view space: px from 0 to 120 becomes -1 to 1, and z
            // lands between -4 and -2, inside the projection's 0.1 to 10 range. Depth is drawn per
            // vertex, so the corners of one quad differ in depth.
            if (perspective) {
                m.positions.push_back({px / 60.0f - 1, py / 40.0f - 1, z(rng) - 3});
            } else {
                m.positions.push_back({px, py, 0});
            }
            m.uv[0].push_back(t);
            m.colors.push_back(RandomColor(rng, true));
        };
        if (shapes == 3) {
            // Whole pixels showing whole texels: the quad's size in texels, from a whole texel.
            const float x0 = std::floor(x(rng)), y0 = std::floor(y(rng));
            // Sizes are 1 to 30 by 1 to 20. With w = 30, tx is rng() % 8, at most 7, and tx + w
            // stays within the 37 texels.
            const int w = 1 + static_cast<int>(rng() % 30), h = 1 + static_cast<int>(rng() % 20);
            const int tx = static_cast<int>(rng() % (kTextureWidth - w + 1)),
                      ty = static_cast<int>(rng() % (kTextureHeight - h + 1));
            // The uv span is w / 37 over w pixels, which is one texel per pixel.
            const Vector2 t0{static_cast<float>(tx) / kTextureWidth, static_cast<float>(ty) / kTextureHeight};
            const Vector2 t1{static_cast<float>(tx + w) / kTextureWidth,
                             static_cast<float>(ty + h) / kTextureHeight};
            const Color flat = RandomColor(rng, true);
            for (auto [px, py, t] :
                 {std::tuple{x0, y0, t0}, std::tuple{x0, y0 + h, Vector2{t0.x, t1.y}},
                  std::tuple{x0 + w, y0 + h, t1}, std::tuple{x0 + w, y0, Vector2{t1.x, t0.y}}}) {
                m.positions.push_back({px, py, 0});
                m.uv[0].push_back(t);
                m.colors.push_back(i % 2 == 0 ? flat : Color{1, 1, 1, 1});
            }
            for (std::uint32_t k : {0u, 1u, 2u, 2u, 3u, 0u}) {
                m.indices.push_back(base + k);
            }
        } else if (quad) {
            float x0 = x(rng), y0 = y(rng);
            // Whole, half and odd pixel positions: rounding at the edges matters.
            if (i % 3 == 0) {
                // A y of 7.8 becomes 7.5, which puts that edge on a row of pixel centres, while x
                // falls on a pixel boundary.
                x0 = std::floor(x0);
                y0 = std::floor(y0) + 0.5f;
            }
            const float x1 = x0 + std::uniform_real_distribution<float>(1, 60)(rng);
            const float y1 = y0 + std::uniform_real_distribution<float>(1, 40)(rng);
            // The two corners are drawn independently, so uv may run backwards across the quad and
            // mirror the picture.
            const Vector2 t0{uv(rng), uv(rng)}, t1{uv(rng), uv(rng)};
            // One colour for the whole quad on every other quad (drawn as one rectangle), four
            // on the others.
            const bool oneColor = i % 4 < 2;
            const Color flat = RandomColor(rng, true);
            auto corner = [&](float px, float py, Vector2 t) {
                vertex(px, py, t);
                if (oneColor) {
                    m.colors.back() = flat;
                }
            };
            corner(x0, y0, t0);
            corner(x0, y1, {t0.x, t1.y});
            corner(x1, y1, t1);
            corner(x1, y0, {t1.x, t0.y});
            for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) {
                m.indices.push_back(base + k);
            }
        } else {
            const Color flat = RandomColor(rng, true);
            for (int k = 0; k < 3; ++k) {
                vertex(x(rng), y(rng), {uv(rng), uv(rng)});
                // True for i = 0, 1, 4, 5, 8 and 9. When quads and triangles alternate, the
                // triangles have odd i, so 1, 5 and 9 get one colour.
                if (i % 4 < 2) {
                    m.colors.back() = flat;  // one colour on every other triangle
                }
                m.indices.push_back(base + static_cast<std::uint32_t>(k));
            }
        }
    }
    return m;
}

TEST_P(RasterPaths, FastAndGeneralPathsDrawTheSameBytes) {
    const Case& c = GetParam();
    std::mt19937 rng(1234);
    // A small texture with every kind of texel, transparent and opaque ones included.
    Bytes texels(kTextureWidth * kTextureHeight * 4);
    for (auto& b : texels) {
        b = static_cast<std::uint8_t>(rng() & 0xff);
    }
    // Byte 3 is the first texel's alpha and 12 bytes are three texels, so texels 0, 3, 6 and so on
    // become opaque.
    for (std::size_t i = 3; i < texels.size(); i += 12) {
        texels[i] = 255;
    }
    const Texture2D picture("paths", kTextureWidth, kTextureHeight, texels);
    const FilterMode filter = c.texture == 1 ? FilterMode::Point : FilterMode::Bilinear;
    TextureView texture = ViewOf(picture, filter);
    if (c.plainView) {
        texture.premultiplied = nullptr;
    }
    auto material = Material::Create(Shader::Find(c.shader), "paths");
    if (c.materialColor) {
        material->SetColor({0.9f, 0.6f, 0.75f, 0.8f});
    }
    const glm::mat4 projection = glm::perspective(glm::radians(60.0f), 120.0f / 80.0f, 0.1f, 10.0f);
    long long drawn = 0;
    for (int round = 0; round < 20; ++round) {
        const Mesh mesh = RandomMesh(rng, c.shapes, c.perspective);
        // Drawn from the generator in unclipped cases too. Width or height may be 0, and the
        // rectangle can reach past the target: 59 + 89 = 148 against a width of 120.
        RectInt clip{static_cast<int>(rng() % 60), static_cast<int>(rng() % 40), static_cast<int>(rng() % 90),
                     static_cast<int>(rng() % 70)};
        render::DrawParams p;
        p.material = material.get();
        p.clip = c.clip ? &clip : nullptr;
        if (c.texture != 0) {
            p.mainTexture = texture;
        }
        p.objectToClip = c.perspective ? &projection : nullptr;
        RenderTexture fast({120, 80, c.perspective ? 24 : 0, FilterMode::Point});
        RenderTexture general({120, 80, c.perspective ? 24 : 0, FilterMode::Point});
        for (RenderTexture* t : {&fast, &general}) {
            // Both targets start from the same partly transparent colour, so the alpha already in
            // the target takes part in the comparison.
            t->Clear({0.25f, 0.5f, 0.125f, 0.5f});
            t->ClearDepth();
        }
        render::SetFastPaths(true);
        // The counters are reset before each of the two draws, so each snapshot covers one draw.
        render::ResetStats();
        render::DrawMesh(fast, mesh, p);
        const auto fastStats = render::Stats();
        render::SetFastPaths(false);
        render::ResetStats();
        render::DrawMesh(general, mesh, p);
        const auto generalStats = render::Stats();
        // Bytes are compared without a tolerance, so a rounding difference of one step fails, and
        // the ASSERT ends the case at the first differing round.
        ASSERT_EQ(0, std::memcmp(fast.pixels(), general.pixels(), fast.byteSize()))
            << c.name << ", round " << round;
        if (c.perspective) {
            ASSERT_EQ(0, std::memcmp(fast.depth(), general.depth(), 120 * 80 * sizeof(float))) << c.name;
        }
        // Equal pictures could still hide pixels or triangles that the two paths count
        // differently.
        EXPECT_EQ(fastStats.pixels, generalStats.pixels) << c.name;
        EXPECT_EQ(fastStats.triangles, generalStats.triangles) << c.name;
        drawn += generalStats.pixels;
    }
    // Keeps a case from passing because its shapes missed the target or the clip rectangle in all
    // rounds.
    EXPECT_GT(drawn, 1000) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RasterPaths, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    // "untextured quads, clipped" becomes "untextured_quads__clipped". gtest wants letters, digits
    // and underscores, and no two names alike, so rows of the table must still differ after this
    // replacement.
    for (const char* p = info.param.name; *p != 0; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
});

}  // namespace
