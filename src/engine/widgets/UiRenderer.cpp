/*
 * Draws canvases and the immediate on-screen layer through the rasteriser. Canvases tied to a
 * camera go into its colour target from a pipeline callback, which InstallCameraDrawing must have
 * added; RenderFrame draws those without a camera into the screen image, and DrawCanvas draws one
 * canvas into a given target. All three take their items from CanvasUpdate and pass them through
 * DrawAll to DrawGraphic, which builds a mesh, clips it by the masks above and hands it to
 * DrawMesh. DrawGui instead makes quads and text from a list of records and does not add to the
 * count of graphics drawn.
 */
#include "engine/widgets/UiRenderer.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "engine/content/Asset.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/Mesh.h"
#include "engine/gfx/Rasterizer.h"
#include "engine/gfx/RenderPipeline.h"
#include "engine/gfx/Shading.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/CanvasUpdate.h"
#include "engine/widgets/Graphics.h"
#include "engine/widgets/Gui.h"
#include "engine/widgets/Mask.h"
#include "engine/widgets/UiDefaults.h"

namespace engine {
namespace {

int gLastDrawn = 0;
// Stays set once the interface has drawn: RenderFrame then goes on clearing the screen even with
// no canvas left, so that the last picture does not remain.
bool gScreenTouched = false;
int gCameraCallback = 0;
long long gCountedFrame = -1;  // the frame whose draws gLastDrawn counts

// The screen rectangle a graphic is clipped to: the intersection of the masks above it.
bool ClipFor(const Graphic* g, const Camera* cam, RectInt& clip) {
    bool any = false;
    // Starts far wider than a screen, so the first mask sets the bounds. Masks spanning x 0..100
    // and 50..200 leave 50..100.
    float x0 = -1e9f, y0 = -1e9f, x1 = 1e9f, y1 = 1e9f;
    // The walk begins at the graphic's own object, so a mask there clips its own graphic too.
    for (const GameObject* o = g->gameObject(); o != nullptr; o = o->parent()) {
        bool masks = false;
        for (auto& c : o->components()) {
            if (!c->destroyed() && c->enabled() &&
                (dynamic_cast<RectMask2D*>(c.get()) != nullptr || dynamic_cast<Mask*>(c.get()) != nullptr)) {
                masks = true;
            }
        }
        if (!masks) {
            continue;
        }
        any = true;
        // Inside out at first, so that the first corner sets both ends. The result is the box
        // around the projected corners: a turned mask clips to its upright box.
        float mx0 = 1e9f, my0 = 1e9f, mx1 = -1e9f, my1 = -1e9f;
        for (const Vector3& w : o->transform().GetWorldCorners()) {
            Vector2 s = RectTransformUtility::WorldToScreenPoint(cam, w);
            mx0 = std::min(mx0, s.x);
            my0 = std::min(my0, s.y);
            mx1 = std::max(mx1, s.x);
            my1 = std::max(my1, s.y);
        }
        x0 = std::max(x0, mx0);
        y0 = std::max(y0, my0);
        x1 = std::min(x1, mx1);
        y1 = std::min(y1, my1);
    }
    if (!any) {
        return false;
    }
    // The size comes from the rounded edges: 10.4..20.6 gives 10 and 21, a width of 11. Masks that
    // do not meet leave a crossed range, which becomes size 0 and makes DrawGraphic draw nothing.
    const int ix0 = static_cast<int>(std::lround(x0)), iy0 = static_cast<int>(std::lround(y0));
    clip = {ix0, iy0, std::max(0, static_cast<int>(std::lround(x1)) - ix0),
            std::max(0, static_cast<int>(std::lround(y1)) - iy0)};
    return true;
}

// Whether a graphic is hidden as its mask's own graphic.
bool HiddenMaskGraphic(const Graphic* g) {
    // Hides the mask's own picture and nothing more: ClipFor does not look at showMaskGraphic and
    // still clips what lies below.
    auto* m = g->gameObject()->GetComponent<Mask>();
    return m != nullptr && m->enabled() && !m->showMaskGraphic;
}

void ToMesh(const Graphic& g, const Camera* cam, Mesh& mesh) {
    mesh.Clear();
    const VertexHelper& vh = g.mesh();
    const Transform& t = g.transform();
    const auto& verts = vh.vertices();
    mesh.positions.reserve(verts.size());
    mesh.colors.reserve(verts.size());
    for (auto& ch : mesh.uv) {
        ch.reserve(verts.size());
    }
    (void)cam;
    // The rasteriser carries four uv channels and no normals or tangents: on canvases that ask
    // for both, uv3 carries them packed, (r * 255 * 256 + g * 255, b * 255 * 256 + tangent.x).
    const Canvas* canvas = g.canvas();
    const bool packNormals = canvas != nullptr && canvas->HasChannel(ShaderChannels::Normal) &&
                             canvas->HasChannel(ShaderChannels::Tangent);
    auto byte = [](float f) { return std::round(std::clamp(f, 0.0f, 1.0f) * 255.0f); };
    for (const UIVertex& v : verts) {
        mesh.positions.push_back(t.TransformPoint(v.position));
        mesh.colors.push_back(v.color.ToColor());
        mesh.uv[0].push_back(v.uv0);
        mesh.uv[1].push_back(v.uv1);
        mesh.uv[2].push_back(v.uv2);
        if (packNormals) {
            // A normal of (1, 0.5, 0.2) with a tangent.x of 3 gives (255 * 256 + 128, 51 * 256 +
            // 3) = (65408, 13059). Neither value exceeds 65535, which a float holds exactly. The
            // tangent is taken as a whole number, not scaled by 255.
            mesh.uv[3].push_back(
                {byte(v.normal.x) * 256 + byte(v.normal.y),
                 byte(v.normal.z) * 256 + std::clamp(std::round(v.tangent.x), 0.0f, 255.0f)});
        } else {
            mesh.uv[3].push_back(v.uv3);
        }
    }
    mesh.indices.reserve(vh.indices().size());
    for (int i : vh.indices()) {
        mesh.indices.push_back(static_cast<std::uint32_t>(i));
    }
}

void DrawGraphic(Graphic& g, RenderTexture& target, const Camera* cam, Mesh& mesh) {
    if (g.mesh().indices().empty() || HiddenMaskGraphic(&g)) {
        return;
    }
    ToMesh(g, cam, mesh);
    render::DrawParams p;
    // Declared out here, like clipMatrix below, because the draw parameters hold a pointer to it
    // that must last until DrawMesh.
    RectInt clip;
    if (ClipFor(&g, cam, clip)) {
        if (clip.width <= 0 || clip.height <= 0) {
            return;
        }
        p.clip = &clip;
    }
    p.mainTexture = g.mainTextureView();
    const Material* material = g.material().get();
    // The material goes along only if its shader has a known first pass; otherwise the parameter
    // is left unset.
    if (material != nullptr && material->shader() &&
        ShaderPasses::Find(material->shader()->name(), 0) != nullptr) {
        p.material = material;
    }
    glm::mat4 clipMatrix;
    if (cam != nullptr) {
        clipMatrix = cam->worldToClipMatrix();
        p.objectToClip = &clipMatrix;
    }
    // A graphic that fails is logged and not counted, and the rest are still drawn.
    try {
        render::DrawMesh(target, mesh, p);
        ++gLastDrawn;
    } catch (const std::exception& e) {
        Log::Error("[UI] Failed to draw '" + g.gameObject()->name() + "': " + e.what() + ".");
    }
}

// Starts the count of graphics drawn when a new frame draws its first.
void CountFrom(long long frame) {
    if (gCountedFrame != frame) {
        gCountedFrame = frame;
        gLastDrawn = 0;
    }
}

void DrawAll(const std::vector<CanvasUpdate::DrawItem>& items, RenderTexture& target, const Camera* camera) {
    Mesh mesh;
    for (const auto& item : items) {
        if (item.graphic->isActiveAndEnabled()) {
            DrawGraphic(*item.graphic, target, camera, mesh);
        }
    }
}

}  // namespace

bool UiRenderer::enabled() {
    // Read once per run, so a later change of the setting has no effect; only the exact text
    // "false" switches drawing off.
    static const bool on = BuildSettings::Get(ui_defaults::kDrawSetting, "true") != "false";
    return on;
}

int UiRenderer::lastDrawCount() {
    return gLastDrawn;
}

void UiRenderer::DrawCanvas(Canvas* root, RenderTexture& target, const Camera* camera) {
    DrawAll(CanvasUpdate::DrawItems(root), target, camera);
}

void UiRenderer::InstallCameraDrawing() {
    // An id alone is not enough, since the pipeline may no longer hold the callback. Adding a
    // second one beside a live first would draw the canvases twice.
    if (gCameraCallback != 0 && RenderPipeline::HasCallback(gCameraCallback)) {
        return;
    }
    gCameraCallback = RenderPipeline::AddCameraCallback(
        RenderPassEvent::AfterRenderingTransparents,
        [](Camera& camera, ScriptableRenderContext&) { DrawCamera(camera); });
}

void UiRenderer::DrawCamera(const Camera& camera) {
    // Comes before the test, so that a new frame's count starts at 0 even when drawing is off.
    CountFrom(CanvasUpdate::frame());
    if (!enabled()) {
        return;
    }
    CanvasUpdate::RunOncePerFrame();
    const auto items = CanvasUpdate::DrawItemsFor(&camera);
    if (!items.empty()) {
        DrawAll(items, camera.colorTarget(), &camera);
    }
}

void UiRenderer::RenderFrame() {
    CountFrom(CanvasUpdate::frame());
    if (!enabled() || !RenderPipeline::drawingThisFrame()) {
        return;
    }
    if (CanvasUpdate::RootCanvases().empty() && !gScreenTouched) {
        return;
    }
    gScreenTouched = true;
    RenderPipeline::ClearScreenOnce();  // the cameras' picture, when they drew one, is kept
    DrawAll(CanvasUpdate::DrawItemsFor(nullptr), ScreenImage(), nullptr);
}

void UiRenderer::DrawGui(const std::vector<GuiRecord>& records, RenderTexture& target) {
    if (!enabled() || records.empty() || !RenderPipeline::drawingThisFrame()) {
        return;
    }
    gScreenTouched = true;
    static std::unordered_map<std::string, TextGenerator> cache;
    // Text that keeps changing, such as a counter, adds an entry per wording, so the cache is
    // emptied when it grows large.
    if (cache.size() > 512) {
        cache.clear();
    }
    const float h = static_cast<float>(target.height());
    std::unordered_map<int, Rect> windows;
    Mesh mesh;
    auto quad = [&](Rect r, Color c) {
        mesh.Clear();
        // Records count y down from the top, the target up from the bottom: on a target 600 high,
        // y 20 and height 30 put the upper edge at 580 and the lower at 550.
        Vector3 a{r.x, h - r.y - r.height, 0}, b{r.x, h - r.y, 0}, d{r.x + r.width, h - r.y, 0},
            e{r.x + r.width, h - r.y - r.height, 0};
        mesh.AddQuad({a, b, d, e}, {Vector2{0, 0}, Vector2{0, 1}, Vector2{1, 1}, Vector2{1, 0}}, c);
        render::DrawMesh(target, mesh);
    };
    auto text = [&](Rect r, const std::string& s, int size, bool bold, Color c, TextAnchor anchor,
                    bool wrap = true) {
        if (s.empty()) {
            return;
        }
        TextGenerationSettings st;
        st.fontSize = size > 0 ? size : 14;
        st.color = c;
        st.fontStyle = bold ? FontStyle::Bold : FontStyle::Normal;
        st.textAnchor = anchor;
        st.generationExtents = {r.width, r.height};
        // Makes the vertices count from the rectangle's lower left corner, which ox and oy below
        // then put in place.
        st.pivot = {0, 0};
        st.richText = false;
        st.verticalOverflow = VerticalWrapMode::Overflow;
        st.horizontalOverflow = wrap ? HorizontalWrapMode::Wrap : HorizontalWrapMode::Overflow;
        // Position and colour are left out: moved text finds its layout again, while another
        // colour changes the settings and makes Populate lay the text out anew.
        std::string key = s + '\x1f' + std::to_string(st.fontSize) + (bold ? "b" : "") + (wrap ? "" : "n") +
                          std::to_string(static_cast<int>(anchor)) + ':' + std::to_string(r.width) + 'x' +
                          std::to_string(r.height);
        TextGenerator& gen = cache[key];
        gen.Populate(s, st);
        mesh.Clear();
        const float ox = r.x, oy = h - r.y - r.height;
        const auto& v = gen.verts();
        for (size_t i = 0; i + 3 < v.size(); i += 4) {
            auto at = [&](size_t k) { return Vector3{v[k].position.x + ox, v[k].position.y + oy, 0}; };
            mesh.AddQuad({at(i), at(i + 1), at(i + 2), at(i + 3)},
                         {v[i].uv0, v[i + 1].uv0, v[i + 2].uv0, v[i + 3].uv0}, v[i].color.ToColor());
        }
        if (mesh.vertexCount() == 0) {
            return;
        }
        render::DrawParams p;
        auto tex = gen.texture();
        if (tex) {
            p.mainTexture = ViewOf(*tex);
        }
        render::DrawMesh(target, mesh, p);
    };
    for (const GuiRecord& r : records) {
        Rect rect = r.rect;
        // Places in a window count from its corner, so the Window record must come before those
        // with its id: with a window at (100, 50), a button at (10, 30) lands at (110, 80). With
        // no window recorded yet, the place is taken as it stands.
        if (r.windowId >= 0 && r.kind != GuiKind::Window) {
            if (auto it = windows.find(r.windowId); it != windows.end()) {
                rect.x += it->second.x;
                rect.y += it->second.y;
            }
        }
        try {
            switch (r.kind) {
                case GuiKind::Window:
                    windows[r.windowId] = r.rect;
                    quad(rect, {0.08f, 0.08f, 0.1f, 0.85f});
                    text({rect.x + 6, rect.y + 2, rect.width - 12, 18}, r.text, 14, true, {1, 1, 1, 1},
                         TextAnchor::MiddleCenter);
                    break;
                case GuiKind::Button:
                    quad(rect, {0.3f, 0.3f, 0.35f, 0.9f});
                    text(rect, r.text, r.fontSize, r.bold, {1, 1, 1, 1}, TextAnchor::MiddleCenter);
                    break;
                case GuiKind::Label:
                    text(rect, r.text, r.fontSize, r.bold, r.color, TextAnchor::UpperLeft, r.wordWrap);
                    break;
                case GuiKind::ScrollView:
                    break;
            }
        } catch (const std::exception& e) {
            // Unlike a failing canvas graphic, a failing record ends the layer for this call,
            // which leaves one message instead of one per record.
            Log::Error(std::string("[UI] Failed to draw the on-screen layer: ") + e.what() + ".");
            return;
        }
    }
}

}  // namespace engine
