// The per-frame interface pass: root canvases take the screen's size, then every enabled graphic
// whose mesh is dirty (or whose rectangle changed size) rebuilds it. Installed on first use as a
// frame hook after the frame's late updates; tests may call Run() directly.
#pragma once

#include <vector>

namespace engine {

class Canvas;
class Graphic;

class CanvasUpdate {
  public:
    static void Install();
    static void Register(Graphic* g);
    static void Unregister(Graphic* g);
    // One pass; returns the number of meshes rebuilt.
    static int Run();
    // The enabled graphics, in registration order.
    static const std::vector<Graphic*>& graphics();
    // Root canvases of the loaded scenes, in draw order (render order, then scene order).
    static std::vector<Canvas*> RootCanvases();
    // Active, enabled graphics under canvases in the order they are drawn: by canvas order
    // (nested canvases with override sorting by their own), then depth-first in the hierarchy.
    static std::vector<Graphic*> DrawList();
    // The same for one root canvas, with the canvas each graphic sorts under.
    struct DrawItem {
        Graphic* graphic;
        Canvas* canvas;  // the nearest canvas
        int order;       // its render order
    };
    static std::vector<DrawItem> DrawItems(Canvas* root);
};

}  // namespace engine
