/*
 * Cuts a hole for one target element into a mask image, lays a frame over that target and decides
 * which touches the mask takes. Guide stores the canvas, target and offset, places the frame and
 * passes the target's rectangle to SetHole; Update repeats that call while both a target and a
 * canvas are set. A changed hole marks the image's vertices dirty, and ModifyMesh then replaces
 * its quad with parts around the hole. Touches are tested against the frame instead, so none gets
 * through until Guide has found one.
 */
#include "ui/components/GuideMask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/content/SceneFile.h"
#include "engine/core/Log.h"
#include "engine/core/ScriptHost.h"
#include "engine/widgets/Selectables.h"
#include "engine/widgets/UIVertex.h"
#include "ui/Utility.h"

namespace moonport {
namespace {

using engine::GameObject;
using engine::Vector2;
using engine::Vector3;

void SetRectSize(engine::Transform& t, Vector2 size) {
    t.MakeRect();
    t.SetSizeWithCurrentAnchors(0, size.x);
    t.SetSizeWithCurrentAnchors(1, size.y);
}

// A quad of `from` with the corners (x0, y0)-(x1, y1), its texture coordinates where they fall.
void AddPart(engine::VertexHelper& vh, const engine::UIVertex& from, engine::Rect whole,
             engine::Vector2 uvMin, engine::Vector2 uvMax, float x0, float y0, float x1, float y1) {
    // A part is empty where the hole reaches the quad's edge: with hy0 equal to y0 the strip below
    // has no height and adds no vertices.
    if (x1 <= x0 || y1 <= y0) {
        return;
    }
    // Linear between the quad's two corners: with whole.x 0, width 200 and u running from 0 to 1,
    // x = 50 gives u = 0.25. The division relies on ModifyMesh having turned away a quad without
    // width or height.
    auto uv = [&](float x, float y) {
        return engine::Vector2{uvMin.x + (uvMax.x - uvMin.x) * (x - whole.x) / whole.width,
                               uvMin.y + (uvMax.y - uvMin.y) * (y - whole.y) / whole.height};
    };
    // Earlier parts are already in the mesh, so the triangle indices count from here.
    const int first = vh.currentVertCount();
    for (auto [x, y] : {std::pair{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}) {
        // Starting from a copy keeps the other vertex data of `from`; only the position and uv0
        // differ between corners.
        engine::UIVertex v = from;
        v.position = {x, y, from.position.z};
        v.uv0 = uv(x, y);
        vh.AddVert(v);
    }
    vh.AddTriangle(first, first + 1, first + 2);
    vh.AddTriangle(first + 2, first + 3, first);
}

}  // namespace

void GuideMask::Awake() {
    if (GameObject* parent = gameObject()->parent()) {
        point1 = engine::Handle<GameObject>(parent->FindChild("point1"));
        point2 = engine::Handle<GameObject>(parent->FindChild("point2"));
        guideRect = engine::Handle<GameObject>(parent->FindChild("guideImg"));
    }
    // An image assigned beforehand is kept.
    if (!guideMask) {
        guideMask = engine::Handle<engine::Image>(gameObject()->GetComponent<engine::Image>());
    }
    Instance = engine::Handle<GuideMask>(this);
}

Vector2 GuideMask::WorldToScreenPoint(engine::Canvas* canvas, Vector3 world) {
    if (canvas == nullptr) {
        throw std::invalid_argument("GuideMask.WorldToScreenPoint needs a canvas");
    }
    const engine::Camera* cam = canvas->worldCamera();
    const Vector2 screen = engine::RectTransformUtility::WorldToScreenPoint(cam, world);
    Vector2 local;
    engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(canvas->transform(), screen, cam, local);
    return local;
}

Vector3 GuideMask::GetGuideObjPos(engine::Canvas* canvas, GameObject* target, const engine::Camera* camera) {
    if (canvas == nullptr || target == nullptr) {
        throw std::invalid_argument("GuideMask.GetGuideObjPos needs a canvas and a target");
    }
    // Two cameras take part: `camera` projects the target to the screen, the canvas's own world
    // camera brings that point back into the canvas. They may differ when the target is drawn by
    // another camera.
    const Vector2 screen =
        engine::RectTransformUtility::WorldToScreenPoint(camera, target->transform().position());
    const Vector2 local = Utility::ScreenPointToLocalPointInRectangle(canvas->gameObject(), screen.x,
                                                                      screen.y, canvas->worldCamera());
    return {local.x, local.y, 0};
}

// The values are stored before any check, so a null target also empties curTarget and Update stops
// calling here.
void GuideMask::Guide(engine::Canvas* canvas, GameObject* target, Vector3 offset) {
    curCanvas = engine::Handle<engine::Canvas>(canvas);
    curTarget = engine::Handle<GameObject>(target);
    curOffset = offset;
    if (target == nullptr) {
        return;
    }
    GameObject* frame = guideRect.get();
    // Update comes through here every frame, hence the warning flag; the missing canvas below
    // shares it, so only the first of the two problems is logged.
    if (frame == nullptr) {
        if (!warnedCanvas_) {
            warnedCanvas_ = true;
            engine::Log::Warning("[UI] The guide mask '" + gameObject()->name() +
                                 "' has no \"guideImg\" frame.");
        }
        // Without a targetRect the mask takes every touch.
        targetRect = nullptr;
        return;
    }
    const engine::Transform& t = target->transform();
    if (t.isRect()) {
        if (canvas == nullptr) {
            if (!warnedCanvas_) {
                warnedCanvas_ = true;
                engine::Log::Warning("[UI] The guide mask '" + gameObject()->name() +
                                     "' was given no canvas; the frame stays where it is.");
            }
        } else {
            const engine::Rect r = t.rect();
            Vector2 size{r.width * t.localScale().x, r.height * t.localScale().y};
            // The frame is 15 percent smaller than the target: 200 x 100 becomes 170 x 85.
            size = size - size * 0.15f;
            const auto corners = t.GetWorldCorners();
            const Vector2 bl = WorldToScreenPoint(canvas, corners[0]);
            const Vector2 tl = WorldToScreenPoint(canvas, corners[1]);
            const Vector2 br = WorldToScreenPoint(canvas, corners[3]);
            // Corners 0, 1 and 3 are bottom left, top left and bottom right. Taking the middle
            // between them makes the result independent of the target's pivot: (100, 50), (100,
            // 150) and (300, 50) give (200, 100), then the offset is added.
            const Vector3 centre = Vector3{bl.x + (br.x - bl.x) / 2, bl.y + (tl.y - bl.y) / 2, 0} + offset;
            for (GameObject* g : {frame, point1.get(), point2.get()}) {
                if (g != nullptr) {
                    SetRectSize(g->transform(), size);
                    g->transform().SetLocalPosition(centre);
                }
            }
        }
        // The hole needs no canvas, as it is measured in the mask's own space. It spans the whole
        // target, without the frame's reduction or offset. The minimum and absolute values keep
        // its size positive when the mask's axes run against the target's.
        const auto corners = t.GetWorldCorners();
        const Vector3 a = transform().InverseTransformPoint(corners[0]);
        const Vector3 b = transform().InverseTransformPoint(corners[2]);
        SetHole(
            engine::Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)});
    } else {
        SetHole(std::nullopt);
    }
    targetRect = &frame->transform();
}

void GuideMask::SetHole(std::optional<engine::Rect> hole) {
    // Guide runs every frame; without this comparison the image's mesh would be rebuilt each time
    // even for a target at rest.
    if (hole == hole_) {
        return;
    }
    hole_ = hole;
    if (engine::Graphic* image = graphic()) {
        image->SetVerticesDirty();
    }
}

void GuideMask::ModifyMesh(engine::VertexHelper& vh) {
    if (!hole_ || vh.currentVertCount() != 4 || vh.currentIndexCount() != 6) {
        return;  // no target, or an image that is not one quad: the mask stays whole
    }
    engine::UIVertex v[4];
    for (int i = 0; i < 4; ++i) {
        vh.PopulateUIVertex(v[i], i);
    }
    // The quad's corners, lowest first, and their texture coordinates.
    int low = 0, high = 0;
    // The coordinate sum finds the two opposite corners in whatever order the quad lists them:
    // (0,0), (0,100), (200,100), (200,0) have the sums 0, 100, 300 and 200, so low is 0 and high
    // is 2.
    for (int i = 1; i < 4; ++i) {
        if (v[i].position.x + v[i].position.y < v[low].position.x + v[low].position.y) {
            low = i;
        }
        if (v[i].position.x + v[i].position.y > v[high].position.x + v[high].position.y) {
            high = i;
        }
    }
    const engine::Rect whole{v[low].position.x, v[low].position.y, v[high].position.x - v[low].position.x,
                             v[high].position.y - v[low].position.y};
    if (whole.width <= 0 || whole.height <= 0) {
        return;
    }
    const float x0 = whole.x, y0 = whole.y, x1 = whole.x + whole.width, y1 = whole.y + whole.height;
    // The hole is cut down to the quad: for a quad from 0 to 200, a hole at x = -20 of width 70
    // becomes 0 to 50. One wholly outside collapses to no size, and the mesh is left untouched.
    const float hx0 = std::clamp(hole_->x, x0, x1), hx1 = std::clamp(hole_->x + hole_->width, x0, x1);
    const float hy0 = std::clamp(hole_->y, y0, y1), hy1 = std::clamp(hole_->y + hole_->height, y0, y1);
    if (hx1 <= hx0 || hy1 <= hy0) {
        return;
    }
    const engine::UIVertex from = v[low];
    const engine::Vector2 uvMin = v[low].uv0, uvMax = v[high].uv0;
    vh.Clear();
    // The strips below and above take the full width, the side parts only the hole's height, so no
    // two overlap; an overlap would show darker in a translucent mask. For a 200 x 100 quad with a
    // hole from (50, 20) to (150, 60) the areas are 4000, 8000, 2000 and 2000, the quad less the
    // hole's 4000.
    AddPart(vh, from, whole, uvMin, uvMax, x0, y0, x1, hy0);    // below the target
    AddPart(vh, from, whole, uvMin, uvMax, x0, hy1, x1, y1);    // above it
    AddPart(vh, from, whole, uvMin, uvMax, x0, hy0, hx0, hy1);  // left of it
    AddPart(vh, from, whole, uvMin, uvMax, hx1, hy0, x1, hy1);  // right of it
}

bool GuideMask::IsRaycastLocationValid(Vector2 screenPoint, const engine::Camera* eventCamera) {
    if (!canClick) {
        return true;
    }
    GameObject* frame = guideRect.get();
    // targetRect is a raw pointer, so it is compared with the current frame's transform before
    // anything reads through it.
    if (targetRect == nullptr || frame == nullptr || targetRect != &frame->transform()) {
        return true;
    }
    return !engine::RectTransformUtility::RectangleContainsScreenPoint(*targetRect, screenPoint, eventCamera);
}

void GuideMask::DispatchNotify() {
    if (auto* host = engine::ScriptHost::Current()) {
        host->DispatchNotify({std::string("Guide_Click"), std::int64_t{1}});
    }
}

void GuideMask::Update() {
    if (curTarget && curCanvas) {
        Guide(curCanvas.get(), curTarget.get(), curOffset);
    }
}

void GuideMask::ApplyFields(const nlohmann::json& fields) {
    engine::ReadField(fields, "canClick", canClick);
    engine::ReadField(fields, "canRay", canRay);
}

void RegisterGuideMask() {
    engine::ComponentTypes::Register(
        "GuideMask", [](GameObject* owner, const nlohmann::json& fields) -> engine::Component* {
            owner->transform().MakeRect();
            auto* made = owner->AddComponent<GuideMask>();
            made->ApplyFields(fields);
            return made;
        });
    engine::ComponentMethods::Register("GuideMask", "DispatchNotify", [](engine::Component& c) {
        if (auto* mask = dynamic_cast<GuideMask*>(&c)) {
            mask->DispatchNotify();
        }
    });
    // Registered with an empty body, so a layout naming this method finds it and nothing happens.
    engine::ComponentMethods::Register("GuideMask", "GuideNotify", [](engine::Component&) {});
}

engine::Component* GuideMask::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<GuideMask>();
    copy->point1 = point1;
    copy->point2 = point2;
    copy->guideRect = guideRect;
    copy->guideMask = guideMask;
    copy->curTarget = curTarget;
    copy->curOffset = curOffset;
    copy->curCanvas = curCanvas;
    copy->canClick = canClick;
    copy->canRay = canRay;
    // A raw pointer cannot go through the clone map, so only the fact that it meant the frame is
    // kept. The hole is not copied; the copy gets its own from its next Guide call.
    copy->targetIsFrame_ = targetRect != nullptr && guideRect && targetRect == &guideRect->transform();
    return copy;
}

void GuideMask::RemapClone(const engine::CloneMap& map) {
    point1 = map.Map(point1);
    point2 = map.Map(point2);
    guideRect = map.Map(guideRect);
    guideMask = map.Map(guideMask);
    curTarget = map.Map(curTarget);
    curCanvas = map.Map(curCanvas);
    // Must follow the mapping of guideRect, since the pointer is taken from the copy's own frame.
    targetRect = targetIsFrame_ && guideRect ? &guideRect->transform() : nullptr;
}

}  // namespace moonport
