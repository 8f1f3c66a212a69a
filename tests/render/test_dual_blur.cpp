// The dual blur feature on real images: the chain's level sizes and passes, the camera rule, the
// switch, the per-frame pool, the missing material, clamped settings, and what the blur does to
// pictures (flat stays flat, the mean is kept, an impulse spreads symmetrically, detail fades as
// _Blur or loop grows), and the filtered redraw over the blur.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "engine/content/Asset.h"
#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/Rasterizer.h"
#include "engine/gfx/Renderers.h"
#include "engine/widgets/UiComponents.h"
#include "render/BlurShader.h"
#include "render/DualBlur.h"
#include "support/EngineFixture.h"

using namespace engine;
using moonport::BlurImg;
using moonport::DualBlur;
using moonport::test::EngineTest;
using moonport::test::LogCapture;

namespace {

int Id(const char* name) {
    return ShaderProperty::ToID(name);
}

// Average of one channel in byte units, 0 to 255. Four bytes make a pixel, so starting at the
// channel's offset and stepping by 4 visits that channel alone.
double Mean(const RenderTexture& t, int channel = 0) {
    double sum = 0;
    for (std::size_t i = channel; i < t.byteSize(); i += 4) {
        sum += t.pixels()[i];
    }
    return sum / (t.width() * t.height());
}

// Spread of the first channel around its mean, used as a measure of detail; enough for grey
// pictures, whose colour channels are equal. An even black and white pattern gives 127.5 * 127.5 =
// 16256.25, a flat one 0.
double Variance(const RenderTexture& t) {
    double mean = Mean(t), sum = 0;
    for (std::size_t i = 0; i < t.byteSize(); i += 4) {
        sum += (t.pixels()[i] - mean) * (t.pixels()[i] - mean);
    }
    return sum / (t.width() * t.height());
}

// Sets up cameras and blur features and keeps BlurImg::canShot, a static switch, off at both ends
// of a test, so that a blur asked for by one test does not run in the next.
class DualBlurTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        moonport::render::RegisterBlurShaders();
        BlurImg::canShot = false;
        passMat_ = Material::Create(Shader::Find(moonport::render::kBlurShader), "DualBlur");
    }
    void TearDown() override {
        BlurImg::canShot = false;
        EngineTest::TearDown();
    }

    // A camera that keeps what is painted into its image (no clearing).
    Camera* MakeCamera(const char* name, int w, int h) {
        auto* go = GameObject::Create(name);
        go->transform().SetPosition({0, 0, -10});
        auto* cam = go->AddComponent<Camera>();
        cam->orthographic = true;
        cam->clearFlags = CameraClearFlags::Nothing;
        cam->SetTargetTexture(std::make_shared<RenderTexture>(RenderTextureDescriptor{w, h, 24}));
        return cam;
    }

    // Adds a blur feature whose settings are completed before the pipeline gets it, because the
    // pass takes its values from them at that point. The default material is set before edit runs,
    // so edit can replace it or set it to null. The result is a plain pointer that relies on the
    // pipeline holding the feature, so it should not be used after RenderPipeline::Reset().
    DualBlur* AddFeature(const std::function<void(DualBlur::mysetting&)>& edit = {}) {
        auto feature = std::make_shared<DualBlur>();
        feature->setting.passMat = passMat_;
        if (edit) {
            edit(feature->setting);
        }
        RenderPipeline::AddFeature(feature);
        return feature.get();
    }

    // The blurred result bound as "_TempTexture".
    std::shared_ptr<RenderTexture> Result() { return GlobalTextures::GetRenderTexture(Id("_TempTexture")); }

    // Blurs `paint`'s picture once with the given settings and answers the result's copy.
    std::shared_ptr<RenderTexture> BlurOnce(int w, int h, const std::function<void(RenderTexture&)>& paint,
                                            int loop, float blur) {
        // Drops the feature of an earlier call; otherwise several features with different settings
        // would blur the same camera.
        RenderPipeline::Reset();
        auto* cam = MakeCamera("UIRoot", w, h);
        paint(*cam->targetTexture());
        AddFeature([&](DualBlur::mysetting& s) {
            s.loop = loop;
            s.blur = blur;
        });
        BlurImg::canShot = true;
        Frame();
        BlurImg::canShot = false;
        // A deep copy is taken while the result is still bound, so blurs of later calls cannot
        // change a picture that is being compared.
        auto copy = std::make_shared<RenderTexture>(*Result());
        Destroy(cam->gameObject());
        Frame();
        return copy;
    }

    std::shared_ptr<Material> passMat_;
};

void Checkerboard(RenderTexture& t, int cell) {
    for (int y = 0; y < t.height(); ++y) {
        for (int x = 0; x < t.width(); ++x) {
            // The cell at the origin is white. With cells of 8, pixel (9, 3) lies in column 1, row
            // 0; the sum 1 is odd, so it is black.
            float v = ((x / cell) + (y / cell)) % 2 == 0 ? 1.0f : 0.0f;
            t.SetPixel(x, y, {v, v, v, 1});
        }
    }
}

}  // namespace

TEST_F(DualBlurTest, LevelSizesHalveWithIntegerDivisionAndEveryLevelIsReleased) {
    // 270 and 100 reach odd sizes while halving (135 gives 67, 25 gives 12), so rounding up
    // instead of truncating would show.
    auto* cam = MakeCamera("UIRoot", 270, 100);
    auto* feature = AddFeature([](DualBlur::mysetting& s) { s.loop = 3; });
    std::vector<std::pair<int, int>> seen;
    // The temporary textures exist only within the camera's frame, so they are looked up from a
    // callback at its end. A failed ASSERT_TRUE leaves just this callback; in the loop it also
    // leaves seen too short for the comparison after the frame.
    RenderPipeline::AddCameraCallback(
        RenderPassEvent::AfterRendering, [&](Camera&, ScriptableRenderContext&) {
            for (int i = 0; i < 3; ++i) {
                auto* down = TemporaryTextures::Find(Id(("_BlurMipDown" + std::to_string(i)).c_str()));
                auto* up = TemporaryTextures::Find(Id(("_BlurMipUp" + std::to_string(i)).c_str()));
                ASSERT_TRUE(down && up);
                EXPECT_EQ(down->width(), up->width());
                EXPECT_EQ(down->filterMode(), FilterMode::Bilinear);
                EXPECT_FALSE(down->hasDepth());
                seen.emplace_back(down->width(), down->height());
            }
            auto* temp = TemporaryTextures::Find(Id("tempTexture"));
            ASSERT_TRUE(temp);
            EXPECT_EQ(temp->width(), 270);
            EXPECT_EQ(temp->filterMode(), FilterMode::Point);
        });
    BlurImg::canShot = true;
    render::ResetStats();
    Frame();
    std::vector<std::pair<int, int>> expected = {{135, 50}, {67, 25}, {33, 12}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(feature->mypass->LevelSizes(270, 100), expected);
    EXPECT_EQ(render::Stats().blits, 6);  // three down, two up, one into the result
    EXPECT_EQ(TemporaryTextures::stats().active, 0);
    EXPECT_EQ(Result()->width(), 270);
    // Steady state: nothing new is made once the pool is warm.
    Frames(2);
    // The count of textures made is taken after two warm-up frames; five more must draw from the
    // pool and leave it unchanged.
    auto created = TemporaryTextures::stats().created;
    Frames(5);
    EXPECT_EQ(TemporaryTextures::stats().created, created);
    EXPECT_EQ(TemporaryTextures::stats().active, 0);
    EXPECT_EQ(CommandBufferPool::outstanding(), 0);
    (void)cam;
}

TEST_F(DualBlurTest, LoopOneIsOneDownAndOneUpIntoTheResult) {
    auto* cam = MakeCamera("UIRoot", 64, 32);
    cam->targetTexture()->Clear({0.2f, 0.4f, 0.6f, 1});
    AddFeature([](DualBlur::mysetting& s) { s.loop = 1; });
    BlurImg::canShot = true;
    render::ResetStats();
    Frame();
    EXPECT_EQ(render::Stats().blits, 2);
    ASSERT_TRUE(Result());
    EXPECT_EQ(Result()->width(), 64);
    EXPECT_EQ(Result()->GetPixel(10, 10), cam->targetTexture()->GetPixel(10, 10));
}

TEST_F(DualBlurTest, OnlyTheInterfaceCameraIsBlurredAndOnlyWhileAsked) {
    MakeCamera("Main Camera", 32, 32)->targetTexture()->Clear({1, 0, 0, 1});
    AddFeature();
    render::ResetStats();
    Frame();
    EXPECT_EQ(render::Stats().blits, 0);  // canShot is off
    BlurImg::canShot = true;
    Frame();
    EXPECT_EQ(render::Stats().blits, 0);  // not "UIRoot"
    EXPECT_FALSE(Result());
    EXPECT_EQ(TemporaryTextures::stats().active, 0);

    auto* ui = MakeCamera("UIRoot", 32, 32);
    ui->targetTexture()->Clear({0, 1, 0, 1});
    Frame();
    auto result = Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->GetPixel(5, 5), (Color{0, 1, 0, 1}));
    // Switched off, the result keeps its last picture, even while others use the pool.
    BlurImg::canShot = false;
    ui->targetTexture()->Clear({0, 0, 1, 1});
    Frames(2);
    // A texture of the same description is taken from the pool and painted white. If the result
    // had been handed back to the pool, this request could get it and overwrite the picture.
    auto& other = TemporaryTextures::Get(Id("_Other"), result->descriptor());
    other.Clear({1, 1, 1, 1});
    TemporaryTextures::Release(Id("_Other"));
    EXPECT_EQ(Result(), result);
    EXPECT_EQ(result->GetPixel(5, 5), (Color{0, 1, 0, 1}));
}

TEST_F(DualBlurTest, MissingMaterialIsLoggedOncePerEpisodeAndDrawsNothing) {
    auto* cam = MakeCamera("UIRoot", 32, 32);
    cam->targetTexture()->Clear({1, 1, 1, 1});
    AddFeature([](DualBlur::mysetting& s) { s.passMat = nullptr; });
    LogCapture log;
    BlurImg::canShot = true;
    render::ResetStats();
    // The first frame logs the error and the next two stay quiet. Switching canShot off for a
    // frame ends the episode, so the missing material is logged a second time afterwards.
    Frames(3);
    EXPECT_EQ(log.Count("材质没有找到", LogLevel::Error), 1);
    EXPECT_EQ(render::Stats().blits, 0);
    EXPECT_EQ(TemporaryTextures::stats().active, 0);
    BlurImg::canShot = false;
    Frame();
    BlurImg::canShot = true;
    Frames(2);
    EXPECT_EQ(log.Count("材质没有找到", LogLevel::Error), 2);
}

TEST_F(DualBlurTest, OutOfRangeSettingsAreClampedWithOneWarning) {
    // Settings as given and the values the pass must end up with. The loop is held to 1 to 16, the
    // divisor to at least 1 and the layer to 1 to 32; layer n selects bit n - 1, so 40 becomes 32
    // and gives 1u << 31.
    struct Case {
        int loop, downsample, layer;
        int wantLoop, wantDownsample;
        std::uint32_t wantBit;
        int warnings;
    };
    // The first two cases have three bad values each and still get a single warning; the last two
    // sit on or within the limits and get none.
    for (const Case& c : {Case{20, 0, 40, 16, 1, 1u << 31, 1}, Case{0, -3, 0, 1, 1, 1u, 1},
                          Case{2, 2, 32, 2, 2, 1u << 31, 0}, Case{16, 1, 1, 16, 1, 1u, 0}}) {
        LogCapture log;
        RenderPipeline::Reset();
        auto* feature = AddFeature([&](DualBlur::mysetting& s) {
            s.loop = c.loop;
            s.downsample = c.downsample;
            s.filterSettings.renderingLayerMask = c.layer;
        });
        EXPECT_EQ(feature->mypass->passloop, c.wantLoop);
        EXPECT_EQ(feature->mypass->passdownsample, c.wantDownsample);
        EXPECT_EQ(feature->mypass->filteringSettings_.renderingLayerMask, c.wantBit);
        EXPECT_EQ(log.Count("clamped", LogLevel::Warning), c.warnings) << c.loop;
    }
    // A tiny camera with a large divisor still gets 1 x 1 levels.
    RenderPipeline::Reset();
    // 3 / 8 and 2 / 8 are 0 in integer division, so each of the 16 levels has to be raised to 1 x
    // 1. Pixel (2, 1) is the far corner of the result.
    auto* cam = MakeCamera("UIRoot", 3, 2);
    cam->targetTexture()->Clear({1, 0, 1, 1});
    AddFeature([](DualBlur::mysetting& s) {
        s.downsample = 8;
        s.loop = 16;
    });
    BlurImg::canShot = true;
    Frame();
    ASSERT_TRUE(Result());
    EXPECT_EQ(Result()->GetPixel(2, 1), (Color{1, 0, 1, 1}));
}

TEST_F(DualBlurTest, FlatPicturesStayFlatAndTheMeanIsKept) {
    auto flat = BlurOnce(
        96, 64,
        [](RenderTexture& t) {
            t.Clear({0.3f, 0.5f, 0.7f, 1});
        },
        3, 1.5f);
    // Strides of 5 and 7 cover the picture thinly but still reach its last column, 95, and last
    // row, 63, where edge handling would show.
    for (int y = 0; y < 64; y += 7) {
        for (int x = 0; x < 96; x += 5) {
            // The clear colour is stored in bytes: 0.3, 0.5 and 0.7 of 255 are 76.5, 127.5 and
            // 178.5, kept as 77, 128 and 179. The blur must return these bytes.
            ASSERT_EQ(flat->GetPixel(x, y), (Color{77 / 255.0f, 128 / 255.0f, 179 / 255.0f, 1}))
                << x << "," << y;
        }
    }
    RenderTexture source({128, 128, 0});
    auto paint = [](RenderTexture& t) { Checkerboard(t, 8); };
    paint(source);
    auto blurred = BlurOnce(128, 128, paint, 2, 0.5f);
    EXPECT_NEAR(Mean(*blurred), Mean(source), 2.0);
}

TEST_F(DualBlurTest, AnImpulseSpreadsSymmetrically) {
    // A 4 x 4 block on the grid of the second level, so the chain sees it centred.
    auto blurred = BlurOnce(
        128, 128,
        [](RenderTexture& t) {
            t.Clear({0, 0, 0, 1});
            // 60 to 63 in the source becomes 30 to 31 on the 64-pixel level and exactly pixel 15
            // on the 32-pixel level.
            for (int y = 60; y < 64; ++y) {
                for (int x = 60; x < 64; ++x) {
                    t.SetPixel(x, y, {1, 1, 1, 1});
                }
            }
        },
        2, 0.5f);
    float peak = blurred->GetPixel(61, 61).r;
    EXPECT_GT(peak, 0.02f);
    EXPECT_LT(peak, 1.0f);
    EXPECT_GT(blurred->GetPixel(56, 61).r, 0.0f);  // spread beyond the block
    // The block's centre lies between 61 and 62, so 62 + k mirrors 61 - k: k = 2 compares 64 with
    // 59. The first two checks mirror the picture along x and along y, the third compares the
    // horizontal arm with the vertical one. 1.5 / 255 lets the two sides differ by one byte step.
    for (int k = 0; k < 12; ++k) {
        EXPECT_NEAR(blurred->GetPixel(62 + k, 61).r, blurred->GetPixel(61 - k, 61).r, 1.5f / 255) << k;
        EXPECT_NEAR(blurred->GetPixel(61, 62 + k).r, blurred->GetPixel(61, 61 - k).r, 1.5f / 255) << k;
        EXPECT_NEAR(blurred->GetPixel(61 - k, 61).r, blurred->GetPixel(61, 61 - k).r, 1.5f / 255) << k;
    }
    EXPECT_EQ(blurred->GetPixel(5, 5).r, 0.0f);
}

TEST_F(DualBlurTest, DetailFadesAsBlurOrLoopGrows) {
    // Cells large enough that the deepest level still resolves them (no aliasing).
    auto paint = [](RenderTexture& t) { Checkerboard(t, 16); };
    double previous = 1e9;
    for (float blur : {0.0f, 0.5f, 1.5f, 3.0f}) {
        double v = Variance(*BlurOnce(192, 160, paint, 1, blur));
        EXPECT_LT(v, previous) << "_Blur " << blur;
        previous = v;
    }
    previous = 1e9;
    for (int loop : {1, 2, 3}) {
        double v = Variance(*BlurOnce(192, 160, paint, loop, 0.5f));
        EXPECT_LT(v, previous) << "loop " << loop;
        previous = v;
    }
}

// The fixed-point kernels of exact halving and doubling against the general ones, on noise with
// edges: within a level everywhere, the same bytes 16 or 32 bytes at a time (rows whose ends take
// the narrower loops too).
TEST(BlurKernels, HalvingAndDoublingKeepToTheGeneralKernels) {
    struct Case {
        int sourceWidth, sourceHeight;
        bool down;
        float blur;
    };
    // Exactly halved or doubled sizes take the fast kernels. A width of 202 gives targets of 101
    // and 404 pixels, whose rows are not filled by whole 8-pixel steps, so a rest is left. The
    // 1024 x 520 source doubles to 2048 x 1040 x 4 = 8519680 bytes, over the 4 MiB limit.
    const Case cases[] = {{202, 64, true, 0.5f},
                          {202, 64, false, 0.5f},
                          {202, 64, true, 0.0f},
                          {202, 64, false, 0.0f},
                          {98, 30, true, 1.3f},
                          {98, 30, false, 1.3f},
                          {50, 22, true, 3.7f},
                          {50, 22, false, 3.7f},
                          {2, 2, true, 0.5f},
                          {1, 1, false, 0.5f},
                          {3, 5, false, 0.5f},
                          {36, 6, true, 0.5f},
                          // Targets of 4 MiB and more are written past the caches.
                          {1024, 520, false, 0.5f},
                          {1024, 520, false, 1.3f}};
    // A fixed seed makes the pictures the same in every run. The top byte of the state is used
    // because the low bits of such a generator repeat quickly.
    std::uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(seed >> 24);
    };
    for (const Case& c : cases) {
        RenderTexture source({c.sourceWidth, c.sourceHeight, 0});
        for (std::size_t i = 0; i < source.byteSize(); ++i) {
            // Blocks of noise and solid runs: smooth areas, hard edges and the extremes.
            const std::size_t pixel = i / 4;
            // Seven of every 21 pixels are noise; the rest is 255 or 0 in runs set by pixel / 5.
            // Pixel 3 is noise, pixel 8 gives 8 / 5 = 1 and so 0, pixel 11 gives 2 and so 255.
            // Alpha is filled the same way.
            source.pixels()[i] = (pixel / 7) % 3 == 0 ? next() : ((pixel / 5) % 2 == 0 ? 255 : 0);
        }
        const int tw = c.down ? c.sourceWidth / 2 : c.sourceWidth * 2;
        const int th = c.down ? c.sourceHeight / 2 : c.sourceHeight * 2;
        RenderTexture wide({tw, th, 0}), narrow({tw, th, 0}), general({tw, th, 0});
        auto run = [&](RenderTexture& target) {
            if (c.down) {
                moonport::render::BlurDownsample(source.view(), target, c.blur);
            } else {
                moonport::render::BlurUpsample(source.view(), target, c.blur);
            }
        };
        // The same work is done three ways: with wide vectors, with narrow ones, and with the fast
        // paths off. Both switches are global and are turned back on right after their run, since
        // the next case and later tests depend on them.
        run(wide);
        moonport::render::SetWideVectors(false);
        run(narrow);
        moonport::render::SetWideVectors(true);
        render::SetFastPaths(false);
        run(general);
        render::SetFastPaths(true);
        const std::string what = std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight) +
                                 (c.down ? " down" : " up") + ", _Blur " + std::to_string(c.blur);
        EXPECT_EQ(0, std::memcmp(wide.pixels(), narrow.pixels(), wide.byteSize())) << what;
        int worst = 0;
        std::size_t differ = 0;
        for (std::size_t i = 0; i < wide.byteSize(); ++i) {
            const int d = std::abs(int(wide.pixels()[i]) - int(general.pixels()[i]));
            worst = std::max(worst, d);
            differ += d != 0 ? 1 : 0;
        }
        EXPECT_LE(worst, 1) << what;
        // At most one byte in a hundred may differ here. Targets under 100 bytes, such as the 1 x
        // 1 result of the 2 x 2 source, must then match in full.
        if (c.blur == 0.5f) {
            // The default spread is summed exactly: only the general kernel's float rounding of
            // halves may differ.
            EXPECT_LE(differ * 100, wide.byteSize()) << what << ": " << differ << " bytes differ";
        }
    }
}

TEST_F(DualBlurTest, OnlyTheFilteredRenderersAreDrawnAgainOverTheBlur) {
    auto* cam = MakeCamera("UIRoot", 40, 40);
    // Replaces the no-clear setting of MakeCamera: each frame starts from black, so the two frames
    // run below do not blend on top of each other.
    cam->clearFlags = CameraClearFlags::SolidColor;
    cam->backgroundColor = {0, 0, 0, 1};
    // Half the view height: 40 units fill 40 pixels, and world x lies at pixel x + 20. The three
    // quads at -10, 10 and 0 are therefore read at 10, 30 and 20.
    cam->orthographicSize = 20;
    auto quad = std::make_shared<Mesh>();
    quad->AddQuad({Vector3{-5, -5, 0}, Vector3{-5, 5, 0}, Vector3{5, 5, 0}, Vector3{5, -5, 0}},
                  {Vector2{0, 0}, Vector2{0, 1}, Vector2{1, 1}, Vector2{1, 0}}, {1, 1, 1, 1});
    auto make = [&](const char* name, float x, std::uint32_t renderingLayers, int queue) {
        auto* go = GameObject::Create(name);
        go->transform().SetPosition({x, 0, 0});
        go->AddComponent<MeshFilter>()->SetSharedMesh(quad);
        auto* r = go->AddComponent<MeshRenderer>();
        auto m = Material::Create(Shader::Find("Unlit/Transparent"), name);
        // Half-transparent red tells how often a quad was drawn: once over black gives 0.5, twice
        // gives 0.5 + 0.5 * 0.5 = 0.75.
        m->SetColor({1, 0, 0, 0.5f});
        m->SetRenderQueue(queue);
        r->SetSharedMaterial(m);
        r->renderingLayerMask = renderingLayers;
        return r;
    };
    make("selected", -10, 1u << 31, 3000);
    make("otherLayer", 10, 1u, 3000);
    make("opaqueQueue", 0, 1u << 31, 2000);
    AddFeature([](DualBlur::mysetting& s) {
        s.filterSettings.renderQueueType = moonport::RenderQueueType::Transparent;
    });
    BlurImg::canShot = true;
    Frames(2);
    RenderTexture& image = *cam->targetTexture();
    EXPECT_NEAR(image.GetPixel(10, 20).r, 0.75f, 0.01f);  // drawn twice: blended twice
    EXPECT_NEAR(image.GetPixel(30, 20).r, 0.5f, 0.01f);
    EXPECT_NEAR(image.GetPixel(20, 20).r, 0.5f, 0.01f);
}

TEST_F(DualBlurTest, SettingsRecordIsRead) {
    auto json = nlohmann::json::parse(R"({"passEvent": 550, "downsample": 3, "loop": 4, "blur": 1.25,
        "brightness": 0.6, "passTag": "tag", "passMat": "Assets/Render/DualBlur.mat",
        "filterSettings": {"renderQueueType": 1, "layerMask": 8, "renderingLayerMask": 5}})");
    std::vector<std::string> asked;
    // The lookup notes each path it is asked for. The record names no bright material, so
    // brightMat stays empty and a single path is asked.
    auto s = DualBlur::ParseSetting(json, [&](const std::string& path) {
        asked.push_back(path);
        return passMat_;
    });
    EXPECT_EQ(s.passEvent, RenderPassEvent::BeforeRenderingPostProcessing);
    EXPECT_EQ(s.downsample, 3);
    EXPECT_EQ(s.loop, 4);
    EXPECT_FLOAT_EQ(s.blur, 1.25f);
    EXPECT_EQ(s.passMat, passMat_);
    EXPECT_FALSE(s.brightMat);
    EXPECT_EQ(s.filterSettings.renderQueueType, moonport::RenderQueueType::Transparent);
    EXPECT_EQ(s.filterSettings.layerMask, 8);
    EXPECT_EQ(asked, std::vector<std::string>{"Assets/Render/DualBlur.mat"});
    // The JSON library's own type errors do not derive from std::runtime_error, so the parser has
    // to turn a wrong type into one itself.
    EXPECT_THROW(DualBlur::ParseSetting(nlohmann::json::parse(R"({"loop": "two"})"), {}), std::runtime_error);
}

// The interface screen (a camera canvas of the "UIRoot" camera) is drawn inside that camera's
// frame, before the blur pass: behind a pop-up's backdrop, which shows "_TempTexture", it is seen
// blurred; beside the pop-up it stays sharp.
TEST_F(DualBlurTest, AnInterfaceScreenIsBlurredBehindAPopUpAndSharpElsewhere) {
    app().SetScreenSize(160, 90);
    RegisterUiComponents();
    auto* camObj = GameObject::Create("UIRoot");
    camObj->transform().SetPosition({0, 0, -100});
    auto* cam = camObj->AddComponent<Camera>();
    cam->orthographic = true;
    cam->orthographicSize = 45;  // a world unit per screen pixel
    cam->backgroundColor = {0, 0, 0, 1};
    // The screen: white stripes 4 pixels wide every 8 pixels.
    nlohmann::json stripes = nlohmann::json::array();
    // Stripe i covers pixels 8 * i to 8 * i + 3 over the full height; the twentieth starts at 152,
    // so the pattern spans the whole width of 160.
    for (int i = 0; i < 20; ++i) {
        stripes.push_back({{"name", "stripe" + std::to_string(i)},
                           {"anchorMin", {0, 0}},
                           {"anchorMax", {0, 1}},
                           {"pivot", {0, 0.5}},
                           {"anchoredPosition", {8 * i, 0}},
                           {"sizeDelta", {4, 0}},
                           {"components", {{{"type", "Image"}}}}});
    }
    // The canvas plane is 50 units in front of the camera and the backdrop 10, so the backdrop
    // lies nearer.
    SceneFile::Instantiate(
        {{"name", "Screen"},
         {"components",
          {{{"type", "Canvas"},
            {"fields",
             {{"renderMode", "ScreenSpaceCamera"}, {"worldCamera", "UIRoot"}, {"planeDistance", 50}}}}}},
         {"children", stripes}},
        nullptr, "screen");
    // The pop-up's backdrop over the left half, drawn by the blur pass only.
    auto quad = std::make_shared<Mesh>();
    quad->AddQuad({Vector3{-80, -45, 0}, Vector3{-80, 45, 0}, Vector3{0, 45, 0}, Vector3{0, -45, 0}},
                  {Vector2{0, 0}, Vector2{0, 1}, Vector2{1, 1}, Vector2{1, 0}}, {1, 1, 1, 1});
    auto* backdrop = GameObject::Create("Backdrop", camObj);
    backdrop->transform().SetLocalPosition({0, 0, 10});
    backdrop->AddComponent<MeshFilter>()->SetSharedMesh(quad);
    auto* renderer = backdrop->AddComponent<MeshRenderer>();
    renderer->SetSharedMaterial(
        Material::Create(Shader::Find(moonport::render::kBlurBackgroundShader), "Backdrop"));
    renderer->renderingLayerMask = 1u << 31;
    AddFeature([](DualBlur::mysetting& s) {
        s.filterSettings.renderQueueType = moonport::RenderQueueType::Transparent;
        s.loop = 2;
        s.blur = 1;
    });
    // In a row of pixels: how many are neither black nor white, and the contrast.
    auto row = [](int x0, int x1) {
        const RenderTexture& screen = ScreenImage();
        int mixed = 0;
        float lo = 1, hi = 0;
        for (int x = x0; x < x1; ++x) {
            const float v = screen.GetPixel(x, 45).r;
            mixed += v > 0.05f && v < 0.95f;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        return std::pair{mixed, hi - lo};
    };
    Frames(2);
    EXPECT_EQ(row(8, 72).first, 0) << "no pop-up yet: sharp everywhere";
    BlurImg::canShot = true;
    Frames(2);
    // Pixels 8 to 71 are eight whole stripe periods, kept 8 pixels away from the screen's edge and
    // from the backdrop's edge at 80. More than 56 of these 64 pixels must be mixed. The range 88
    // to 151 mirrors it on the sharp side.
    const auto [blurredMixed, blurredContrast] = row(8, 72);
    EXPECT_GT(blurredMixed, 56) << "behind the pop-up the stripes are blurred";
    EXPECT_LT(blurredContrast, 0.5f);
    const auto [sharpMixed, sharpContrast] = row(88, 152);
    EXPECT_EQ(sharpMixed, 0) << "beside it they stay sharp";
    EXPECT_EQ(sharpContrast, 1.0f);
}
