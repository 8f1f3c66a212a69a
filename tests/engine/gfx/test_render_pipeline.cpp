// The render pipeline: filtered and sorted renderer draws, command buffers, passes at their
// events with configure and clean-up, the per-frame pool check, curves and ray casts.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "engine/content/Asset.h"
#include "engine/core/GameObject.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/Curve.h"
#include "engine/gfx/Physics.h"
#include "engine/gfx/RenderPipeline.h"
#include "engine/gfx/Renderers.h"
#include "engine/gfx/Shading.h"
#include "support/EngineFixture.h"

using namespace engine;
using moonport::test::EngineTest;
using moonport::test::LogCapture;

namespace {

// A unit quad in the xy plane facing the camera.
std::shared_ptr<Mesh> UnitQuad() {
    // The side is 1 and the centre is the origin, so an object's position is the centre of its
    // quad. Each call builds a mesh of its own.
    auto m = std::make_shared<Mesh>();
    m->AddQuad(
        {Vector3{-0.5f, -0.5f, 0}, Vector3{-0.5f, 0.5f, 0}, Vector3{0.5f, 0.5f, 0}, Vector3{0.5f, -0.5f, 0}},
        {Vector2{0, 0}, Vector2{0, 1}, Vector2{1, 1}, Vector2{1, 0}}, {1, 1, 1, 1});
    return m;
}

// Sets up a camera at z = -10 that looks along +z, so a smaller z is nearer. Tests add quads, run
// a frame and read the pixels back from `target_`.
class PipelineTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        auto* go = GameObject::Create("Cam");
        go->transform().SetPosition({0, 0, -10});
        camera_ = go->AddComponent<Camera>();
        camera_->orthographic = true;
        camera_->orthographicSize = 2;  // 4 world units over 32 pixels
        camera_->backgroundColor = {0, 0, 0, 1};
        target_ = std::make_shared<RenderTexture>(RenderTextureDescriptor{32, 32, 24, FilterMode::Point});
        camera_->SetTargetTexture(target_);
    }

    // `queue` picks the shader as well as the place in the frame: 2501 and above gets the
    // transparent one, anything lower, the default -1 included, gets the opaque one. The filter
    // test below counts -1 as part of the opaque range.
    MeshRenderer* AddQuad(const char* name, Vector3 position, Color color, int queue = -1, int layer = 0,
                          std::uint32_t renderingLayers = 1) {
        auto* go = GameObject::Create(name);
        go->transform().SetPosition(position);
        go->SetLayer(layer);
        go->AddComponent<MeshFilter>()->SetSharedMesh(UnitQuad());
        auto* r = go->AddComponent<MeshRenderer>();
        auto material =
            Material::Create(Shader::Find(queue >= 2501 ? "Unlit/Transparent" : "Unlit/Texture"), name);
        material->SetColor(color);
        material->SetRenderQueue(queue);
        r->SetSharedMaterial(material);
        r->renderingLayerMask = renderingLayers;
        // The fixture shares ownership, so the materials live at least as long as the test.
        materials_.push_back(material);
        return r;
    }

    // At 8 pixels per unit the centre of pixel 16 lies 0.0625 units off the axis, well inside a
    // unit quad placed at x = y = 0.
    Color Centre() const { return target_->GetPixel(16, 16); }

    Camera* camera_ = nullptr;
    std::shared_ptr<RenderTexture> target_;
    std::vector<std::shared_ptr<Material>> materials_;
};

// Writes its life cycle to a log and takes one temporary texture through it: Configure requests
// it, Execute fills it from the camera's image and publishes it as a global, FrameCleanup releases
// it. `log` is not owned and must outlive the pass.
struct RecordingPass : ScriptableRenderPass {
    std::vector<std::string>* log;
    std::string label;
    int temp = ShaderProperty::ToID("_RecordingTemp");
    RecordingPass(std::vector<std::string>* l, std::string name, RenderPassEvent e)
        : log(l), label(std::move(name)) {
        renderPassEvent = e;
    }
    void Configure(CommandBuffer& cmd, const RenderTextureDescriptor& d) override {
        log->push_back(label + ":configure " + std::to_string(d.width));
        cmd.GetTemporaryRT(temp, d.width / 2, d.height / 2, 0, FilterMode::Bilinear);
    }
    void Execute(ScriptableRenderContext& context, RenderingData& data) override {
        log->push_back(label + ":execute " + data.cameraData.camera->name());
        CommandBuffer* cmd = CommandBufferPool::Get("recording");
        cmd->Blit(RenderTargetIdentifier::CameraTarget(), RenderTargetIdentifier::Property(temp));
        cmd->SetGlobalTexture(ShaderProperty::ToID("_RecordingResult"),
                              RenderTargetIdentifier::Property(temp));
        context.ExecuteCommandBuffer(*cmd);
        // The pooled buffer goes back once its commands have been executed; the test expects none
        // outstanding after the frame.
        CommandBufferPool::Release(cmd);
    }
    void FrameCleanup(CommandBuffer* cmd) override {
        log->push_back(label + ":cleanup");
        // Ends the claim made in Configure. The global set in Execute still holds the texture, so
        // its pixels can be read after the frame.
        cmd->ReleaseTemporaryRT(temp);
    }
};

// `log` is declared before the passes that take its address. Members are destroyed in reverse
// order, so it outlives them.
struct RecordingFeature : ScriptableRendererFeature {
    std::vector<std::string> log;
    RecordingPass early{&log, "early", RenderPassEvent::BeforeRenderingOpaques};
    RecordingPass late{&log, "late", RenderPassEvent::AfterRenderingTransparents};
    void Create() override { log.push_back("create"); }
    void AddRenderPasses(ScriptableRenderer& renderer, RenderingData&) override {
        // The pass with the later event is queued first, so that execution by event can be told
        // apart from execution in queue order.
        renderer.EnqueuePass(&late);
        renderer.EnqueuePass(&early);
    }
};

}  // namespace

TEST_F(PipelineTest, OpaqueDrawsFrontToBackWithDepthAndTransparentBlendsOver) {
    AddQuad("far", {0, 0, 5}, {0, 0, 1, 1});
    AddQuad("near", {0, 0, 0}, {0, 1, 0, 1});
    Frame();
    EXPECT_EQ(Centre(), (Color{0, 1, 0, 1}));
    EXPECT_EQ(target_->GetPixel(0, 0), (Color{0, 0, 0, 1}));
    // One world unit is 8 pixels: the quad covers 12..19.
    EXPECT_EQ(target_->GetPixel(12, 12), (Color{0, 1, 0, 1}));
    EXPECT_EQ(target_->GetPixel(11, 12), (Color{0, 0, 0, 1}));
    // Queue 3000 selects the transparent shader. Half of red over the green quad leaves 0.5 in
    // both channels.
    AddQuad("glass", {0, 0, -1}, {1, 0, 0, 0.5f}, 3000);
    Frame();
    EXPECT_NEAR(Centre().r, 0.5f, 0.01f);
    EXPECT_NEAR(Centre().g, 0.5f, 0.01f);
}

TEST_F(PipelineTest, DrawRenderersFiltersByQueueLayerAndRenderingLayer) {
    camera_->clearFlags = CameraClearFlags::Nothing;
    auto* plain = AddQuad("plain", {0, 0, 0}, {1, 0, 0, 1});
    auto* layered = AddQuad("layer5", {0, 0, 0}, {0, 1, 0, 1}, -1, 5);
    auto* bit31 = AddQuad("bit31", {0, 0, 0}, {0, 0, 1, 1}, -1, 0, 1u << 31);
    auto* glass = AddQuad("glass", {0, 0, 0}, {1, 1, 1, 1}, 3000);
    Frame();  // renderers join the frame after their Awake
    // `drawn` lists the expected renderers. Its size is checked against the count from
    // DrawRenderers and its members against Accepts, since a count alone would miss one renderer
    // drawn in place of another.
    struct Case {
        RenderQueueRange range;
        int layers;
        std::uint32_t renderingLayers;
        std::vector<Renderer*> drawn;
    };
    // The last row needs three filters at once: the queue range drops glass, the layer mask drops
    // layer5 and the rendering layers drop bit31, which leaves plain.
    std::vector<Case> cases = {
        {RenderQueueRange::opaque(), -1, 0xffffffffu, {plain, layered, bit31}},
        {RenderQueueRange::transparent(), -1, 0xffffffffu, {glass}},
        {RenderQueueRange::all(), 1 << 5, 0xffffffffu, {layered}},
        {RenderQueueRange::all(), -1, 1u << 31, {bit31}},
        {RenderQueueRange::opaque(), ~(1 << 5), 1, {plain}},
    };
    for (auto& c : cases) {
        FilteringSettings f;
        f.renderQueueRange = c.range;
        f.layerMask = c.layers;
        f.renderingLayerMask = c.renderingLayers;
        ScriptableRenderContext context(camera_);
        EXPECT_EQ(context.DrawRenderers(DefaultDrawingSettings(SortingCriteria::CommonOpaque), f),
                  static_cast<int>(c.drawn.size()));
        for (Renderer* r : {static_cast<Renderer*>(plain), static_cast<Renderer*>(layered),
                            static_cast<Renderer*>(bit31), static_cast<Renderer*>(glass)}) {
            bool expected = std::find(c.drawn.begin(), c.drawn.end(), r) != c.drawn.end();
            EXPECT_EQ(f.Accepts(*r, ShaderPasses::RenderQueueOf(*r->sharedMaterial())), expected)
                << r->name();
        }
    }
    // A pass tag outside the list is not drawn.
    ScriptableRenderContext context(camera_);
    EXPECT_EQ(context.DrawRenderers({{"DualBlur"}, SortingCriteria::CommonOpaque}, FilteringSettings{}), 0);
}

TEST_F(PipelineTest, PassesRunAtTheirEventsAndTemporariesEndWithTheFrame) {
    AddQuad("quad", {0, 0, 0}, {1, 1, 0, 1});
    auto feature = std::make_shared<RecordingFeature>();
    feature->name = "recording";
    RenderPipeline::AddFeature(feature);
    int order = 0, opaqueSeen = -1;
    // The callback writes to the same log as the passes, which fixes its place among them. It
    // captures locals by reference, so they must stay alive for the frames run below.
    RenderPipeline::AddCameraCallback(RenderPassEvent::AfterRenderingOpaques,
                                      [&](Camera&, ScriptableRenderContext&) {
                                          opaqueSeen = order++;
                                          feature->log.push_back("callback");
                                      });
    LogCapture log;
    Frame();
    // Configure and clean-up follow the queueing order, late before early. Execution follows the
    // events, with the callback between the two passes.
    std::vector<std::string> expected = {
        "create",   "late:configure 32", "early:configure 32", "early:execute Cam",
        "callback", "late:execute Cam",  "late:cleanup",       "early:cleanup"};
    EXPECT_EQ(feature->log, expected);
    EXPECT_EQ(opaqueSeen, 0);
    EXPECT_EQ(TemporaryTextures::stats().active, 0);
    EXPECT_EQ(CommandBufferPool::outstanding(), 0);
    EXPECT_EQ(log.Count("", LogLevel::Warning), 0);
    // The late pass copied the finished image (with the quad) into its half-size texture.
    auto result = GlobalTextures::GetRenderTexture(ShaderProperty::ToID("_RecordingResult"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->width(), 16);
    // At half size the quad's pixels 12 to 19 become 6 to 9, so (8, 8) is inside it.
    EXPECT_EQ(result->GetPixel(8, 8), (Color{1, 1, 0, 1}));
    // Held any longer, this reference would keep the texture from being reused, and the pool would
    // have to make one more than the count below allows.
    result.reset();
    // Steady state: the pool reuses what it made (two textures, as the global keeps one).
    auto created = TemporaryTextures::stats().created;
    Frames(4);
    // The second frame finds the first texture still held by the global and makes another; after
    // that the two take turns.
    EXPECT_EQ(TemporaryTextures::stats().created, created + 1);
}

TEST_F(PipelineTest, AFailingPassIsLoggedAndTheFrameGoesOn) {
    struct Broken : ScriptableRenderPass {
        void Execute(ScriptableRenderContext& context, RenderingData&) override {
            CommandBuffer cmd("broken");
            // Nothing in this test sets "_Nowhere", so the source cannot be resolved. The error is
            // expected in the log once per frame, not as an exception out of the frame.
            cmd.Blit(RenderTargetIdentifier::Property(ShaderProperty::ToID("_Nowhere")),
                     RenderTargetIdentifier::CameraTarget());
            context.ExecuteCommandBuffer(cmd);
        }
    };
    struct Feature : ScriptableRendererFeature {
        // Held by value: AddRenderPasses hands out its address, so the pass has to live as long as
        // the feature does.
        Broken pass;
        void Create() override {}
        void AddRenderPasses(ScriptableRenderer& r, RenderingData&) override { r.EnqueuePass(&pass); }
    };
    RenderPipeline::AddFeature(std::make_shared<Feature>());
    AddQuad("quad", {0, 0, 0}, {0, 1, 0, 1});
    LogCapture log;
    Frames(2);
    EXPECT_EQ(log.Count("'_Nowhere' names no texture", LogLevel::Error), 2);
    EXPECT_EQ(Centre(), (Color{0, 1, 0, 1}));
}

TEST(RenderCurves, HermiteKeysAndClampedEnds) {
    auto line = AnimationCurve::Linear(0, 0, 1, 2);
    // The slope is 2, so 0.25 gives 0.5. Times outside the keys take the value of the nearer end.
    EXPECT_FLOAT_EQ(line.Evaluate(0.25f), 0.5f);
    EXPECT_FLOAT_EQ(line.Evaluate(-1), 0);
    EXPECT_FLOAT_EQ(line.Evaluate(3), 2);
    auto ease = AnimationCurve::EaseInOut(0, 0, 1, 1);
    EXPECT_FLOAT_EQ(ease.Evaluate(0.5f), 0.5f);
    // With flat tangents at both ends the curve is 3t^2 - 2t^3, which is 0.028 at t = 0.1, well
    // under the straight line.
    EXPECT_LT(ease.Evaluate(0.1f), 0.1f);
    EXPECT_EQ(AnimationCurve().Evaluate(0.5f), 0.0f);
}

// Four curves side by side give Evaluate's bytes: inside, at and past the ends, NaN, a segment
// of zero length, and a set with one curve of another key count (each evaluated alone).
TEST(RenderCurves, FourAtOnceAreEvaluatedToTheBit) {
    const AnimationCurve line = AnimationCurve::Linear(0, 0, 1, 2),
                         flat = AnimationCurve::Constant(0, 1, 0.3f),
                         ease = AnimationCurve::EaseInOut(-2, 1, 3, -4), point({{1, 5, 0, 0}, {1, 7, 0, 0}}),
                         three({{0, 0, 1, 1}, {0.5f, 2, 0, 0}, {1, 1, -1, -1}});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const AnimationCurve* curves[4];
        float times[4];
    };
    const Case cases[] = {{{&line, &flat, &ease, &point}, {0.3f, 0.7f, 0.1f, 1}},
                          {{&line, &line, &line, &line}, {-1, 0, 1, 5}},
                          {{&ease, &flat, &point, &line}, {nan, 1e-7f, 0.999f, 0.5f}},
                          {{&line, &three, &ease, &flat}, {0.25f, 0.75f, 2.9f, 0.5f}}};
    for (const Case& c : cases) {
        float out[4];
        AnimationCurve::Evaluate4(c.curves, c.times, out);
        for (int k = 0; k < 4; ++k) {
            const float expected = c.curves[k]->Evaluate(c.times[k]);
            // Comparing floats with EXPECT_EQ would reject NaN against NaN and accept -0 for 0;
            // comparing bytes does neither.
            EXPECT_EQ(0, std::memcmp(&out[k], &expected, sizeof expected)) << out[k] << " vs " << expected;
        }
    }
}

class RaycastTest : public EngineTest {};

TEST_F(RaycastTest, NearestHitByLayerWithinDistanceSkippingIgnored) {
    auto* a = GameObject::Create("A");
    a->transform().SetPosition({0, 0, 5});
    auto* boxA = a->AddComponent<BoxCollider>();
    auto* b = GameObject::Create("B");
    b->transform().SetPosition({0, 0, 10});
    b->SetLayer(3);
    b->AddComponent<SphereCollider>()->radius = 1;
    RaycastHit hit;
    // The direction has length 2, yet the distance comes out in world units: the front face is at
    // 5 - 0.5 = 4.5.
    ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 2}, &hit));
    EXPECT_EQ(hit.collider, boxA);
    EXPECT_NEAR(hit.distance, 4.5f, 1e-5f);
    // The mask admits layer 3 alone, so the ray passes through A and meets the sphere at 10 - 1 =
    // 9.
    ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, &hit, 100, 1 << 3));
    EXPECT_NEAR(hit.distance, 9.0f, 1e-5f);
    ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, &hit, 100, -1, a));
    EXPECT_EQ(hit.collider->name(), "B");
    EXPECT_FALSE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, &hit, 4.0f));
    EXPECT_FALSE(Physics::Raycast({0, 0, 0}, {0, 1, 0}, &hit));
    // A direction of zero length counts as a miss, not an error.
    EXPECT_FALSE(Physics::Raycast({0, 0, 0}, {0, 0, 0}, &hit));
    a->transform().SetRotation(Quaternion::Euler(0, 45, 0));
    ASSERT_TRUE(Physics::Raycast({0, 0, 0}, {0, 0, 1}, &hit));
    // Turned by 45 degrees, the box points a vertical edge at the ray. Half the diagonal of a unit
    // square is sqrt(0.5) = 0.707, so the hit is at 4.293.
    EXPECT_NEAR(hit.distance, 5 - std::sqrt(0.5f), 1e-4f);
}

TEST_F(PipelineTest, PerspectiveDrawsKeepTheirColours) {
    camera_->orthographic = false;
    AddQuad("facing", {0, 0, 0}, {0, 1, 0, 1});  // parallel to the image: equal depth at its corners
    Frame();
    EXPECT_EQ(Centre(), (Color{0, 1, 0, 1}));
    auto* tilted = AddQuad("tilted", {0, 0, -2}, {0, 0, 1, 1});
    // The turn puts the quad's sides at about 7.6 and 8.4 units from the camera, so the
    // perspective divide differs between its corners. One colour at all corners must still come
    // out exact.
    tilted->transform().SetRotation(Quaternion::Euler(0, 50, 0));
    Frame();
    EXPECT_EQ(Centre(), (Color{0, 0, 1, 1}));
}
