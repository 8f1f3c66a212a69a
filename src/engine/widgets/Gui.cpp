/*
 * Turns immediate-mode widget calls into a list of records per frame and draws that list when the
 * frame's drawing ends. A drawing call goes through Ensure, which installs the hooks and opens a
 * frame if none is open, and then Add, which stamps the record with the enclosing window and
 * scroll depth. Areas form a stack whose back entry is the column that layout widgets fill;
 * windows and scroll views push and pop it. EndFrame hands the finished list to LastFrame and
 * Find, so those never show a frame still being drawn.
 */
#include "engine/widgets/Gui.h"

#include <exception>
#include <map>
#include <stdexcept>

#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/RenderPipeline.h"
#include "engine/widgets/UiRenderer.h"

namespace engine {
namespace {

// Rough metrics of the default skin; only layout positions depend on them.
constexpr float kWindowPadding = 6;
constexpr float kWindowTitleHeight = 20;
constexpr float kDefaultLineHeight = 20;
constexpr float kLineExtra = 6;  // space around the glyphs of a label line
constexpr float kSpacing = 2;

// A column that layout widgets fill from the top.
struct Area {
    float x = 0;
    float cursor = 0;
    float width = 0;
    bool scroll = false;
    size_t record = 0;  // scroll areas: index of their record
};

struct GuiState {
    std::vector<GuiRecord> current;
    std::vector<GuiRecord> last;
    // Presses still to be reported, counted by label. The transparent comparator lets TakePress
    // search with a string_view without building a string.
    std::map<std::string, int, std::less<>> pendingPresses;
    std::vector<Area> areas;
    std::vector<int> windows;
    int scrollDepth = 0;
    bool installed = false;
    bool inFrame = false;
};

GuiState& State() {
    static GuiState state;
    return state;
}

// Leaves one area as wide as the screen at the bottom of the stack. The layout code calls
// areas.back() unchecked, so the stack must never become empty.
void ClearNesting(GuiState& s) {
    auto& app = Application::Instance();
    s.areas.assign(1, Area{0, 0, static_cast<float>(app.screenWidth()), false, 0});
    s.windows.clear();
    s.scrollDepth = 0;
}

void BeginFrame() {
    auto& s = State();
    s.current.clear();
    ClearNesting(s);
    s.inFrame = true;
}

void EndFrame() {
    auto& s = State();
    if (s.scrollDepth > 0) {
        Log::Error("[Gui] Failed to close 'scroll view': BeginScrollView without EndScrollView.");
    }
    // Replaced even when nothing was drawn: the last frame is then empty, and the screen is
    // neither cleared nor drawn on below.
    s.last = std::move(s.current);
    // A moved-from vector has unspecified contents, so it is emptied before reuse.
    s.current.clear();
    ClearNesting(s);
    s.inFrame = false;
    if (!s.last.empty()) {
        RenderPipeline::ClearScreenOnce();
        UiRenderer::DrawGui(s.last, ScreenImage());
    }
}

GuiState& Ensure() {
    Gui::Install();
    auto& s = State();
    if (!s.inFrame) {
        BeginFrame();  // first use falls after this frame's start hook
    }
    return s;
}

// The returned reference points into the growing record list. Use it at once, since the next Add
// may move the records.
GuiRecord& Add(GuiState& s, GuiKind kind, std::string_view text, Rect rect, Color color, int fontSize = 0,
               bool bold = false) {
    GuiRecord r;
    r.kind = kind;
    r.text = std::string(text);
    r.rect = rect;
    r.color = color;
    r.fontSize = fontSize;
    r.bold = bold;
    r.windowId = s.windows.empty() ? -1 : s.windows.back();
    r.scrollDepth = s.scrollDepth;
    s.current.push_back(std::move(r));
    return s.current.back();
}

// Takes one press off the label's count and drops the entry at zero: with a count of 2, the next
// two drawings report a press and the third does not. Only the label is compared, so of two
// buttons sharing one, the first drawn takes the press.
bool TakePress(GuiState& s, std::string_view label) {
    auto it = s.pendingPresses.find(label);
    if (it == s.pendingPresses.end()) {
        return false;
    }
    if (--it->second <= 0) {
        s.pendingPresses.erase(it);
    }
    return true;
}

bool DrawButton(GuiState& s, Rect rect, std::string_view label, Color color) {
    bool pressed = TakePress(s, label);
    Add(s, GuiKind::Button, label, rect, color).pressed = pressed;
    return pressed;
}

// The cursor ends one spacing below the widget: a height of 20 at cursor 0 moves it to 22.
Rect NextLayoutRect(GuiState& s, float height) {
    Area& area = s.areas.back();
    Rect r{area.x, area.cursor, area.width, height};
    area.cursor += height + kSpacing;
    return r;
}

}  // namespace

void Gui::Install() {
    auto& s = State();
    if (s.installed) {
        return;
    }
    // Reset leaves this flag set, since a second pair of hooks would begin and end every frame
    // twice.
    s.installed = true;
    auto& app = Application::Instance();
    app.AddFrameHook(FramePhase::Draw, [] { BeginFrame(); });
    app.AddFrameHook(FramePhase::DrawEnd, [] { EndFrame(); });
}

void Gui::Reset() {
    auto& s = State();
    s.current.clear();
    s.last.clear();
    s.pendingPresses.clear();
    ClearNesting(s);
    s.inFrame = false;
}

bool Gui::Button(Rect rect, std::string_view label) {
    return Button(rect, label, Color{});
}

bool Gui::Button(Rect rect, std::string_view label, Color color) {
    return DrawButton(Ensure(), rect, label, color);
}

void Gui::Label(Rect rect, std::string_view text, const GuiStyle& style) {
    Add(Ensure(), GuiKind::Label, text, rect, style.color, style.fontSize, style.bold).wordWrap =
        style.wordWrap;
}

Rect Gui::Window(int id, Rect rect, const std::function<void(int)>& content, std::string_view title) {
    auto& s = Ensure();
    Add(s, GuiKind::Window, title, rect, Color{});
    const size_t areaDepth = s.areas.size();
    const int scrollDepth = s.scrollDepth;
    s.windows.push_back(id);
    // Content starts at 6, 20 inside the window, and a window 200 wide leaves 188 for it. The
    // enclosing area's cursor stays put, so a window takes no room in the layout around it.
    s.areas.push_back(Area{kWindowPadding, kWindowTitleHeight, rect.width - 2 * kWindowPadding, false, 0});

    // Leaves the nesting as it found it, also when the content throws.
    struct Restore {
        GuiState& s;
        size_t areaDepth;
        int scrollDepth;
        size_t windowDepth;
        ~Restore() {
            // While an exception unwinds, a scroll view left open is only its consequence, so it
            // is not logged.
            if (s.scrollDepth != scrollDepth && std::uncaught_exceptions() == 0) {
                Log::Error("[Gui] Failed to close 'scroll view': BeginScrollView without EndScrollView.");
            }
            s.areas.resize(areaDepth);
            s.scrollDepth = scrollDepth;
            s.windows.resize(windowDepth);
        }
    } restore{s, areaDepth, scrollDepth, s.windows.size() - 1};

    if (content) {
        content(id);
    }
    return rect;
}

Vector2 Gui::BeginScrollView(Vector2 scrollPosition) {
    auto& s = Ensure();
    // A copy, because the push_back below can move the areas.
    const Area parent = s.areas.back();
    Add(s, GuiKind::ScrollView, {}, Rect{parent.x, parent.cursor, parent.width, 0}, Color{});
    // The record's height is still 0 and EndScrollView fills it in. It is found again by index, as
    // later records may move the list.
    s.areas.push_back(Area{parent.x, 0, parent.width, true, s.current.size() - 1});
    ++s.scrollDepth;
    return scrollPosition;
}

void Gui::EndScrollView() {
    auto& s = Ensure();
    // The bottom area and window areas are not scroll areas, so a call inside a window cannot
    // close a scroll view opened outside it.
    if (s.areas.size() < 2 || !s.areas.back().scroll) {
        throw std::logic_error("EndScrollView without a matching BeginScrollView");
    }
    Area inner = s.areas.back();
    s.areas.pop_back();
    --s.scrollDepth;
    // Drops the spacing after the last widget: two labels of 20 leave the cursor at 44, so the
    // height is 42 and the parent moves on by 44. An empty view has height 0 and still moves the
    // parent by 2.
    const float contentHeight = inner.cursor > 0 ? inner.cursor - kSpacing : 0;
    if (inner.record < s.current.size()) {
        s.current[inner.record].rect.height = contentHeight;
    }
    s.areas.back().cursor += contentHeight + kSpacing;
}

void Gui::LayoutLabel(std::string_view text, const GuiStyle& style) {
    auto& s = Ensure();
    // A font size of 14 gives a line of 20, a size of 24 one of 30.
    float height = style.fontSize > 0 ? static_cast<float>(style.fontSize) + kLineExtra : kDefaultLineHeight;
    Add(s, GuiKind::Label, text, NextLayoutRect(s, height), style.color, style.fontSize, style.bold);
}

bool Gui::LayoutButton(std::string_view label, float height) {
    auto& s = Ensure();
    return DrawButton(s, NextLayoutRect(s, height), label, Color{});
}

const std::vector<GuiRecord>& Gui::LastFrame() {
    return State().last;
}

const GuiRecord* Gui::Find(GuiKind kind, std::string_view text) {
    for (auto& r : State().last) {
        if (r.kind == kind && r.text == text) {
            return &r;
        }
    }
    return nullptr;
}

// A press waits across frames until a button with this label is drawn or Reset drops it.
void Gui::PressButton(std::string label) {
    Install();
    ++State().pendingPresses[std::move(label)];
}

}  // namespace engine
