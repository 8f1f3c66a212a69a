// Immediate-mode on-screen drawing for debug overlays (buttons, labels, a window, scroll areas),
// called from a component's OnGUI. It records what each frame drew (tests press buttons by label) and
// draws it over the screen image with the interface text.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Math.h"

namespace engine {

// Text look of a label or button. fontSize 0 means the skin's default size.
struct GuiStyle {
    int fontSize = 0;
    bool bold = false;
    Color color{1, 1, 1, 1};
    // Lines wrap at the rectangle's width; false: a line runs on past it (a readout of its own).
    bool wordWrap = true;
};

enum class GuiKind { Button, Label, Window, ScrollView };

// One thing drawn. Rectangles are in the coordinates of the enclosing window or scroll content
// (the screen outside both); layout widgets carry the rectangle the layout gave them.
struct GuiRecord {
    GuiKind kind = GuiKind::Label;
    std::string text;  // button label, label text or window title
    Rect rect;
    Color color;
    int fontSize = 0;
    bool bold = false;
    bool wordWrap = true;  // labels: lines wrap at the rectangle's width
    int windowId = -1;     // id of the enclosing window, -1 outside windows
    int scrollDepth = 0;   // number of enclosing scroll views
    bool pressed = false;  // buttons: whether this drawing reported a press
};

class Gui {
  public:
    static bool Button(Rect rect, std::string_view label);
    static bool Button(Rect rect, std::string_view label, Color color);
    static void Label(Rect rect, std::string_view text, const GuiStyle& style = {});
    // Draws a window and calls content(id) to fill it; returns the window's rectangle (a
    // headless window is never dragged, so it is the one given).
    static Rect Window(int id, Rect rect, const std::function<void(int)>& content, std::string_view title);
    // A vertical scroll area at the current layout position; returns the scroll position.
    static Vector2 BeginScrollView(Vector2 scrollPosition);
    // Throws std::logic_error without a matching BeginScrollView.
    static void EndScrollView();

    // Layout widgets stack top to bottom in the current window or scroll area, full width.
    static void LayoutLabel(std::string_view text, const GuiStyle& style = {});
    static bool LayoutButton(std::string_view label, float height);

    // What the last completed frame drew, in drawing order.
    static const std::vector<GuiRecord>& LastFrame();
    // The first record of the last frame with this kind and text, or null; valid until the next
    // frame ends.
    static const GuiRecord* Find(GuiKind kind, std::string_view text);

    // The next drawing of a button labelled `label` reports a press, once per call.
    static void PressButton(std::string label);

    // Hooks the frame's start and end of drawing into the frame loop; every call above does
    // this on first use, and the hooks outlive Application::Reset().
    static void Install();
    // Forgets recorded frames, pending presses and open windows or scroll areas (tests).
    static void Reset();
};

}  // namespace engine
