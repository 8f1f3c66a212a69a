// Draws the interface through the render core, in the order CanvasUpdate.h describes (the order
// hit tests follow): the canvases of each camera inside that camera's frame, into its target
// through its projection, at AfterRenderingTransparents before the passes of that event (so a
// blur pass there sees the interface); then the overlay canvases into the screen image over the
// finished picture. Each graphic's mesh is drawn with its material (or vertex colour times its
// picture) and the rectangle of the masks above it as the clip; then the immediate-mode layer
// (console, frame readout) goes on top of the screen image with the same text.
#pragma once

#include <vector>

namespace engine {

class Canvas;
class Camera;
class RenderTexture;
struct GuiRecord;

class UiRenderer {
  public:
    // The frame's overlay drawing (the canvas pass calls it after rebuilding meshes). The
    // screen image is cleared first to the background of the camera that draws it (black
    // without one) when no camera drew it.
    static void RenderFrame();
    // The canvases `camera` draws, into its colour target (the pipeline's camera callback).
    static void DrawCamera(const Camera& camera);
    // Gives the pipeline the camera callback when it does not have it (first use, or after the
    // pipeline was reset).
    static void InstallCameraDrawing();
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
