// Utility operations on what is drawn: text measuring, render-texture cameras, grey rendering of
// interface subtrees (undone exactly), clip ranges and model materials.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/content/Asset.h"
#include "engine/core/Log.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/RenderTexture.h"
#include "engine/widgets/Graphics.h"
#include "ui/Defaults.h"
#include "ui/MeshEffects.h"
#include "ui/TextEx.h"
#include "ui/Utility.h"
#include "ui/UtilityChecks.h"

namespace moonport {

using utility_detail::Need;

namespace {

// What greying changed on one graphic, to be put back.
struct GreySaved {
    engine::Handle<engine::Component> graphic;
    std::shared_ptr<engine::Material> material;
    bool colorChanged = false;
    engine::Color color;
    bool outlineDisabled = false;
};

std::vector<GreySaved>& GreyStore() {
    static std::vector<GreySaved> store;
    return store;
}

GreySaved& Saved(engine::Graphic* g) {
    auto& store = GreyStore();
    std::erase_if(store, [](const GreySaved& s) { return !s.graphic.alive(); });
    for (auto& s : store) {
        if (s.graphic.get() == g) {
            return s;
        }
    }
    GreySaved s;
    s.graphic = engine::Handle<engine::Component>(static_cast<engine::Component*>(g));
    s.material = g->material();
    store.push_back(std::move(s));
    return store.back();
}

const GreySaved* FindSaved(engine::Graphic* g) {
    for (auto& s : GreyStore()) {
        if (s.graphic.get() == g) {
            return &s;
        }
    }
    return nullptr;
}

void Forget(engine::Graphic* g) {
    std::erase_if(GreyStore(),
                  [g](const GreySaved& s) { return !s.graphic.alive() || s.graphic.get() == g; });
}

std::shared_ptr<engine::Material> NewGrayMaterial() {
    auto material =
        engine::Material::Create(engine::Shader::Find(ui::kDefaultUiShader), ui::kGrayMaterialName);
    if (auto gray = Utility::FindShader(ui::kGrayShader)) {
        material->SetShader(gray);
    } else {
        engine::Log::Error(std::string("[UI] Failed to find the shader '") + ui::kGrayShader +
                           "': grey images keep the default shader.");
    }
    return material;
}

// The settings `text` lays out with in its own rectangle, at `scale`; `caller` names the
// operation when the text element is missing.
engine::TextGenerationSettings LayoutSettings(engine::Text* text, float scale, const char* caller) {
    if (text == nullptr) {
        throw std::invalid_argument(std::string(caller) + ": the text element is missing");
    }
    auto settings = text->GetGenerationSettings(text->transform().sizeDelta());
    settings.scaleFactor = scale;
    return settings;
}

}  // namespace

// --- text measuring ---

float Utility::GetTextHeight(engine::Text* text, const std::string& content, float scale) {
    const auto settings = LayoutSettings(text, scale, "GetTextHeight");
    return text->cachedTextGeneratorForLayout().GetPreferredHeight(content, settings);
}

float Utility::GetTextWidth(engine::Text* text, const std::string& content, float scale) {
    const auto settings = LayoutSettings(text, scale, "GetTextWidth");
    return text->cachedTextGeneratorForLayout().GetPreferredWidth(content, settings);
}

// --- render-texture cameras ---

namespace {

void AttachRenderTexture(engine::RawImage* image, engine::Camera* cam, int width, int height, bool clear) {
    if (image == nullptr || cam == nullptr) {
        throw std::invalid_argument("AddRenderTextureCamera: the raw image or the camera is missing");
    }
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("Failed to make a render texture of " + std::to_string(width) + "x" +
                                    std::to_string(height) + ": both sides must be at least 1 pixel");
    }
    auto texture = std::make_shared<engine::RenderTexture>(
        engine::RenderTextureDescriptor{width, height, 0, engine::FilterMode::Bilinear},
        "RenderTextureCamera");
    image->SetRenderTexture(texture);
    cam->SetTargetTexture(texture);
    if (clear) {
        cam->clearFlags = engine::CameraClearFlags::SolidColor;
    }
}

}  // namespace

void Utility::AddRenderTextureCamera(engine::RawImage* image, engine::Camera* cam, int level, float multi) {
    (void)level;  // the rasteriser draws without multi-sampling
    if (image == nullptr) {
        throw std::invalid_argument("AddRenderTextureCamera: the raw image is missing");
    }
    const auto& t = image->transform();
    AttachRenderTexture(image, cam, static_cast<int>(t.localScale().x * t.sizeDelta().x * multi),
                        static_cast<int>(t.localScale().y * t.sizeDelta().y * multi), true);
}

void Utility::AddRenderTextureMainCamera(engine::RawImage* image, engine::Camera* cam) {
    if (image == nullptr) {
        throw std::invalid_argument("AddRenderTextureMainCamera: the raw image is missing");
    }
    const auto& t = image->transform();
    AttachRenderTexture(image, cam, static_cast<int>(t.sizeDelta().x), static_cast<int>(t.sizeDelta().y),
                        false);
}

// --- grey rendering ---

void Utility::GrayGraphics(const std::vector<engine::Graphic*>& graphics) {
    auto material = NewGrayMaterial();
    for (engine::Graphic* g : graphics) {
        Saved(g);
        g->SetMaterial(material);
    }
}

void Utility::UngrayGraphics(const std::vector<engine::Graphic*>& graphics) {
    for (engine::Graphic* g : graphics) {
        const GreySaved* saved = FindSaved(g);
        g->SetMaterial(saved != nullptr ? saved->material : nullptr);
        Forget(g);
    }
}

void Utility::SetGraying(engine::GameObject* obj, bool isGraying, bool isGrayChildren) {
    engine::GameObject& root = Need(obj, "SetGraying");
    std::vector<engine::Graphic*> images;
    if (auto* own = root.GetComponent<engine::Image>()) {
        images.push_back(own);
    }
    if (isGrayChildren) {
        for (engine::Image* img : root.GetComponentsInChildren<engine::Image>(false)) {
            if (std::find(images.begin(), images.end(), img) == images.end()) {
                images.push_back(img);
            }
        }
    }
    if (isGraying) {
        GrayGraphics(images);
    } else {
        UngrayGraphics(images);
    }
}

void Utility::SetGraying(engine::GameObject* obj, bool isGraying, engine::Color color, bool isGrayChildren) {
    SetGraying(obj, isGraying, isGrayChildren);
    if (!isGrayChildren) {
        return;
    }
    engine::GameObject& root = *obj;
    if (isGraying) {
        for (engine::Text* text : root.GetComponentsInChildren<engine::Text>(false)) {
            GreySaved& saved = Saved(text);
            if (auto* outline = text->gameObject()->GetComponent<OutlineEx>();
                outline != nullptr && outline->enabled()) {
                outline->SetEnabled(false);
                saved.outlineDisabled = true;
                text->SetMaterial(nullptr);
            }
            if (!saved.colorChanged) {
                saved.colorChanged = true;
                saved.color = text->color();
            }
            text->SetColor({0.5f, 0.5f, 0.5f, 1});
        }
        return;
    }
    for (engine::Text* text : root.GetComponentsInChildren<engine::Text>(false)) {
        const GreySaved* saved = FindSaved(text);
        auto* outline = text->gameObject()->GetComponent<OutlineEx>();
        const bool wasDisabled = saved != nullptr && saved->outlineDisabled;
        if (outline != nullptr &&
            (wasDisabled || (dynamic_cast<TextEx*>(text) != nullptr && !outline->enabled()))) {
            const auto& m = text->material();
            if (!m || m->name() == ui::kDefaultMaterialName) {
                outline->SetEnabled(true);
                if (saved != nullptr && saved->material) {
                    text->SetMaterial(saved->material);
                } else if (auto shader = FindShader(ui::kOutlineShader)) {
                    text->SetMaterial(engine::Material::Create(shader));
                }
                outline->UpdateAlpha();
            }
        }
        // The colour it had before greying; the given colour for texts greyed elsewhere.
        text->SetColor(saved != nullptr && saved->colorChanged ? saved->color : color);
        Forget(text);
    }
}

// --- clip ranges ---

engine::Vector4 Utility::ClipRange(engine::GameObject* trans, float x1, float y1, float x2, float y2) {
    const auto& t = Need(trans, "SetClipRange").transform();
    const engine::Vector3 p = t.position();
    const engine::Vector3 s = t.lossyScale();
    const engine::Rect r = t.rect();
    const engine::Vector2 pv = t.pivot();
    const float w = r.width, h = r.height;
    return {p.x - s.x * (pv.x * w - x1), p.y - s.y * (pv.y * h - y1), p.x + s.x * ((1 - pv.x) * w - x2),
            p.y + s.y * ((1 - pv.y) * h - y2)};
}

void Utility::SetClipRange(engine::GameObject* go, engine::GameObject* trans, float x1, float y1, float x2,
                           float y2) {
    const engine::Vector4 clip = ClipRange(trans, x1, y1, x2, y2);
    for (engine::Graphic* g : Need(go, "SetClipRange").GetComponentsInChildren<engine::Graphic>(false)) {
        if (g->material()) {
            auto copy = g->material()->Clone();
            copy->SetVector("_Clip", clip);
            g->SetMaterial(copy);
        }
    }
}

// --- model materials ---

std::vector<std::shared_ptr<engine::Material>> Utility::NewModelMaterial(engine::GameObject* go) {
    std::vector<std::shared_ptr<engine::Material>> copies;
    for (engine::Graphic* g : Need(go, "NewModelMaterial").GetComponentsInChildren<engine::Graphic>(false)) {
        if (g->material()) {
            auto copy = g->material()->Clone();
            g->SetMaterial(copy);
            copies.push_back(std::move(copy));
        }
    }
    return copies;
}

}  // namespace moonport
