// Interface benchmarks, each against a reference in the same run:
// - text generation per glyph (layout, glyph lookup, quads) against FreeType's own load and
//   render of the same glyphs: once the glyphs are cached, and cold (an empty glyph atlas);
// - a canvas of 200 elements (100 images, 100 texts) re-laid-out (its size changes every frame,
//   so every rectangle and mesh changes) and rasterised at 1280 x 720, against a memcpy of the
//   frame's pixels.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <string>
#include <vector>

#include "Compare.h"
#include "engine/core/Application.h"
#include "engine/core/GameObject.h"
#include "engine/gfx/RenderTexture.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/CanvasUpdate.h"
#include "engine/widgets/FontEngine.h"
#include "engine/widgets/Graphics.h"
#include "engine/widgets/TextGenerator.h"
#include "engine/widgets/UiDefaults.h"
#include "engine/widgets/UiRenderer.h"

namespace {

// Times text generation and a full canvas, each through bench::Compare with a reference run beside
// it. The text benchmarks share one string and one size with Reference, which drives FreeType
// directly. The canvas benchmarks share a static CanvasScene whose OneFrame changes the size,
// updates the layout and optionally draws. The results end up in bench::Ratios, which main reads
// after the run.
const std::string kText =
    "Moonport renders interface text with real font metrics. 界面文字使用真实字体度量进行排版，"
    "中文与 Latin 混排 in one line, wrapped at the rectangle's width: 0123456789.";
// Used by both the generator's settings and FreeType's pixel size, so the two sides work on glyphs
// of the same nominal size.
constexpr int kSize = 20;

// FreeType on its own: the same faces, every glyph of the text loaded and rendered.
struct Reference {
    FT_Library lib = nullptr;
    FT_Face latin = nullptr, cjk = nullptr;
    // Decoded once here, so the reference's loop spends no time on UTF-8, while the generator is
    // given the encoded string.
    std::u32string text = engine::DecodeUtf8(kText);
    Reference() {
        FT_Init_FreeType(&lib);
        FT_New_Face(lib, std::string(engine::ui_defaults::kFontPath).c_str(), 0, &latin);
        FT_New_Face(lib, std::string(engine::ui_defaults::kFallbackFonts).c_str(), 0, &cjk);
        // A width of 0 tells FreeType to use the height for both.
        FT_Set_Pixel_Sizes(latin, 0, kSize);
        FT_Set_Pixel_Sizes(cjk, 0, kSize);
    }
    void RenderAll() {
        for (char32_t c : text) {
            if (engine::IsWhiteSpace(c)) {
                continue;
            }
            // Index 0 means the face has no glyph for the character, which then goes to the second
            // face.
            FT_Face face = FT_Get_Char_Index(latin, c) != 0 ? latin : cjk;
            // Loads and rasterises in one call, and ignores bitmaps embedded in the font so that
            // the outline is what gets rendered. The result sits in the face's single glyph slot
            // and is overwritten by the next load.
            FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_NO_BITMAP);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    }
};

Reference& Ref() {
    static Reference r;
    return r;
}

engine::TextGenerationSettings Settings() {
    engine::TextGenerationSettings s;
    s.fontSize = kSize;
    s.generationExtents = {600, 400};
    return s;
}

void BM_TextCached(benchmark::State& state) {
    engine::TextGenerator gen;
    gen.Populate(kText, Settings());  // glyphs into the atlas
    bench::Compare(
        state, "text_cached/freetype", 20,
        [&](int) {
            // Text and settings are the same on each call, so the previous result is dropped to
            // have the work done again. The glyphs were put into the atlas before the comparison
            // began.
            gen.Invalidate();
            gen.Populate(kText, Settings());
            benchmark::DoNotOptimize(gen.verts().data());
        },
        [](int) { Ref().RenderAll(); });
    state.counters["glyphs"] = gen.characterCountVisible();
}

void BM_TextCold(benchmark::State& state) {
    engine::TextGenerator gen;
    // The batch is 1 because in a larger one the calls after the first would find the glyphs that
    // the first had just cached. The last argument empties the atlas for the cold case.
    bench::Compare(
        state, "text_cold/freetype", 1,
        [&](int) {
            gen.Invalidate();
            gen.Populate(kText, Settings());
            benchmark::DoNotOptimize(gen.verts().data());
        },
        [](int) { Ref().RenderAll(); }, [] { engine::FontEngine::Instance().ClearGlyphs(); });
}

struct CanvasScene {
    engine::GameObject* root = nullptr;
    engine::RenderTexture target{{1280, 720, 0}};
    // One RGBA frame, 1280 x 720 x 4 = 3686400 bytes; the references copy exactly this many bytes
    // out of the target.
    std::vector<std::uint8_t> copy = std::vector<std::uint8_t>(1280 * 720 * 4);
    int frame = 0;
    CanvasScene() {
        engine::Application::Instance().SetScreenSize(1280, 720);
        root = engine::GameObject::Create("Canvas");
        auto* canvas = root->AddComponent<engine::Canvas>();
        canvas->renderMode = engine::RenderMode::WorldSpace;  // sized by the benchmark, not the screen
        root->transform().SetPivot({0, 0});
        root->transform().SetSizeDelta({1280, 720});
        for (int i = 0; i < 100; ++i) {
            // Lays the cells out in a 10 x 10 grid of fractions of the canvas. Cell 37 is column
            // 7, row 3, so its anchors run from 0.705 to 0.795 in x and from 0.31 to 0.39 in y.
            // Because they are fractions, a change of the canvas width reaches every cell.
            const float x = static_cast<float>(i % 10) / 10.0f, y = static_cast<float>(i / 10) / 10.0f;
            engine::GameObject* cell = engine::GameObject::Create("cell" + std::to_string(i), root);
            auto& t = cell->transform();
            t.SetAnchorMin({x + 0.005f, y + 0.01f});
            t.SetAnchorMax({x + 0.095f, y + 0.09f});
            t.SetSizeDelta({0, 0});
            cell->AddComponent<engine::Image>()->SetColor({0.2f, 0.3f + 0.004f * i, 0.5f, 1});
            engine::GameObject* label = engine::GameObject::Create("label", cell);
            label->transform().SetAnchorMin({0, 0});
            label->transform().SetAnchorMax({1, 1});
            label->transform().SetSizeDelta({-8, -8});
            auto* text = label->AddComponent<engine::Text>();
            text->SetText("Item " + std::to_string(i) + " 项目");
            text->SetFontSize(16);
            text->SetAlignment(engine::TextAnchor::MiddleCenter);
        }
        // Runs a whole frame during construction, so the first layout and drawing happen before
        // either canvas benchmark starts to compare.
        OneFrame();
    }
    // The width alternates between 1280 and 1279, so two frames in a row never have the same size.
    // The layout update has to come before the drawing, which would otherwise show the meshes of
    // the previous size. With draw false the target keeps its earlier pixels.
    void OneFrame(bool draw = true) {
        // A new size every frame: every rectangle below is laid out again and every mesh rebuilt.
        root->transform().SetSizeDelta({1280.0f - static_cast<float>(frame % 2), 720});
        ++frame;
        engine::CanvasUpdate::Run();
        if (draw) {
            target.Clear({0, 0, 0, 1});
            engine::UiRenderer::DrawCanvas(root->GetComponent<engine::Canvas>(), target, nullptr);
        }
    }
};

// Shared by both canvas benchmarks, so the frame counter runs on from one to the other and the
// canvas is built once.
CanvasScene& Scene() {
    static CanvasScene s;
    return s;
}

void BM_Canvas200(benchmark::State& state) {
    CanvasScene& s = Scene();
    bench::Compare(
        state, "canvas200_frame/memcpy", 2, [&](int) { s.OneFrame(); },
        [&](int) {
            std::memcpy(s.copy.data(), s.target.pixels(), s.copy.size());
            benchmark::DoNotOptimize(s.copy.data());
        });
    // Converts nanoseconds to milliseconds, so 4000000 becomes 4. It has to follow Compare, since
    // nothing here sets ns_per_call.
    state.counters["ms_per_frame"] = state.counters["ns_per_call"] / 1e6;
    // A fixed number, the 100 images plus the 100 texts, not something counted during the run.
    state.counters["rebuilt"] = 200;
}

// The same frames without the rasteriser: layout and mesh rebuilds only.
void BM_Canvas200Layout(benchmark::State& state) {
    CanvasScene& s = Scene();
    bench::Compare(
        state, "canvas200_layout/memcpy", 2, [&](int) { s.OneFrame(false); },
        [&](int) {
            std::memcpy(s.copy.data(), s.target.pixels(), s.copy.size());
            benchmark::DoNotOptimize(s.copy.data());
        });
    state.counters["ms_per_frame"] = state.counters["ns_per_call"] / 1e6;
}

BENCHMARK(BM_TextCached)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_TextCold)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_Canvas200)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Canvas200Layout)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv)) {
        return 1;
    }
    bench::PrintRatios({{"text_cached/freetype", 0.2}, {"text_cold/freetype", 1.5}});
    // A filter on the command line can leave the canvas benchmark out, so its ratio is looked up
    // with find and the note is printed only when there is one.
    if (auto it = bench::Ratios().find("canvas200_frame/memcpy"); it != bench::Ratios().end()) {
        std::printf("canvas200: the 4 ms frame budget is the ratio times the memcpy of a 1280x720 frame\n");
    }
    return 0;
}
