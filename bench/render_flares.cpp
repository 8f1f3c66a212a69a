// Flare batching: 100 visible sources of 10 flares each rebuilt into the one mesh, against
// memcpy of the arrays the mesh ends up with (target: at most 4x), and the heap allocations of a
// warm rebuild (target: 0).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Compare.h"
#include "CountAllocations.h"
#include "engine/core/Application.h"
#include "engine/core/GameObject.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/Renderers.h"
#include "engine/loop/FrameLoop.h"
#include "render/Flares.h"

namespace {

// Builds a batch with 100 sources that share one atlas, then times its Rebuild against copying the
// four arrays of the resulting mesh. TheScene does the setup once: it creates the objects, runs a
// frame, sets the visible state by hand and rebuilds, and only then measures the mesh. CopyArrays
// depends on that measured size, and BM_FlareBatch hands both pieces of work to bench::Compare.
constexpr int kSources = 100;
constexpr int kFlares = 10;

struct Scene {
    moonport::FlareBatch* batch = nullptr;
    std::vector<std::uint8_t> copy;
    std::size_t bytes = 0;
};

Scene& TheScene() {
    static Scene scene = [] {
        Scene s;
        auto* camGo = engine::GameObject::Create("FlareCamera");
        auto* camera = camGo->AddComponent<engine::Camera>();
        camera->orthographic = true;
        camera->SetTargetTexture(
            std::make_shared<engine::RenderTexture>(engine::RenderTextureDescriptor{64, 64}));
        camera->SetEnabled(false);  // only the batching is measured, not drawing
        auto atlas = std::make_shared<moonport::FlareAtlas>("atlas");
        atlas->Atlas = std::make_shared<engine::Texture2D>("t", 64, 64, engine::Bytes(64 * 64 * 4, 255));
        // The last two values place the quarters of the atlas: i = 0 to 3 gives (0, 0), (0.5, 0),
        // (0, 0.5) and (0.5, 0.5). The integer division i / 2 picks the row.
        for (int i = 0; i < 4; ++i) {
            atlas->AddSubTexture({0.5f, 0.5f, 0.5f * (i % 2), 0.5f * (i / 2)});
        }
        s.batch = engine::GameObject::Create("Batch")->AddComponent<moonport::FlareBatch>();
        s.batch->flareCamera_ = engine::Handle<engine::Camera>(camera);
        std::vector<moonport::FlareSource*> sources;
        for (int i = 0; i < kSources; ++i) {
            auto* src = engine::GameObject::Create("Light")->AddComponent<moonport::FlareSource>();
            for (int k = 0; k < kFlares; ++k) {
                moonport::Flare f;
                f.Atlas = atlas;
                // Stays within the four sub-textures added above: flares 0 to 9 use 0, 1, 2, 3, 0,
                // 1, 2, 3, 0, 1.
                f.Index = k % 4;
                f.Distance = static_cast<float>(k);
                f.ScaleRange = {1, 2};
                f.Rotation = 10.0f * k;
                f.RotateWith = k % 2 == 0;
                src->Flares.push_back(f);
            }
            s.batch->sourceList_.emplace_back(src);
            sources.push_back(src);
        }
        engine::FrameLoop::RunFrame();  // Start of the batch and the sources
        // Set after the frame that runs Start, so nothing done there can overwrite these values.
        // The positions stay between 0 and 1 in x and y: the last source, i = 99, is at about
        // (0.892, 0.696).
        for (int i = 0; i < kSources; ++i) {
            sources[i]->IsVisible = true;
            sources[i]->alphaBase_ = 1;
            sources[i]->viewportPosition_ = {0.1f + 0.008f * i, 0.3f + 0.004f * i, 5};
        }
        s.batch->Rebuild();
        const engine::Mesh& m = *s.batch->mesh_;
        // The sum has to cover the same four arrays that CopyArrays copies, since the buffer is
        // sized from it.
        s.bytes = m.positions.size() * sizeof(engine::Vector3) + m.uv[0].size() * sizeof(engine::Vector2) +
                  m.colors.size() * sizeof(engine::Color) + m.indices.size() * sizeof(std::uint32_t);
        s.copy.resize(s.bytes);
        return s;
    }();
    return scene;
}

void CopyArrays() {
    Scene& s = TheScene();
    const engine::Mesh& m = *s.batch->mesh_;
    std::uint8_t* out = s.copy.data();
    // Appends one array at the write position and moves it on. It does not check the space left,
    // so the mesh must not outgrow the size measured in TheScene; the scene's sources and flares
    // stay unchanged after setup.
    auto put = [&out](const void* p, std::size_t n) {
        std::memcpy(out, p, n);
        out += n;
    };
    put(m.positions.data(), m.positions.size() * sizeof(engine::Vector3));
    put(m.uv[0].data(), m.uv[0].size() * sizeof(engine::Vector2));
    put(m.colors.data(), m.colors.size() * sizeof(engine::Color));
    put(m.indices.data(), m.indices.size() * sizeof(std::uint32_t));
    benchmark::DoNotOptimize(s.copy.data());
}

void BM_FlareBatch(benchmark::State& state) {
    Scene& s = TheScene();
    state.counters["vertices"] = static_cast<double>(s.batch->mesh_->positions.size());
    state.counters["bytes"] = static_cast<double>(s.bytes);
    // One rebuild before the counter is read, so that one-off growth of buffers is not counted as
    // steady state.
    s.batch->Rebuild();
    const long long before = bench::heapAllocations.load();
    for (int i = 0; i < 10; ++i) {
        s.batch->Rebuild();
    }
    state.counters["allocations_per_rebuild"] = (bench::heapAllocations.load() - before) / 10.0;
    bench::Compare(
        state, "flare_batch/memcpy", 20, [&](int) { s.batch->Rebuild(); }, [](int) { CopyArrays(); });
}

BENCHMARK(BM_FlareBatch)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv)) {
        return 1;
    }
    bench::PrintRatios({{"flare_batch/memcpy", 4.0}});
    return 0;
}
