#include "engine/widgets/CanvasUpdate.h"

#include <algorithm>

#include "engine/core/Application.h"
#include "engine/core/GameObject.h"
#include "engine/core/Scene.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/Graphics.h"
#include "engine/widgets/UiRenderer.h"

namespace engine {
namespace {

struct State {
    std::vector<Graphic*> graphics;
    bool installed = false;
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
    Application::Instance().AddFrameHook(FramePhase::EndOfFrame, [] {
        Run();
        UiRenderer::RenderFrame();
    });
}

void CanvasUpdate::Register(Graphic* g) {
    auto& v = S().graphics;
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
    std::stable_sort(out.begin(), out.end(),
                     [](Canvas* a, Canvas* b) { return a->sortingOrder < b->sortingOrder; });
    return out;
}

namespace {

void Collect(GameObject* go, Canvas* canvas, int order, std::vector<CanvasUpdate::DrawItem>& out) {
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
            out.push_back({g, canvas, order});
        }
    }
    for (auto& child : go->children()) {
        Collect(child.get(), canvas, order, out);
    }
}

}  // namespace

std::vector<CanvasUpdate::DrawItem> CanvasUpdate::DrawItems(Canvas* root) {
    std::vector<DrawItem> out;
    if (root != nullptr && root->gameObject() != nullptr) {
        Collect(root->gameObject(), root, root->sortingOrder, out);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const DrawItem& a, const DrawItem& b) { return a.order < b.order; });
    return out;
}

std::vector<Graphic*> CanvasUpdate::DrawList() {
    std::vector<DrawItem> all;
    for (Canvas* root : RootCanvases()) {
        auto items = DrawItems(root);
        all.insert(all.end(), items.begin(), items.end());
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const DrawItem& a, const DrawItem& b) { return a.order < b.order; });
    std::vector<Graphic*> out;
    out.reserve(all.size());
    for (auto& item : all) {
        out.push_back(item.graphic);
    }
    return out;
}

int CanvasUpdate::Run() {
    for (Canvas* c : RootCanvases()) {
        c->UpdateRootRect();
    }
    int rebuilt = 0;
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
