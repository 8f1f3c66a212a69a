// The interface rasteriser against pixman on the same 1280 x 720 target and the same quads (a
// 10 x 10 grid of cells), each row of work in the same run (target: at most 2x pixman):
// - 100 bilinear scaled textured quads and 100 solid quads of alpha 0.5 over them;
// - the 100 textured quads alone (a 64 x 64 picture scaled to 112 x 60, bilinear);
// - 100 textured quads drawn texel for pixel (a 96 x 48 picture, point-sampled);
// - the 100 solid quads alone.
// Before timing, each row is drawn once by both on the same background and the largest
// difference of a channel is reported (target: at most one level).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Compare.h"
#include "PixmanReference.h"
#include "engine/content/Asset.h"
#include "engine/gfx/Mesh.h"
#include "engine/gfx/Rasterizer.h"
#include "engine/gfx/RenderTexture.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;
// A 10 x 10 grid of cells, each 128 x 72 pixels, fills the target exactly; the layers place one
// quad in each cell.
constexpr int kCellW = kWidth / 10, kCellH = kHeight / 10;

struct Quad {
    int x, y, w, h;  // pixels from the bottom-left corner
    engine::Color color;
};

// A picture like an interface one: a rounded panel with soft, partly transparent edges over
// colour gradients and some detail.
std::vector<std::uint8_t> Picture(int w, int h, unsigned seed) {
    // The colours are straight, not multiplied by alpha, so the pixman side has to premultiply
    // them before use.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    const float r = std::min(w, h) * 0.25f;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The pixel centre is clamped to the panel's inner rectangle, so d is 0 inside it and
            // grows only in the border of width r. With a 64 x 64 picture r is 16: pixel (0, 32)
            // clamps to x = 16, d is 15.5, and r - d gives a coverage of 0.5, while corner pixel
            // (0, 0) has d near 21.9 and is fully transparent.
            const float cx = std::clamp(x + 0.5f, r, w - r), cy = std::clamp(y + 0.5f, r, h - r);
            const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
            // The second factor cycles through 0.6, 0.7, 0.8, 0.9 and 1.0, so even the panel's
            // interior needs blending.
            const float alpha =
                std::clamp(r - d, 0.0f, 1.0f) * (0.6f + 0.4f * ((x * 7 + y * 3 + seed) % 5) / 4.0f);
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            // The max keeps the divisor above zero for a picture one pixel wide.
            p[0] = static_cast<std::uint8_t>(255 * x / std::max(1, w - 1));
            p[1] = static_cast<std::uint8_t>(255 * y / std::max(1, h - 1));
            p[2] = static_cast<std::uint8_t>(((x / 4 + y / 4 + seed) % 2) * 160 + 40);
            p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
        }
    }
    return px;
}

engine::Mesh QuadMesh(const Quad& q) {
    engine::Mesh m;
    const float x0 = static_cast<float>(q.x), y0 = static_cast<float>(q.y);
    const float x1 = static_cast<float>(q.x + q.w), y1 = static_cast<float>(q.y + q.h);
    // Corners and texture coordinates run in the same order, bottom-left, top-left, top-right,
    // bottom-right, so texel row 0 lands at the quad's lowest y.
    m.AddQuad({engine::Vector3{x0, y0, 0}, {x0, y1, 0}, {x1, y1, 0}, {x1, y0, 0}},
              {engine::Vector2{0, 0}, {0, 1}, {1, 1}, {1, 0}}, q.color);
    return m;
}

struct Layer {
    std::vector<Quad> quads;
    // One mesh per quad in the same order, filled by TheScene so that building them stays out of
    // the timing.
    std::vector<engine::Mesh> meshes;
    std::shared_ptr<engine::Texture2D> texture;  // none: solid colour
    engine::FilterMode filter = engine::FilterMode::Bilinear;
    std::unique_ptr<bench::PixmanSource> source;
    // For a solid layer, solids[i] is the fill of quads[i]. The layer owns one reference to each
    // image.
    std::vector<pixman_image_t*> solids;
    Layer() = default;
    // Declaring the destructor suppresses the implicit move, which is needed to put layers in a
    // vector. Declaring the move also rules out copies, which would release the same images twice;
    // a moved-from layer has an empty vector and releases nothing.
    Layer(Layer&&) = default;
    ~Layer() {
        for (pixman_image_t* s : solids) {
            pixman_image_unref(s);
        }
    }
};

Layer TexturedLayer(int texW, int texH, int quadW, int quadH, engine::FilterMode filter) {
    Layer layer;
    auto texels = Picture(texW, texH, 3);
    // This must come before the next line, which moves the texels away.
    layer.source = std::make_unique<bench::PixmanSource>(bench::Premultiply(texels), texW, texH);
    layer.texture = std::make_shared<engine::Texture2D>("picture", texW, texH, std::move(texels));
    layer.filter = filter;
    for (int i = 0; i < 100; ++i) {
        const int cx = (i % 10) * kCellW, cy = (i / 10) * kCellH;
        // Centres the quad in its cell: a 112 x 60 quad gets margins of 8 and 6, so i = 23 (column
        // 3, row 2) lands at (392, 150).
        layer.quads.push_back(
            {cx + (kCellW - quadW) / 2, cy + (kCellH - quadH) / 2, quadW, quadH, {1, 1, 1, 1}});
    }
    return layer;
}

Layer SolidLayer() {
    Layer layer;
    for (int i = 0; i < 100; ++i) {
        const int cx = (i % 10) * kCellW, cy = (i / 10) * kCellH;
        const engine::Color c{0.9f - 0.006f * i, 0.2f + 0.005f * i, 0.55f, 0.5f};
        // At this offset the 80 x 40 quad lies wholly inside the 112 x 60 textured quad of the
        // same cell, so in the combined row every solid pixel blends over a textured one.
        layer.quads.push_back({cx + 40, cy + 8, 80, 40, c});
        layer.solids.push_back(bench::PixmanSolid(c.r, c.g, c.b, c.a));
    }
    return layer;
}

struct Scene {
    std::vector<Layer> layers;
    engine::RenderTexture ours{{kWidth, kHeight, 0}};
    std::vector<std::uint8_t> reference = std::vector<std::uint8_t>(kWidth * kHeight * 4);
    // Takes a pointer into reference, so reference must be declared first and never resized.
    bench::PixmanTarget target{reference.data(), kWidth, kHeight};

    void Ours(const Layer& layer) {
        engine::render::DrawParams p;
        if (layer.texture) {
            p.mainTexture = engine::ViewOf(*layer.texture, layer.filter);
        }
        for (const engine::Mesh& m : layer.meshes) {
            engine::render::DrawMesh(ours, m, p);
        }
    }
    void Reference(const Layer& layer) {
        for (std::size_t i = 0; i < layer.quads.size(); ++i) {
            const Quad& q = layer.quads[i];
            if (layer.source) {
                if (layer.filter == engine::FilterMode::Bilinear) {
                    layer.source->ScaleTo(q.w, q.h);
                } else {
                    // Correct only while the quad has the picture's own size, as the 96 x 48 layer
                    // does.
                    layer.source->OneToOne();
                }
                bench::PixmanOver(target, layer.source->image(), q.x, q.y, q.w, q.h);
            } else {
                bench::PixmanOver(target, layer.solids[i], q.x, q.y, q.w, q.h);
            }
        }
    }
    // The same opaque background on both sides: a gradient.
    void Background() {
        // Blending changes the target, so both sides need this reset before their pictures can be
        // compared.
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* p = ours.pixels() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
                p[0] = static_cast<std::uint8_t>(x * 255 / kWidth);
                p[1] = static_cast<std::uint8_t>(y * 255 / kHeight);
                p[2] = 96;
                p[3] = 255;
            }
        }
        std::memcpy(reference.data(), ours.pixels(), reference.size());
    }
    int MaxDifference() const {
        int worst = 0;
        // Covers all four channels, alpha included.
        for (std::size_t i = 0; i < reference.size(); ++i) {
            worst = std::max(worst, std::abs(int(ours.pixels()[i]) - int(reference[i])));
        }
        return worst;
    }
};

Scene& TheScene() {
    // Built once, shared by all rows and never deleted.
    static Scene* scene = [] {
        auto* s = new Scene;
        // RowLayers refers to these layers by position, so their order matters.
        s->layers.push_back(TexturedLayer(64, 64, 112, 60, engine::FilterMode::Bilinear));
        s->layers.push_back(SolidLayer());
        s->layers.push_back(TexturedLayer(96, 48, 96, 48, engine::FilterMode::Point));
        for (Layer& layer : s->layers) {
            for (const Quad& q : layer.quads) {
                layer.meshes.push_back(QuadMesh(q));
            }
        }
        return s;
    }();
    return *scene;
}

// The layers of each row of work.
const std::vector<int>& RowLayers(int row) {
    // Layers are drawn in the listed order; row 0 puts the solids over the textures.
    static const std::vector<std::vector<int>> rows = {{0, 1}, {0}, {2}, {1}};
    return rows[row];
}

// Indexed by row like RowLayers. BM_Row and main both append "/pixman" to form the ratio's name,
// so the two must stay alike.
const char* kRowNames[] = {"bilinear_textured_and_solid_alpha", "bilinear_textured", "textured_1to1_point",
                           "solid_alpha"};

std::map<std::string, int>& Differences() {
    // Keyed by name, so a repeated run of a row overwrites its entry.
    static std::map<std::string, int> differences;
    return differences;
}

void BM_Row(benchmark::State& state) {
    Scene& s = TheScene();
    const int row = static_cast<int>(state.range(0));
    const auto& layers = RowLayers(row);
    s.Background();
    for (int l : layers) {
        s.Ours(s.layers[l]);
        s.Reference(s.layers[l]);
    }
    // Taken before the timing, whose repeated draws blend over earlier results without a new
    // background.
    const int difference = s.MaxDifference();
    bench::Compare(
        state, std::string(kRowNames[row]) + "/pixman", 4,
        [&](int) {
            for (int l : layers) {
                s.Ours(s.layers[l]);
            }
            benchmark::DoNotOptimize(s.ours.pixels());
        },
        [&](int) {
            for (int l : layers) {
                s.Reference(s.layers[l]);
            }
            benchmark::DoNotOptimize(s.reference.data());
        });
    state.counters["max_channel_difference"] = difference;
    // Must follow Compare, which supplies ns_per_call; one call draws the whole row, so this is
    // the time of one frame.
    state.counters["ms_per_frame"] = state.counters["ns_per_call"] / 1e6;
    state.SetLabel(kRowNames[row]);
    Differences()[kRowNames[row]] = difference;
}

// The range has to match the entries of RowLayers and kRowNames, which are indexed unchecked.
BENCHMARK(BM_Row)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv)) {
        return 1;
    }
    std::map<std::string, double> targets;
    for (const char* name : kRowNames) {
        targets[std::string(name) + "/pixman"] = 2.0;
    }
    bench::PrintRatios(targets);
    // Lists only rows that ran; a difference above the target does not change the exit code.
    for (const auto& [name, difference] : Differences()) {
        std::printf("largest channel difference, %s: %d (target <= 1)\n", name.c_str(), difference);
    }
    return 0;
}
