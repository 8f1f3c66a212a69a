// The game's text and image extensions and mesh effects: character spacing, the outline's quads
// and its ring in real pixels, the gradient, bitmap fonts and pictures through the asset manager,
// greying and the utilities around them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "assets/Assets.h"
#include "assets/Manifest.h"
#include "engine/content/Asset.h"
#include "engine/content/AssetBundle.h"
#include "engine/content/BundleFile.h"
#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/ImageFile.h"
#include "engine/gfx/RenderTexture.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/SceneExtras.h"
#include "support/EngineFixture.h"
#include "support/PointerDriver.h"
#include "ui/ImageEx.h"
#include "ui/InstallUi.h"
#include "ui/Localization.h"
#include "ui/MeshEffects.h"
#include "ui/TextEx.h"
#include "ui/Utility.h"

namespace {

namespace fs = std::filesystem;
using engine::GameObject;
using moonport::Assets;
using moonport::TextEx;
using moonport::Utility;

// Fixture for the tests below. The game's UI is installed on top of the running engine, and the
// screen is fixed at 400 x 200, which keeps the pixel counts of the outline test comparable
// between its two renders.
class TextImageExTest : public moonport::test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        moonport::InstallUi();
        moonport::test::ResetUi();
        app().SetScreenSize(400, 200);
    }
    void TearDown() override {
        // The outline's shared state, the asset manager and the bundles outlive a single test, so
        // each is cleared here. The base class goes last because these calls still need the
        // engine.
        moonport::OutlineEx::ResetShared();
        Assets::Reset();
        engine::AssetBundle::UnloadAllAssetBundles(true);
        moonport::test::ResetUi();
        EngineTest::TearDown();
    }
    // A canvas with one TextEx.
    TextEx* MakeText(const std::string& text, engine::TextAnchor anchor, float spacing) {
        GameObject* canvas = GameObject::Create("Canvas");
        canvas->AddComponent<engine::Canvas>();
        GameObject* go = GameObject::Create("text", canvas);
        go->transform().SetSizeDelta({300, 60});
        auto* t = go->AddComponent<TextEx>();
        t->SetText(text);
        t->SetFontSize(24);
        t->SetAlignment(anchor);
        // The mesh is not built here. Callers set what they need and then call Rebuild(), or run a
        // frame, before looking at glyph positions or pixels.
        t->m_characterSpacing = spacing;
        return t;
    }
    // x of the left edge of each glyph (every 6 vertices of the triangle stream).
    static std::vector<float> GlyphLefts(const engine::Graphic& g) {
        // A glyph is one quad, sent as two triangles. Taking the smallest x of its six vertices
        // gives the left edge whatever corner the stream starts with, so 24 vertices yield 4
        // numbers.
        std::vector<engine::UIVertex> stream;
        g.mesh().GetUIVertexStream(stream);
        std::vector<float> out;
        // Written as i + 5 < size because size - 5 would wrap round for an empty stream. An
        // incomplete last group is skipped.
        for (size_t i = 0; i + 5 < stream.size(); i += 6) {
            float x = stream[i].position.x;
            for (size_t k = 1; k < 6; ++k) {
                x = std::min(x, stream[i + k].position.x);
            }
            out.push_back(x);
        }
        return out;
    }
};

// Builds each text twice, with and without spacing, and compares glyph by glyph. Font metrics are
// the same on both sides and cancel out, so the difference is the shift made by the spacing alone.
// Glyph i moves by 2i, less an alignment share of the full 4 x 2 = 8: nothing on the left, 4 in
// the centre, 8 on the right. The gap after the last glyph therefore counts too; with three gaps
// the centre would start at -3.
TEST_F(TextImageExTest, CharacterSpacingMovesGlyphsByAlignment) {
    struct Case {
        engine::TextAnchor anchor;
        std::vector<float> shift;  // per glyph, for spacing 2 on "a<b>b</b> cd"
    };
    // 4 glyphs (a b c d); the space and the tags do not count.
    const Case cases[] = {
        {engine::TextAnchor::UpperLeft, {0, 2, 4, 6}},
        {engine::TextAnchor::MiddleCenter, {-4, -2, 0, 2}},
        {engine::TextAnchor::LowerRight, {-8, -6, -4, -2}},
    };
    for (const Case& c : cases) {
        TextEx* plain = MakeText("a<b>b</b> cd", c.anchor, 0);
        TextEx* spaced = MakeText("a<b>b</b> cd", c.anchor, 2);
        plain->Rebuild();
        spaced->Rebuild();
        auto a = GlyphLefts(*plain), b = GlyphLefts(*spaced);
        // Four quads prove that the space and the bold tags produced none. The check must stop the
        // test, since the loop below indexes both lists up to 3.
        ASSERT_EQ(a.size(), 4u);
        ASSERT_EQ(b.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(b[i] - a[i], c.shift[i], 1e-3f) << static_cast<int>(c.anchor) << " glyph " << i;
        }
    }
    // Chinese on two lines: positions count code points, each line is numbered on its own.
    TextEx* zh = MakeText("你好\n世界啊", engine::TextAnchor::UpperLeft, 3);
    TextEx* zh0 = MakeText("你好\n世界啊", engine::TextAnchor::UpperLeft, 0);
    zh->Rebuild();
    zh0->Rebuild();
    auto a = GlyphLefts(*zh0), b = GlyphLefts(*zh);
    ASSERT_EQ(b.size(), 5u);
    // The second line starts again at 0: 世 0, 界 3, 啊 6. Counting UTF-8 bytes would move 好 by 9
    // instead of 3, and numbering across the line break would start 世 at 6 or more.
    const float want[] = {0, 3, 0, 3, 6};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(b[i] - a[i], want[i], 1e-3f) << i;
    }
}

TEST_F(TextImageExTest, OutlineWidensQuadsAndNeverMakesNaN) {
    // One glyph quad, 10 x 20 at the origin, uv 0..0.1 x 0..0.2, as two triangles.
    auto vert = [](float x, float y, float u, float v) {
        engine::UIVertex out;
        out.position = {x, y, 0};
        out.uv0 = {u, v};
        return out;
    };
    // The order is top left, top right, bottom right, then bottom right, bottom left, top left.
    // Both triangles must grow to the same outer rectangle or the quad would split along its
    // diagonal.
    std::vector<engine::UIVertex> s = {vert(0, 20, 0, 0.2f), vert(10, 20, 0.1f, 0.2f), vert(10, 0, 0.1f, 0),
                                       vert(10, 0, 0.1f, 0), vert(0, 0, 0, 0),         vert(0, 20, 0, 0.2f)};
    // Each corner moves away from the centre by the width on both axes: (0, 20) becomes (-2, 22)
    // and (10, 0) becomes (12, -2).
    moonport::OutlineEx::ProcessStream(s, 2, {1, 0, 0, 1});
    EXPECT_EQ(s[0].position, (engine::Vector3{-2, 22, 0}));
    EXPECT_EQ(s[2].position, (engine::Vector3{12, -2, 0}));
    // uv grows by the same share: 2 units of 10 are 0.02 of 0.1 in u, 2 of 20 are 0.02 in v.
    EXPECT_NEAR(s[0].uv0.x, -0.02f, 1e-6f);
    EXPECT_NEAR(s[0].uv0.y, 0.22f, 1e-6f);
    EXPECT_NEAR(s[2].uv0.x, 0.12f, 1e-6f);
    // uv1 and uv2 carry the smallest and largest uv of the glyph before widening. They are bounds,
    // not the vertex's own uv, which was (0, 0.2) here. The widened uv alone no longer tells where
    // the glyph ends in the atlas.
    EXPECT_EQ(s[0].uv1, (engine::Vector2{0, 0}));
    EXPECT_EQ(s[0].uv2, (engine::Vector2{0.1f, 0.2f}));
    // The red, green and blue of the outline colour travel in the normal, and the width of 2 shows
    // up in the first two tangent components. Drawing code that reads these channels depends on
    // this layout.
    EXPECT_EQ(s[0].normal, (engine::Vector3{1, 0, 0}));
    EXPECT_EQ(s[0].tangent, (engine::Vector4{2, 2, 0, 0}));
    // A degenerate triangle (all three at one point) and a trailing incomplete one.
    std::vector<engine::UIVertex> d = {vert(5, 5, 0.5f, 0.5f), vert(5, 5, 0.5f, 0.5f), vert(5, 5, 0.5f, 0.5f),
                                       vert(1, 1, 0, 0)};
    moonport::OutlineEx::ProcessStream(d, 3, {1, 1, 1, 1});
    for (const auto& v : d) {
        EXPECT_FALSE(std::isnan(v.uv0.x) || std::isnan(v.uv0.y) || std::isnan(v.position.x));
    }
    EXPECT_EQ(d[3].position, (engine::Vector3{1, 1, 0}));  // passed through unchanged
}

// The image is centred on the origin, so the sign of y tells the top edge (+20) from the bottom
// edge (-20).
TEST_F(TextImageExTest, GradientColoursFromBottomToTop) {
    GameObject* go = GameObject::Create("g");
    go->transform().SetSizeDelta({100, 40});
    auto* image = go->AddComponent<engine::Image>();
    auto* gradient = go->AddComponent<moonport::FontGradient>();
    gradient->topColor = {1, 0, 0, 1};
    // An alpha of 0.5 is 127.5 on the 0 to 255 scale, and the vertex colour is expected to round
    // up to 128.
    gradient->bottomColor = {0, 0, 1, 0.5f};
    // The gradient colours are plain fields. They reach the vertices when the mesh is rebuilt, so
    // Rebuild() has to follow the assignments.
    image->Rebuild();
    for (const auto& v : image->mesh().vertices()) {
        if (v.position.y > 0) {
            EXPECT_EQ(v.color, (engine::Color32{255, 0, 0, 255}));
        } else {
            EXPECT_EQ(v.color, (engine::Color32{0, 0, 255, 128}));
        }
    }
    // A mesh with no height takes the top colour, not NaN.
    go->transform().SetSizeDelta({100, 0});
    image->Rebuild();
    for (const auto& v : image->mesh().vertices()) {
        EXPECT_EQ(v.color, (engine::Color32{255, 0, 0, 255}));
    }
}

// Renders the same letter first plain and then outlined, and judges the result by counting pixels.
// The plain picture supplies the baseline for the size of the glyph and proves that red does not
// occur without the outline.
TEST_F(TextImageExTest, OutlineRingIsDrawnOutsideTheGlyph) {
    // The outline material, as content ships it, with the outline shader.
    fs::path package = fs::temp_directory_path() / ("moonport-outline-" + std::to_string(::getpid()));
    fs::remove_all(package);
    fs::create_directories(package / "assets" / "ui");
    engine::BundleWriter bundle;
    bundle.Add("OutlineEx.mat", "Material", engine::ToBytes(R"({"shader": "Custom/OutlineEx"})"));
    bundle.WriteFile(package / "assets" / "ui" / "material.bndlpak");
    Assets::Reset();
    Assets::basePath = package.string() + "/";
    moonport::Manifest manifest;
    // The directory joined with the asset name below gives Assets/UI/Material/OutlineEx.mat, the
    // path the outline component asks for. A different spelling here would leave the letter
    // without its ring.
    manifest.dirs = {"Assets/UI/Material"};
    moonport::BundleRef ref;
    ref.name = "assets/ui/material.bndlpak";
    manifest.bundles = {ref};
    manifest.assets = {{"OutlineEx.mat", 0, 0}};
    Assets::OnLoadManifest(manifest);

    // Both variants come from the same code and differ only by the outline component and the
    // canvas name, so a change in the white count can be put down to the outline. The canvas is
    // returned so that the caller can destroy the whole tree.
    auto build = [&](bool outline) {
        GameObject* canvas = GameObject::Create(outline ? "outlined" : "plain");
        canvas->AddComponent<engine::Canvas>();
        GameObject* go = GameObject::Create("I", canvas);
        go->transform().SetSizeDelta({200, 100});
        auto* t = go->AddComponent<TextEx>();
        t->SetText("I");
        t->SetFontSize(64);
        t->SetAlignment(engine::TextAnchor::MiddleCenter);
        t->SetColor({1, 1, 1, 1});
        if (outline) {
            auto* o = go->AddComponent<moonport::OutlineEx>();
            o->OutlineColor = {1, 0, 0, 1};
            o->OutlineWidth = 3;
        }
        return canvas;
    };
    GameObject* plain = build(false);
    Frames(2);
    const engine::RenderTexture& screen = engine::ScreenImage();
    // Adds the predicate's bool as 0 or 1 for each pixel. The screen is held by reference, so
    // every call counts what was drawn last.
    auto count = [&](auto pred) {
        int n = 0;
        for (int y = 0; y < screen.height(); ++y) {
            for (int x = 0; x < screen.width(); ++x) {
                n += pred(screen.GetPixel(x, y));
            }
        }
        return n;
    };
    // Green separates the two: a white glyph has it, a pure red outline does not.
    const int whitePlain = count([](engine::Color c) { return c.r > 0.9f && c.g > 0.9f; });
    EXPECT_EQ(count([](engine::Color c) { return c.r > 0.5f && c.g < 0.3f; }), 0);
    // The plain letter has to be gone before the next frames, otherwise both letters would be
    // drawn at the same place and the counts would mix.
    engine::DestroyImmediate(plain);
    build(true);
    Frames(2);
    const int white = count([](engine::Color c) { return c.r > 0.9f && c.g > 0.9f; });
    const int red = count([](engine::Color c) { return c.r > 0.5f && c.g < 0.3f && c.b < 0.3f; });
    // The tolerance is a fifth of the baseline in whole pixels, for example 80 for 400, and leaves
    // room for edge pixels that now blend with red instead of the background.
    EXPECT_NEAR(white, whitePlain, whitePlain / 5);  // the glyph itself is unchanged
    EXPECT_GT(red, whitePlain / 2);                  // a ring of red around it
    // Every red pixel has the glyph within the outline width (3) plus a pixel of smoothing.
    int far = 0;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            auto c = screen.GetPixel(x, y);
            if (!(c.r > 0.5f && c.g < 0.3f)) {
                continue;
            }
            bool near = false;
            // Searches the 11 x 11 square around the red pixel for a pixel of the glyph, known by
            // its green above 0.5. Both loops end at the first hit, so only red pixels with no
            // glyph nearby pay for the full scan.
            for (int dy = -5; dy <= 5 && !near; ++dy) {
                for (int dx = -5; dx <= 5 && !near; ++dx) {
                    auto o = screen.GetPixel(x + dx, y + dy);
                    near = o.g > 0.5f;
                }
            }
            far += !near;
        }
    }
    EXPECT_EQ(far, 0);
    fs::remove_all(package);
}

// No manifest is loaded here, so the material cannot be found. A failed load must not replace the
// material that the element already has with nothing.
TEST_F(TextImageExTest, MissingOutlineMaterialIsLoggedAndTheElementKeepsItsMaterial) {
    // The capture starts before the component is added, so an error logged at once is caught as
    // well as one logged during the frame.
    moonport::test::LogCapture log;
    GameObject* go = GameObject::Create("t");
    auto* t = go->AddComponent<TextEx>();
    auto own = engine::Material::Create(engine::Shader::Find("UI/Default"), "mine");
    t->SetMaterial(own);
    go->AddComponent<moonport::OutlineEx>();
    Frame();
    EXPECT_TRUE(log.Contains("Failed to load the outline material 'Assets/UI/Material/OutlineEx.mat'",
                             engine::LogLevel::Error));
    EXPECT_EQ(t->material(), own);
}

TEST_F(TextImageExTest, LocalisedTextFollowsTheLanguage) {
    moonport::Localization::Set("zh", std::map<std::string, std::string>{{"title", "标题"}});
    GameObject* go = GameObject::Create("t");
    auto* t = go->AddComponent<TextEx>();
    t->KeyString = "title";
    t->IsOpenLocalize = true;
    // The key and the switch were set after the component had been added. Turning it off and on
    // makes it look up its text again with both in place.
    t->SetEnabled(false);
    t->SetEnabled(true);
    EXPECT_EQ(t->text(), "标题");
    moonport::Localization::Set("en", std::map<std::string, std::string>{{"title", "Title"}});
    // Setting the table for a new language does not announce it in this test; the event is raised
    // by hand and the text picks up the new entry from it.
    moonport::LocalizationManager::OnLocalize.Invoke();
    EXPECT_EQ(t->storedText(), "Title");
}

// Follows the reference counts of asset requests through switching, failed switching, unloading
// and destruction. Each request taken has to be given back exactly once: one too few keeps the
// asset loaded, one too many takes it from another user.
TEST_F(TextImageExTest, PicturesAndFontsComeThroughTheAssetManagerAndGoBackOnce) {
    fs::path package = fs::temp_directory_path() / ("moonport-imageex-" + std::to_string(::getpid()));
    fs::remove_all(package);
    fs::create_directories(package / "assets" / "ui");
    // A 4 x 4 texture in an atlas with one sprite, and a bitmap font.
    engine::Bytes png;
    {
        // The bundle needs encoded PNG bytes, so a cleared render texture is written to a file and
        // read back unchanged in binary mode.
        engine::RenderTexture rt({4, 4, 0, engine::FilterMode::Point});
        rt.Clear({1, 0, 0, 1});
        fs::path tmp = package / "t.png";
        engine::render::WritePng(rt, tmp);
        std::ifstream in(tmp, std::ios::binary);
        png.assign(std::istreambuf_iterator<char>(in), {});
    }
    engine::BundleWriter bundle;
    bundle.Add("icons.png", "Texture2D", png);
    bundle.Add(
        "icons.spriteatlas", "SpriteAtlas",
        engine::ToBytes(R"({"texture": "icons.png", "sprites": [{"name": "dot", "rect": [0, 0, 2, 2]}]})"));
    bundle.Add("num.fontsettings", "BitmapFont",
               engine::ToBytes(R"({"size": 8, "lineHeight": 10, "texture": "icons.png",
                                   "characters": [{"char": "1", "rect": [0, 0, 4, 4], "advance": 5}]})"));
    // Has neither texture nor characters. It is needed just as another font to switch to.
    bundle.Add("alt.fontsettings", "BitmapFont", engine::ToBytes(R"({"size": 8, "lineHeight": 10})"));
    bundle.WriteFile(package / "assets" / "ui" / "ui.bndlpak");
    Assets::Reset();
    Assets::basePath = package.string() + "/";
    moonport::Manifest manifest;
    manifest.dirs = {"Assets/UI/Atlas/icons", "Assets/UI/BitMapFont"};
    moonport::BundleRef ref;
    ref.name = "assets/ui/ui.bndlpak";
    manifest.bundles = {ref};
    // The first number picks the bundle and the second the directory. There is one bundle, so it
    // is 0 throughout, and the 1 places both fonts in Assets/UI/BitMapFont.
    manifest.assets = {{"icons.spriteatlas", 0, 0}, {"num.fontsettings", 0, 1}, {"alt.fontsettings", 0, 1}};
    Assets::OnLoadManifest(manifest);

    GameObject* go = GameObject::Create("img");
    auto* image = go->AddComponent<moonport::ImageEx>();
    image->SetSprite("dot", "icons");
    ASSERT_TRUE(image->sprite());
    EXPECT_EQ(image->sprite()->name(), "dot");
    // Kept separately because the count is read again after the image object has been destroyed.
    auto request = image->request;
    ASSERT_TRUE(request);
    const int held = request->refCount();
    // The name alone decides. The atlas "other" is not in the manifest, yet nothing is loaded or
    // logged as long as the sprite name stays the same.
    image->SetSprite("dot", "other");  // same name: nothing changes
    EXPECT_EQ(image->request, request);
    {
        moonport::test::LogCapture log;
        image->spriteName.clear();
        image->SetSprite("none", "icons");
        EXPECT_TRUE(log.Contains("图集中获取Sprite为空:none", engine::LogLevel::Error));
        EXPECT_EQ(image->sprite()->name(), "dot");  // the old picture stays
    }
    // Read afresh, since the failed switch above may have changed the count. Unload() leaves the
    // request pointer in place, which is why it can still be followed afterwards.
    const int before = image->request->refCount();
    image->Unload();
    image->Unload();  // a second unload gives nothing back
    EXPECT_EQ(image->request->refCount(), before - 1);
    engine::DestroyImmediate(go);
    // The failed switch, two unloads and the destruction together give back one reference,
    // measured from the count after the first SetSprite().
    EXPECT_EQ(request->refCount(), held - 1);

    // Bitmap fonts: a repeated switch gives the previous font's request back.
    GameObject* tgo = GameObject::Create("num");
    auto* text = tgo->AddComponent<TextEx>();
    text->SeleCtFont("num");
    ASSERT_TRUE(text->font());
    // This load adds a reference owned by the test. It keeps the request alive while the text
    // switches away from the font, and is returned by UnloadAsset() below.
    auto fontReq = Assets::LoadAsset("Assets/UI/BitMapFont/num.fontsettings", "Font");  // one of ours
    ASSERT_TRUE(fontReq);
    const int once = fontReq->refCount();
    // Switching to "alt" gives up one reference on "num" and switching back takes one, so the
    // count ends where it began. Without the release it would be one higher.
    text->SeleCtFont("alt");
    text->SeleCtFont("num");
    EXPECT_EQ(fontReq->refCount(), once);
    text->SetText("11");
    text->Rebuild();
    // The mesh stores four vertices per glyph, so two digits make 8. The triangle stream used
    // elsewhere would have 12.
    EXPECT_EQ(text->mesh().currentVertCount(), 8);
    moonport::test::LogCapture missing;
    text->SeleCtFont("missing");
    // Unlike a missing sprite, which leaves the old picture, a missing font leaves the text with
    // no font.
    EXPECT_FALSE(text->font());
    Assets::UnloadAsset(fontReq);
    // No frame runs in this test, so pending log messages are delivered by hand before the capture
    // is searched.
    engine::Log::DeliverPending();
    EXPECT_TRUE(missing.Contains("missing.fontsettings", engine::LogLevel::Error));
    fs::remove_all(package);
}

// Greys a small tree and restores it. It covers an image without a material, an image with its
// own, and a text with an outline, because each needs something different remembered.
TEST_F(TextImageExTest, GreyingIsUndoneExactly) {
    // In these JSON initialisers a list of name and value pairs becomes an object. The extra pair
    // of braces around each component keeps "components" an array, even with one entry.
    nlohmann::json layout = {
        {"name", "panel"},
        {"components", {{{"type", "ImageEx"}}}},
        {"children",
         {{{"name", "icon"}, {"components", {{{"type", "ImageEx"}}}}},
          {{"name", "label"},
           {"components",
            {{{"type", "TextEx"}, {"fields", {{"text", "x"}, {"color", {0.2, 0.4, 0.6, 1}}}}},
             {{"type", "OutlineEx"}}}}}}}};
    moonport::test::LogCapture log;  // no outline material in this test
    GameObject* root = engine::SceneFile::Instantiate(layout, nullptr, "grey");
    Frame();
    auto* icon = root->FindChild("icon")->GetComponent<moonport::ImageEx>();
    auto own = engine::Material::Create(engine::Shader::Find("UI/Default"), "iconMat");
    icon->SetMaterial(own);
    auto* label = root->FindChild("label")->GetComponent<TextEx>();
    Utility::SetGraying(root, true, engine::Color{1, 1, 1, 1}, true);
    ASSERT_TRUE(icon->material());
    EXPECT_EQ(icon->material()->name(), "cloneMat");
    EXPECT_EQ(icon->material(), root->GetComponent<moonport::ImageEx>()->material());  // one material
    // The grey is not computed from the label's own colour: the average of 0.2, 0.4 and 0.6 would
    // be 0.4.
    EXPECT_EQ(label->color(), (engine::Color{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_FALSE(root->FindChild("label")->GetComponent<moonport::OutlineEx>()->enabled());
    Utility::SetGraying(root, false, engine::Color{1, 1, 1, 1}, true);
    // The icon gets its own material back and the root, which had none, goes back to none. The
    // label's colour can be compared exactly because the stored value returns, not a calculated
    // one.
    EXPECT_EQ(icon->material(), own);
    EXPECT_FALSE(root->GetComponent<moonport::ImageEx>()->material());
    EXPECT_EQ(label->color(), (engine::Color{0.2f, 0.4f, 0.6f, 1}));
    EXPECT_TRUE(root->FindChild("label")->GetComponent<moonport::OutlineEx>()->enabled());
}

TEST_F(TextImageExTest, UtilitiesRefuseBadInputClearly) {
    GameObject* go = GameObject::Create("raw");
    go->transform().SetSizeDelta({0, 50});
    auto* raw = go->AddComponent<engine::RawImage>();
    auto* cam = GameObject::Create("cam")->AddComponent<engine::Camera>();
    // A width of 0 cannot make a texture. The refusal has to come before the camera is touched, so
    // its target stays unset.
    EXPECT_THROW(Utility::AddRenderTextureMainCamera(raw, cam), std::invalid_argument);
    EXPECT_FALSE(cam->targetTexture());
    go->transform().SetSizeDelta({64, 32});
    Utility::AddRenderTextureCamera(raw, cam, 1, 0.5f);
    ASSERT_TRUE(cam->targetTexture());
    // The width is 64 x 0.5 = 32, from the scale in the last argument.
    EXPECT_EQ(cam->targetTexture()->width(), 32);
    EXPECT_EQ(raw->renderTexture(), cam->targetTexture());
    try {
        Utility::ChangeLayer(go, "NoSuchLayer");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("'NoSuchLayer'"), std::string::npos);
    }
    Utility::ChangeLayer(go, "UI");
    EXPECT_EQ(go->layer(), 5);
    // A centred 200 x 100 rectangle at the origin with zero margins.
    GameObject* rect = GameObject::Create("rect");
    rect->transform().SetSizeDelta({200, 100});
    // The result is ordered left, bottom, right, top, that is minus and plus half of 200 and of
    // 100.
    EXPECT_EQ(Utility::ClipRange(rect, 0, 0, 0, 0), (engine::Vector4{-100, -50, 100, 50}));
    auto* text = GameObject::Create("measure")->AddComponent<engine::Text>();
    text->transform().SetSizeDelta({1000, 100});
    text->SetFontSize(20);
    const float w1 = Utility::GetTextWidth(text, "measure me");
    EXPECT_GT(w1, 50.0f);
    EXPECT_NEAR(Utility::GetTextWidth(text, "measure me", 2), w1, w1 * 0.05f);  // in units, sharper pixels
    // The second line should nearly double the height; 1.8 leaves room for rounding and line
    // spacing.
    EXPECT_GT(Utility::GetTextHeight(text, "a\nb"), Utility::GetTextHeight(text, "a") * 1.8f);
}

}  // namespace
