#include "ui/Utility.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include "assets/Assets.h"
#include "assets/BundleRequest.h"
#include "bootconfig/EnvConfig.h"
#include "download/HashUtility.h"
#include "engine/content/Asset.h"
#include "engine/content/AssetBundle.h"
#include "engine/content/Resources.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/gfx/Camera.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/Graphics.h"
#include "engine/widgets/SceneExtras.h"
#include "engine/widgets/Selectables.h"
#include "lua/LuaManager.h"
#include "ui/Defaults.h"
#include "ui/MeshEffects.h"
#include "ui/TextEx.h"
#include "updatestore/Versions.h"

namespace moonport {
namespace {

engine::GameObject* RequiredChild(engine::GameObject* parent, const std::string& path,
                                  const std::string& where) {
    engine::GameObject* child = parent->FindChild(path);
    if (child == nullptr) {
        throw std::runtime_error("Failed to lay out the root canvas: '" + where + "/" + path +
                                 "' is missing.");
    }
    return child;
}

}  // namespace

float Utility::ResizeWindow() {
    engine::GameObject* root = engine::GameObject::Find(ui::kUiRoot);
    if (root == nullptr) {
        throw std::runtime_error(std::string("Failed to lay out the root canvas: '") + ui::kUiRoot +
                                 "' is missing.");
    }
    engine::GameObject* canvas = RequiredChild(root, ui::kRootCanvas, ui::kUiRoot);
    const std::string where = std::string(ui::kUiRoot) + "/" + ui::kRootCanvas;
    engine::GameObject* up = RequiredChild(canvas, "OutArea/up", where);
    engine::GameObject* down = RequiredChild(canvas, "OutArea/down", where);
    engine::GameObject* left = RequiredChild(canvas, "OutArea/left", where);
    engine::GameObject* right = RequiredChild(canvas, "OutArea/right", where);

    const engine::Vector2 size = canvas->transform().sizeDelta();
    const float width = std::floor(size.x);
    const float height = std::floor(size.y);
    if (height > ui::kDesignHeight) {
        const engine::Vector2 bar{0, (height - ui::kDesignHeight) * 0.5f};
        up->transform().SetSizeDelta(bar);
        down->transform().SetSizeDelta(bar);
        up->SetActive(true);
        down->SetActive(true);
    } else {
        up->SetActive(false);
        down->SetActive(false);
    }
    if (width > ui::kDesignWidth) {
        const engine::Vector2 bar{(width - ui::kDesignWidth) * 0.5f, 0};
        left->transform().SetSizeDelta(bar);
        right->transform().SetSizeDelta(bar);
        left->SetActive(true);
        right->SetActive(true);
    } else {
        left->SetActive(false);
        right->SetActive(false);
    }
    return std::min(height, ui::kDesignHeight) / ui::kScaleReferenceHeight;
}

void Utility::PreloadShader() {
    if (EnvConfig::Instance != nullptr && EnvConfig::Instance->loadResFromAssetBundle) {
        shaderReq = Assets::LoadBundle(std::string(ui::kShaderBundle) + Assets::Extension);
    }
}

std::shared_ptr<engine::Shader> Utility::FindShader(std::string_view name) {
    // A shader bundle that failed to load leaves the built-ins in charge rather than no shader.
    if (shaderReq && shaderReq->assetBundle()) {
        return engine::AssetCast<engine::Shader>(
            shaderReq->assetBundle()->LoadAsset(name, engine::Shader::kTypeName));
    }
    return engine::Shader::Find(std::string(ui::kBuiltInShaderPrefix) + std::string(name));
}

void Utility::ClearMemory() {
    LuaManager::FullGc();
    engine::Resources::UnloadUnusedAssets();
}

void Utility::OpenLog(bool isOpenLog) {
    engine::Log::SetEnabled(isOpenLog);
    if (!reportObj) {
        reportObj = engine::Handle<engine::GameObject>(engine::GameObject::Find(ui::kReporterObject));
    }
    engine::GameObject* report = reportObj.get();
    if (report == nullptr) {
        return;
    }
    if (isOpenLog) {
        for (auto& component : report->components()) {
            component->SetEnabled(true);
        }
    }
    if (EnvConfig::Instance != nullptr) {
        EnvConfig::Instance->isDebug = isOpenLog;
    }
    report->SetActive(isOpenLog);
}

std::optional<engine::Bytes> Utility::GetFileBinary(const std::filesystem::path& path, std::int64_t size) {
    std::error_code ec;
    const auto length = std::filesystem::file_size(path, ec);
    if (ec) {
        throw std::runtime_error("Failed to read the file '" + path.string() + "': " + ec.message() + ".");
    }
    if (static_cast<std::int64_t>(length) > size) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    engine::Bytes bytes(length);
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length))) {
        throw std::runtime_error("Failed to read the file '" + path.string() + "': the read broke off.");
    }
    return bytes;
}

std::string Utility::GetMD5Hash(std::string_view input) {
    return res::HashUtility::GetMD5Hash(input);
}

// --- transforms and rectangles ---

namespace {

engine::GameObject& Need(engine::GameObject* obj, const char* what) {
    if (obj == nullptr) {
        throw std::invalid_argument(std::string(what) + ": the object is missing");
    }
    return *obj;
}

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

}  // namespace

void Utility::SetLocalPosition(engine::GameObject* obj, float x, float y, float z) {
    Need(obj, "SetLocalPosition").transform().SetLocalPosition({x, y, z});
}

void Utility::SetLocalScale(engine::GameObject* obj, float x, float y, float z) {
    Need(obj, "SetLocalScale").transform().SetLocalScale({x, y, z});
}

void Utility::SetPosition(engine::GameObject* obj, float x, float y, float z) {
    Need(obj, "SetPosition").transform().SetPosition({x, y, z});
}

void Utility::SetPosition(engine::GameObject* rect, float x, float y) {
    Need(rect, "SetPosition").transform().SetAnchoredPosition({x, y});
}

void Utility::SetSizeDelta(engine::GameObject* rect, float x, float y) {
    Need(rect, "SetSizeDelta").transform().SetSizeDelta({x, y});
}

void Utility::SetEulerAngles(engine::GameObject* obj, float x, float y, float z) {
    Need(obj, "SetEulerAngles").transform().SetEulerAngles({x, y, z});
}

void Utility::SetLocalEulerAngles(engine::GameObject* obj, float x, float y, float z) {
    Need(obj, "SetLocalEulerAngles").transform().SetLocalEulerAngles({x, y, z});
}

void Utility::SetMoveTowards(engine::GameObject* obj, float x, float y, float z, float maxDistance) {
    auto& t = Need(obj, "SetMoveTowards").transform();
    t.SetPosition(engine::Vector3::MoveTowards(t.position(), {x, y, z}, maxDistance));
}

void Utility::SetLookAt(engine::GameObject* obj, engine::Vector3 pos) {
    Need(obj, "SetLookAt").transform().LookAt(pos);
}

float Utility::GetDistance(engine::Vector3 a, engine::Vector3 b) {
    return engine::Vector3::Distance(a, b);
}

void Utility::SetBoxSize(engine::BoxCollider* box, float x, float y, float z) {
    if (box == nullptr) {
        throw std::invalid_argument("SetBoxSize: the box collider is missing");
    }
    box->size = {x, y, z};
}

void Utility::SetBoxCenter(engine::BoxCollider* box, float x, float y, float z) {
    if (box == nullptr) {
        throw std::invalid_argument("SetBoxCenter: the box collider is missing");
    }
    box->center = {x, y, z};
}

void Utility::AddOption(engine::Dropdown* dropdown, const std::string& name) {
    if (dropdown == nullptr) {
        throw std::invalid_argument("AddOption: the drop-down is missing");
    }
    dropdown->AddOption(name);
}

void Utility::ChangeLayer(engine::GameObject* go, const std::string& layerName) {
    const int layer = engine::LayerMask::NameToLayer(layerName);
    if (layer < 0) {
        throw std::invalid_argument("Failed to change the layer to '" + layerName +
                                    "': there is no such layer");
    }
    std::vector<engine::GameObject*> stack{&Need(go, "ChangeLayer")};
    while (!stack.empty()) {
        engine::GameObject* g = stack.back();
        stack.pop_back();
        g->SetLayer(layer);
        for (auto& child : g->children()) {
            stack.push_back(child.get());
        }
    }
}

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

void Utility::CopyWord(const std::string& value) {
    engine::Clipboard::SetText(value);
}

engine::Vector2 Utility::ScreenPointToLocalPointInRectangle(engine::GameObject* rect, float x, float y,
                                                            const engine::Camera* camera) {
    engine::Vector2 local;
    engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(
        Need(rect, "ScreenPointToLocalPointInRectangle").transform(), {x, y}, camera, local);
    return local;
}

// --- text measuring ---

float Utility::GetTextHeight(engine::Text* text, const std::string& content, float scale) {
    if (text == nullptr) {
        throw std::invalid_argument("GetTextHeight: the text element is missing");
    }
    auto settings = text->GetGenerationSettings(text->transform().sizeDelta());
    settings.scaleFactor = scale;
    return text->cachedTextGeneratorForLayout().GetPreferredHeight(content, settings);
}

float Utility::GetTextWidth(engine::Text* text, const std::string& content, float scale) {
    if (text == nullptr) {
        throw std::invalid_argument("GetTextWidth: the text element is missing");
    }
    auto settings = text->GetGenerationSettings(text->transform().sizeDelta());
    settings.scaleFactor = scale;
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

// --- the rest ---

std::string Utility::GetMacAddress() {
    std::string address;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
            if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) {
                continue;
            }
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
            std::string text;
            bool zero = true;
            for (int i = 0; i < ll->sll_halen; ++i) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", ll->sll_addr[i]);
                text += hex;
                zero = zero && ll->sll_addr[i] == 0;
            }
            if (zero) {
                text.clear();
            }
            address = text;
            if (std::string(it->ifa_name) == "en0" || !address.empty()) {
                break;
            }
        }
        freeifaddrs(list);
    }
    std::error_code ec;
    for (const char* record : {"version", "ver"}) {
        std::filesystem::remove(std::filesystem::path(Assets::updatePath) / record, ec);
    }
    engine::Application::Instance().Quit();
    return address;
}

Utility::MethodResult Utility::MethodSet(int index, const std::string& param1, const std::string& param2,
                                         const std::string& param3, const std::string& param4) {
    engine::Log::Info(std::to_string(index) + param1 + param2 + param3 + param4);
    switch (index) {
        case 1:
            return static_cast<std::int64_t>(EnvConfig::Instance != nullptr ? EnvConfig::Instance->enableHDR
                                                                            : 0);
        default:
            // Camera stacks (2, 3), the physics ray (4) and navigation-mesh samples (5) have no
            // counterpart in this engine: nothing is returned, as for an index that matches none.
            return std::monostate{};
    }
}

}  // namespace moonport
