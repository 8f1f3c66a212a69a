/*
 * Keeps the list of live graphics and runs the interface's part of a frame. A pass first sizes the
 * root canvases and then rebuilds registered graphics; a frame counter keeps drawing from running
 * it twice. The draw lists come from walking each root's hierarchy and sorting by canvas order,
 * camera by camera with the overlay last. Drawing and pointer hits both depend on that order, so
 * changes to the walk or the sorts affect both.
 */
#include "engine/widgets/CanvasUpdate.h"

#include <algorithm>

#include "engine/core/Application.h"
#include "engine/core/GameObject.h"
#include "engine/core/Scene.h"
#include "engine/gfx/Camera.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/Graphics.h"
#include "engine/widgets/UiRenderer.h"

namespace engine {
namespace {

struct State {
    std::vector<Graphic*> graphics;
    bool installed = false;
    long long frame = 0;  // counts the interface's frames (each ends with the overlay pass)
    // Starts below frame 0 so that the first frame's pass is not taken for done.
    long long ranAtFrame = -1;
};

// Never destroyed: graphics of scenes that outlive the static destructors (the scene registry
// goes after this file's statics at exit) still unregister themselves.
State& S() {
    static State* s = new State;
    return *s;
}

}  // namespace

void CanvasUpdate::Install() {
    auto& s = S();
    if (s.installed) {
        return;
    }
    s.installed = true;
    // Camera canvases are drawn inside their cameras' frames: the pipeline's camera callback
    // (given again after a reset of the pipeline, before the frame's cameras render).
    Application::Instance().AddFrameHook(FramePhase::AfterLateUpdate,
                                         [] { UiRenderer::InstallCameraDrawing(); });
    // The pass comes first in case no camera drawing has run it yet. The counter goes up last, so
    // that calls made while the overlay is drawn still belong to this frame.
    Application::Instance().AddFrameHook(FramePhase::EndOfFrame, [] {
        RunOncePerFrame();
        UiRenderer::RenderFrame();
        ++S().frame;
    });
    UiRenderer::InstallCameraDrawing();
}

void CanvasUpdate::RunOncePerFrame() {
    if (S().ranAtFrame != S().frame) {
        // Marked before Run() starts, so a call from inside a rebuild returns instead of starting
        // a second pass.
        S().ranAtFrame = S().frame;
        Run();
    }
}

long long CanvasUpdate::frame() {
    return S().frame;
}

void CanvasUpdate::Register(Graphic* g) {
    auto& v = S().graphics;
    // A graphic registered twice keeps its first place and is rebuilt once per pass.
    if (std::find(v.begin(), v.end(), g) == v.end()) {
        v.push_back(g);
    }
}

void CanvasUpdate::Unregister(Graphic* g) {
    std::erase(S().graphics, g);
}

const std::vector<Graphic*>& CanvasUpdate::graphics() {
    return S().graphics;
}

std::vector<Canvas*> CanvasUpdate::RootCanvases() {
    std::vector<Canvas*> out;
    for (Scene* scene : SceneManager::AllScenes()) {
        for (GameObject* root : scene->GetRootGameObjects()) {
            for (Canvas* c : root->GetComponentsInChildren<Canvas>(false)) {
                if (c->enabled() && c->isRootCanvas()) {
                    out.push_back(c);
                }
            }
        }
    }
    // Stable, so roots of equal order stay in scene and hierarchy order.
    std::stable_sort(out.begin(), out.end(),
                     [](Canvas* a, Canvas* b) { return a->sortingOrder < b->sortingOrder; });
    return out;
}

namespace {

// Walks depth first, a parent's graphics before its children's, so that children land on top.
// Canvas and order are passed by value: a nested canvas changes them for its own subtree and its
// siblings keep the outer ones. With a root of order 0 and a nested override of 5, the nested
// graphics carry 5 and sort after the rest. A disabled canvas is passed over, and its graphics
// belong to the next enabled one above.
void Collect(GameObject* go, Canvas* canvas, int order, const Camera* camera,
             std::vector<CanvasUpdate::DrawItem>& out) {
    if (!go->activeInHierarchy()) {
        return;
    }
    if (auto* c = go->GetComponent<Canvas>(); c != nullptr && c->enabled()) {
        canvas = c;
        if (c->overrideSorting || c->isRootCanvas()) {
            order = c->sortingOrder;
        }
    }
    for (Graphic* g : go->GetComponents<Graphic>()) {
        if (g->enabled()) {
            out.push_back({g, canvas, order, camera});
        }
    }
    for (auto& child : go->children()) {
        Collect(child.get(), canvas, order, camera, out);
    }
}

void SortByOrder(std::vector<CanvasUpdate::DrawItem>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.order < b.order; });
}

}  // namespace

bool CanvasUpdate::DrawnBy(const Canvas& root, const Camera* camera) {
    Camera* own = root.worldCamera();
    switch (root.renderMode) {
        case RenderMode::ScreenSpaceOverlay:
            return camera == nullptr;
        case RenderMode::ScreenSpaceCamera:
            // With no camera of its own, own is null and equals the null camera of the overlay
            // pass, so the canvas is drawn there.
            return own == camera;
        case RenderMode::WorldSpace:
            // World canvases never join the overlay pass; without a camera of their own they go to
            // the main one.
            return camera != nullptr && (own != nullptr ? own == camera : Camera::main() == camera);
    }
    return false;
}

std::vector<CanvasUpdate::DrawItem> CanvasUpdate::DrawItems(Canvas* root) {
    std::vector<DrawItem> out;
    if (root != nullptr && root->gameObject() != nullptr) {
        // Has to agree with DrawnBy(), since this camera is the one the items are later cast
        // against.
        const Camera* camera = DrawnBy(*root, nullptr)          ? nullptr
                               : root->worldCamera() != nullptr ? root->worldCamera()
                                                                : Camera::main();
        Collect(root->gameObject(), root, root->sortingOrder, camera, out);
    }
    SortByOrder(out);
    return out;
}

namespace {

void CollectFor(const std::vector<Canvas*>& roots, const Camera* camera,
                std::vector<CanvasUpdate::DrawItem>& out) {
    // Sorts just the items added by this call. Sorting the whole vector would mix the canvases of
    // different cameras, which DrawList() appends one after another.
    const std::size_t first = out.size();
    for (Canvas* root : roots) {
        if (CanvasUpdate::DrawnBy(*root, camera)) {
            Collect(root->gameObject(), root, root->sortingOrder, camera, out);
        }
    }
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                     [](const auto& a, const auto& b) { return a.order < b.order; });
}

}  // namespace

std::vector<CanvasUpdate::DrawItem> CanvasUpdate::DrawItemsFor(const Camera* camera) {
    std::vector<DrawItem> out;
    CollectFor(RootCanvases(), camera, out);
    return out;
}

std::vector<CanvasUpdate::DrawItem> CanvasUpdate::DrawList() {
    std::vector<DrawItem> out;
    const auto roots = RootCanvases();
    if (roots.empty()) {
        return out;
    }
    for (const Camera* camera : Camera::allCameras()) {
        CollectFor(roots, camera, out);
    }
    // Overlay items go last because they cover what every camera has drawn.
    CollectFor(roots, nullptr, out);
    return out;
}

int CanvasUpdate::Run() {
    // Sizes come before meshes, so that a rebuild sees this frame's rectangles.
    for (Canvas* c : RootCanvases()) {
        c->UpdateRootRect();
    }
    int rebuilt = 0;
    // Rebuild() may register or unregister graphics, which would upset a loop over the live list.
    // The copy keeps the loop steady, and the lookup skips pointers unregistered meanwhile before
    // they are used. Graphics added during the pass wait for the next one.
    std::vector<Graphic*> snapshot = S().graphics;
    for (Graphic* g : snapshot) {
        if (std::find(S().graphics.begin(), S().graphics.end(), g) == S().graphics.end()) {
            continue;
        }
        if (g->isActiveAndEnabled() && g->Rebuild()) {
            ++rebuilt;
        }
    }
    return rebuilt;
}

}  // namespace engine
