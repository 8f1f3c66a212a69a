#include "ui/components/GuideMask.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/content/SceneFile.h"
#include "engine/core/Log.h"
#include "engine/core/ScriptHost.h"
#include "engine/widgets/Selectables.h"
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

}  // namespace

void GuideMask::Awake() {
    if (GameObject* parent = gameObject()->parent()) {
        point1 = engine::Handle<GameObject>(parent->FindChild("point1"));
        point2 = engine::Handle<GameObject>(parent->FindChild("point2"));
        guideRect = engine::Handle<GameObject>(parent->FindChild("guideImg"));
    }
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
    const Vector2 screen =
        engine::RectTransformUtility::WorldToScreenPoint(camera, target->transform().position());
    const Vector2 local = Utility::ScreenPointToLocalPointInRectangle(canvas->gameObject(), screen.x,
                                                                      screen.y, canvas->worldCamera());
    return {local.x, local.y, 0};
}

void GuideMask::Guide(engine::Canvas* canvas, GameObject* target, Vector3 offset) {
    curCanvas = engine::Handle<engine::Canvas>(canvas);
    curTarget = engine::Handle<GameObject>(target);
    curOffset = offset;
    if (target == nullptr) {
        return;
    }
    GameObject* frame = guideRect.get();
    if (frame == nullptr) {
        if (!warnedCanvas_) {
            warnedCanvas_ = true;
            engine::Log::Warning("[UI] The guide mask '" + gameObject()->name() +
                                 "' has no \"guideImg\" frame.");
        }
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
            size = size - size * 0.15f;
            const auto corners = t.GetWorldCorners();
            const Vector2 bl = WorldToScreenPoint(canvas, corners[0]);
            const Vector2 tl = WorldToScreenPoint(canvas, corners[1]);
            const Vector2 br = WorldToScreenPoint(canvas, corners[3]);
            const Vector3 centre = Vector3{bl.x + (br.x - bl.x) / 2, bl.y + (tl.y - bl.y) / 2, 0} + offset;
            for (GameObject* g : {frame, point1.get(), point2.get()}) {
                if (g != nullptr) {
                    SetRectSize(g->transform(), size);
                    g->transform().SetLocalPosition(centre);
                }
            }
        }
    }
    targetRect = &frame->transform();
}

bool GuideMask::IsRaycastLocationValid(Vector2 screenPoint, const engine::Camera* eventCamera) {
    if (!canClick) {
        return true;
    }
    GameObject* frame = guideRect.get();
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
    targetRect = targetIsFrame_ && guideRect ? &guideRect->transform() : nullptr;
}

}  // namespace moonport
