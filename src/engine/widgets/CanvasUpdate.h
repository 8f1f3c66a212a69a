// The per-frame interface pass: root canvases take the screen's size, then every enabled graphic
// whose mesh is dirty (or whose rectangle changed size) rebuilds it, once a frame before the first
// canvas is drawn. Installed on first use; tests may call Run() directly.
//
// The order in which the interface reaches the screen, which pointer hits follow topmost first:
// the cameras in drawing order, each with the canvases it draws (camera canvases of that camera,
// world canvases of that camera or, without one, of the main camera), drawn inside the camera's
// frame; then the overlay canvases (and camera canvases without a camera) over the finished
// picture. Within each, graphics sort by their canvas order (a nested canvas with override
// sorting by its own, across root canvases), then by root canvas and place in the hierarchy.
#pragma once

#include <vector>

namespace engine {

class Camera;
class Canvas;
class Graphic;

class CanvasUpdate {
  public:
    static void Install();
    static void Register(Graphic* g);
    static void Unregister(Graphic* g);
    // One pass; returns the number of meshes rebuilt.
    static int Run();
    // Run() unless it already ran in this frame (what the drawing calls first).
    static void RunOncePerFrame();
    // The interface's frame: counts the frames whose interface pass ended (not reset with the
    // frame clock, so that nothing is taken for done in a frame of the same number).
    static long long frame();
    // The enabled graphics, in registration order.
    static const std::vector<Graphic*>& graphics();
    // Root canvases of the loaded scenes, in draw order (render order, then scene order).
    static std::vector<Canvas*> RootCanvases();
    struct DrawItem {
        Graphic* graphic;
        Canvas* canvas;        // the nearest canvas
        int order;             // its render order
        const Camera* camera;  // the camera it is drawn by (null: over the screen)
    };
    // Whether `camera` draws the root canvas (null: the overlay pass over the screen).
    static bool DrawnBy(const Canvas& root, const Camera* camera);
    // Active, enabled graphics under canvases in the order they reach the screen (see above).
    static std::vector<DrawItem> DrawList();
    // The graphics one camera draws (null: the overlay pass), in order.
    static std::vector<DrawItem> DrawItemsFor(const Camera* camera);
    // The graphics of one root canvas and the canvases nested in it, in order.
    static std::vector<DrawItem> DrawItems(Canvas* root);
};

}  // namespace engine
