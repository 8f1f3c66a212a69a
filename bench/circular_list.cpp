// A 10 000-entry circular grid list (3 columns of 100 x 50 cells in a 400 x 300 view):
// (a) the scroll pass a moving list runs once a frame against a plain loop over the same
//     10 000 range checks;
// (b) an idle frame of the whole engine with the list on screen against the same plain loop;
// (c) refreshing the visible cells through a Lua cell callback against calling the same empty
//     Lua function directly as often (the refresh walks every entry for its objects);
// and, printed after the runs: the most live cell objects during 600 frames of drag and inertia
// through the event system (bound: visible rows + 1 times the row count) and the allocations of
// the scroll passes once warm (those of the engine's activation of the cells that enter and
// leave: the view's own steps allocate nothing once the pool is full).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "Compare.h"
#include "CountAllocations.h"
#include "engine/content/SceneFile.h"
#include "engine/core/Application.h"
#include "engine/core/Clock.h"
#include "engine/core/GameObject.h"
#include "engine/core/Input.h"
#include "engine/loop/FrameLoop.h"
#include "engine/widgets/ScrollRect.h"
#include "engine/widgets/UiComponents.h"
#include "lua/LuaManager.h"
#include "luawrap/UiCallbacks.h"
#include "luawrap/Wrappers.h"
#include "ui/components/CircularScrollView.h"
#include "ui/components/InstallUiComponents.h"

namespace {

using engine::GameObject;
using moonport::CircularScrollView::UICircularScrollView;

constexpr int kCount = 10000;
constexpr float kViewHeight = 300;
constexpr int kVisibleRows = 7;  // 300 / 55 rows, each partly in view, plus the one straddling

struct ListScene {
    ListScene() {
        auto& app = engine::Application::Instance();
        engine::FrameLoop::Reset();
        clock = std::make_shared<engine::ManualClock>();
        app.SetClock(clock);
        app.SetScreenSize(1600, 900);
        engine::Input::SetMousePosition({-10000, -10000});
        engine::RegisterUiComponents();
        moonport::InstallUiComponents();
        nlohmann::json cell = {{"name", "cell"},         {"active", false},
                               {"anchorMin", {0, 1}},    {"anchorMax", {0, 1}},
                               {"sizeDelta", {100, 50}}, {"components", {{{"type", "Image"}}}}};
        nlohmann::json layout = {
            {"name", "Canvas"},
            {"components", {{{"type", "Canvas"}}}},
            {"children",
             {{{"name", "list"},
               {"sizeDelta", {400, kViewHeight}},
               {"components",
                {{{"type", "Image"}},
                 {{"type", "RectMask2D"}},
                 {{"type", "ScrollRect"}, {"fields", {{"horizontal", false}, {"content", "content"}}}},
                 {{"type", "UICircularScrollView"},
                  {"fields",
                   {{"m_Direction", "Vertical"}, {"m_Row", 3}, {"m_SpacingH", 10}, {"m_SpacingV", 5}}}}}},
               {"children",
                {{{"name", "content"},
                  {"anchorMin", {0, 1}},
                  {"anchorMax", {0, 1}},
                  {"pivot", {0, 1}},
                  {"sizeDelta", {400, kViewHeight}},
                  {"children", {cell}}}}}}}}};
        root = engine::SceneFile::Instantiate(layout, nullptr, "bench");
        Frame();
        view = root->FindChild("list")->GetComponent<UICircularScrollView>();
        content = root->FindChild("list/content");
        view->Init([](GameObject*, int, int) {});
        view->ShowList(kCount);
    }
    ~ListScene() { engine::FrameLoop::Reset(); }
    void Frame() {
        clock->Advance(1.0 / 60.0);
        engine::FrameLoop::RunFrame();
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) {
            Frame();
        }
    }
    // Moves the content a little down the list (wrapping) and runs the scroll pass.
    void ScrollStep(int i) {
        const float y = static_cast<float>((i * 7) % 20000);
        content->transform().SetAnchoredPosition({0, y});
        view->ScrollRectListener({});
    }
    // The plain loop: the range check of every entry at the current offset.
    int PlainLoop() const {
        const float c = content->transform().anchoredPosition().y;
        int visible = 0;
        for (const auto& info : view->cellInfos_) {
            const float p = c + info.pos.y;
            visible += (p > 50 || p < -kViewHeight) ? 0 : 1;
        }
        return visible;
    }

    std::shared_ptr<engine::ManualClock> clock;
    GameObject* root = nullptr;
    GameObject* content = nullptr;
    UICircularScrollView* view = nullptr;
};

long long gMaxLiveCells = 0;
long long gWarmAllocations = -1;
double gWholeFrameMs = 0;

void BM_ScrollPass(benchmark::State& state) {
    ListScene scene;
    for (int i = 0; i < 4000; ++i) {
        scene.ScrollStep(i);  // warm: the pool holds every object it will need
    }
    const long long before = bench::heapAllocations.load();
    for (int i = 0; i < 4000; ++i) {
        scene.ScrollStep(i);
    }
    gWarmAllocations = bench::heapAllocations.load() - before;
    int sink = 0;
    bench::Compare(
        state, "scroll pass / plain range loop", 20, [&](int i) { scene.ScrollStep(i); },
        [&](int) { sink += scene.PlainLoop(); });
    benchmark::DoNotOptimize(sink);
}

void BM_IdleFrame(benchmark::State& state) {
    ListScene scene;
    scene.Frames(5);
    auto* scroll = scene.root->FindChild("list")->GetComponent<engine::ScrollRect>();
    int sink = 0;
    // The list's share of an idle frame: its scroll view's after-frame step finds no movement, so
    // no scroll pass runs.
    bench::Compare(
        state, "idle list frame step / plain range loop", 20, [&](int) { scroll->LateUpdate(); },
        [&](int) { sink += scene.PlainLoop(); });
    benchmark::DoNotOptimize(sink);
    // For the record: a whole engine frame with the list on screen (drawing included).
    auto t0 = std::chrono::steady_clock::now();
    scene.Frames(10);
    gWholeFrameMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / 10;
}

void BM_LuaCallbacks(benchmark::State& state) {
    ListScene scene;
    moonport::LuaManager::onEnvironmentCreated = moonport::InstallScriptBindings;
    moonport::LuaManager::CreateEnvironment();
    moonport::LuaManager::DoString("function Fill(cell, instance, position) end", "bench");
    auto fill = moonport::LuaManager::luaEnv->GetGlobal("Fill").AsRef();
    // The shell's own wrapping of a script function (the one the bindings use).
    scene.view->Init(moonport::FromScript<GameObject*, int, int>(moonport::lua::bind::Function(fill)));
    std::vector<GameObject*> visible;
    for (const auto& info : scene.view->cellInfos_) {
        if (GameObject* cell = info.obj.get()) {
            visible.push_back(cell);
        }
    }
    bench::Compare(
        state, "visible cells through a Lua callback / empty Lua calls", 20,
        [&](int) { scene.view->UpdateList(); },
        [&](int) {
            int k = 0;
            for (GameObject* cell : visible) {
                ++k;
                fill.Call({moonport::lua::bind::ObjectValue(moonport::ObjectRef(cell)), k, k});
            }
        });
    moonport::LuaManager::Shutdown();
}

void RunDragAndInertia() {
    ListScene scene;
    long long most = scene.view->cellNum;
    // Repeated flicks up over the view, each followed by inertia: 600 frames in all.
    int frame = 0;
    while (frame < 600) {
        engine::Vector2 at{800, 320};
        for (int k = 0; k < 8 && frame < 600; ++k, ++frame) {
            engine::Input::SetTouches({engine::Touch{0, at, 1}});
            scene.Frame();
            at.y += 25;
            most = std::max<long long>(most, scene.view->cellNum);
        }
        engine::Input::ClearTouches();
        for (int k = 0; k < 40 && frame < 600; ++k, ++frame) {
            scene.Frame();
            most = std::max<long long>(most, scene.view->cellNum);
        }
    }
    gMaxLiveCells = most;
}

BENCHMARK(BM_ScrollPass)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuaCallbacks)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv)) {
        return 1;
    }
    RunDragAndInertia();
    bench::PrintRatios({
        {"scroll pass / plain range loop", 2.0},
        {"idle list frame step / plain range loop", 2.0},
    });
    std::printf("live cell objects during 600 frames of drag and inertia: %lld (bound %d)\n", gMaxLiveCells,
                (kVisibleRows + 1) * 3);
    std::printf("allocations in 4000 warm scroll passes: %lld (target 0)\n", gWarmAllocations);
    std::printf("a whole engine frame with the list on screen, drawing included: %.2f ms\n", gWholeFrameMs);
    return 0;
}
