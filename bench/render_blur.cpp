// The dual blur's default chain (1920 x 1080 RGBA8 camera image, downsample 2, loop 2) against
// memcpy of one frame (target: at most 6x), the steady state's heap allocations per frame
// (target: 0), and the time of each level of the chain against the same memcpy.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Compare.h"
#include "CountAllocations.h"
#include "engine/content/Asset.h"
#include "engine/core/Application.h"
#include "engine/core/GameObject.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/Parallel.h"
#include "engine/gfx/RenderPipeline.h"
#include "engine/loop/FrameLoop.h"
#include "render/BlurShader.h"
#include "render/DualBlur.h"

namespace {

// Builds one camera with a full-size image and the blur feature, then times whole frames and
// single blur passes against a copy of that image. TheScene holds the state shared by the
// benchmarks and is built on first use. BM_DefaultChain goes through the render pipeline, while
// BM_Level calls the two blur functions directly on textures of its own. Both hand their work and
// CopyFrame to bench::Compare, and main prints the ratios once the benchmarks have run.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Scene {
    engine::Camera* camera = nullptr;
    std::shared_ptr<moonport::DualBlur> feature;
    std::vector<std::uint8_t> copy;
};

// The function-local static is built on the first call. Both benchmarks call this before they
// start to measure, so the setup stays out of their times.
Scene& TheScene() {
    static Scene scene = [] {
        Scene s;
        moonport::render::RegisterBlurShaders();
        auto* go = engine::GameObject::Create("UIRoot");
        s.camera = go->AddComponent<engine::Camera>();
        s.camera->clearFlags = engine::CameraClearFlags::Nothing;
        auto image =
            std::make_shared<engine::RenderTexture>(engine::RenderTextureDescriptor{kWidth, kHeight, 0});
        for (std::size_t i = 0; i < image->byteSize(); ++i) {
            // Multiplies the index and keeps bits 24 to 31 of the product, so neighbouring bytes
            // differ and the image is not flat. Byte 0 is 0, byte 1 is 158 and byte 2 is 60.
            image->pixels()[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
        }
        s.camera->SetTargetTexture(image);
        s.feature = std::make_shared<moonport::DualBlur>();
        s.feature->setting.passMat =
            engine::Material::Create(engine::Shader::Find(moonport::render::kBlurShader), "DualBlur");
        engine::RenderPipeline::AddFeature(s.feature);
        moonport::BlurImg::canShot = true;
        // Same size as the image, 1920 x 1080 x 4 = 8294400 bytes, because CopyFrame takes its
        // length from this buffer.
        s.copy.resize(image->byteSize());
        engine::FrameLoop::RunFrame();  // the camera's Awake, then one warm frame
        return s;
    }();
    return scene;
}

void OneFrame() {
    engine::RenderPipeline::RenderFrame();
    engine::TemporaryTextures::EndFrame();
}

void CopyFrame() {
    Scene& s = TheScene();
    std::memcpy(s.copy.data(), s.camera->targetTexture()->pixels(), s.copy.size());
    // Nothing reads the copy, so without this the compiler could drop the memcpy.
    benchmark::DoNotOptimize(s.copy.data());
}

void BM_DefaultChain(benchmark::State& state) {
    TheScene();
    for (int i = 0; i < 3; ++i) {
        OneFrame();
    }
    long long before = bench::heapAllocations.load();
    for (int i = 0; i < 10; ++i) {
        OneFrame();
    }
    // Dividing by 10.0 keeps fractions: 3 allocations in 10 frames show as 0.3, not 0.
    state.counters["allocations_per_frame"] = (bench::heapAllocations.load() - before) / 10.0;
    bench::Compare(
        state, "blur_chain/memcpy", 4, [](int) { OneFrame(); }, [](int) { CopyFrame(); });
}

// One level of the chain on its own, with the sizes the default chain uses.
void BM_Level(benchmark::State& state) {
    Scene& s = TheScene();
    const int level = static_cast<int>(state.range(0));
    // The textures are static, so the runs for the four levels share them: level 1 reads what
    // level 0 wrote, and so on up the chain. The range 0 to 3 runs in that order.
    static engine::RenderTexture down0({kWidth / 2, kHeight / 2, 0});
    static engine::RenderTexture down1({kWidth / 4, kHeight / 4, 0});
    static engine::RenderTexture up0({kWidth / 2, kHeight / 2, 0});
    static engine::RenderTexture result({kWidth, kHeight, 0, engine::FilterMode::Point});
    // Indexed by level, so it needs one entry for each value that DenseRange(0, 3) passes, both
    // ends included.
    const char* names[] = {"down 1920x1080->960x540", "down 960x540->480x270", "up 480x270->960x540",
                           "up 960x540->1920x1080"};
    state.SetLabel(names[level]);
    auto run = [&](int) {
        switch (level) {
            case 0:
                moonport::render::BlurDownsample(s.camera->targetTexture()->view(), down0, 0.5f);
                break;
            case 1:
                moonport::render::BlurDownsample(down0.view(), down1, 0.5f);
                break;
            case 2:
                moonport::render::BlurUpsample(down1.view(), up0, 0.5f);
                break;
            default:
                moonport::render::BlurUpsample(up0.view(), result, 0.5f);
                break;
        }
    };
    bench::Compare(state, std::string("level ") + std::to_string(level) + " " + names[level] + "/memcpy", 4,
                   run, [](int) { CopyFrame(); });
}

BENCHMARK(BM_DefaultChain)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Level)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv)) {
        return 1;
    }
    std::printf("worker threads: %d\n", engine::render::ParallelThreadCount());
    // Only the whole chain gets a limit here; the ratios of the levels have none.
    bench::PrintRatios({{"blur_chain/memcpy", 6.0}});
    return 0;
}
