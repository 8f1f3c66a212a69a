// Draws the interface through the render core: root canvases by order (overlay canvases into
// the screen image, camera canvases into their camera's target, through its projection), each
// graphic's mesh with its material (or vertex colour times its picture) and the rectangle of
// the masks above it as the clip; then the immediate-mode layer (console, frame readout) on top
// of the screen image with the same text.
#pragma once

#include <vector>

namespace engine {

class Canvas;
class Camera;
class RenderTexture;
struct GuiRecord;

class UiRenderer {
  public:
    // The frame's interface drawing (the canvas pass calls it after rebuilding meshes). The
    // screen image is cleared first to the background of the camera that draws it (black
    // without one).
    static void RenderFrame();
    // Draws one root canvas and the canvases nested in it into `target`.
    static void DrawCanvas(Canvas* root, RenderTexture& target, const Camera* camera);
    // Draws immediate-mode records (rectangles from the top-left, y down) into `target`.
    static void DrawGui(const std::vector<GuiRecord>& records, RenderTexture& target);
    // Whether frames draw at all (the "ui.draw" setting).
    static bool enabled();
    // Graphics drawn in the last frame (tests, benchmarks).
    static int lastDrawCount();
};

}  // namespace engine
