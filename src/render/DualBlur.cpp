/*
 * Turns the interface camera's image into a blurred texture for other shaders and redraws selected
 * renderers over the camera target. BlurImg holds one static switch; while it is on,
 * AddRenderPasses loads the settings once, builds the pass if needed, points it at the renderer's
 * current targets and enqueues it. The pass then needs Configure before Execute, because the level
 * ids are filled there, and FrameCleanup afterwards to hand the temporaries back. Settings reach
 * the pass only through Create, which clamps them and copies them into a new pass.
 */
#include "render/DualBlur.h"

#include <algorithm>
#include <stdexcept>

#include "engine/content/Asset.h"
#include "engine/core/Log.h"
#include "engine/gfx/Camera.h"

namespace moonport {
namespace {

// Bounds both the loop setting and the table of level names, so an index below a clamped loop is
// valid in each.
constexpr int kMaxLevels = 16;

}  // namespace

void BlurImg::ShowBlur(bool isShow, bool isReset) {
    (void)isReset;
    // The flag is static, so all BlurImg components share it and the latest call wins.
    canShot = isShow;
}

engine::Component* BlurImg::CloneTo(engine::GameObject& owner) const {
    auto* copy = owner.AddComponent<BlurImg>();
    // Still refers to the original's object here; RemapClone later passes it through the clone
    // map.
    copy->blurObj = blurObj;
    return copy;
}

void BlurImg::RemapClone(const engine::CloneMap& map) {
    blurObj = map.Map(blurObj);
}

// ---- the pass -----------------------------------------------------------------------------

DualBlur::CustomRenderPass::CustomRenderPass(std::string tag, const FilterSettings& filterSettings)
    : passTag(std::move(tag)) {
    shaderTagIdList_ = {"SRPDefaultUnlit", "UniversalForward", "LightweightForward", "DualBlur"};
    maxLevel = kMaxLevels;
    const bool transparent = filterSettings.renderQueueType == RenderQueueType::Transparent;
    isOpaque_ = !transparent;
    filteringSettings_.renderQueueRange =
        transparent ? engine::RenderQueueRange::transparent() : engine::RenderQueueRange::opaque();
    filteringSettings_.layerMask = filterSettings.layerMask;
    // The shift below is defined only for 0 to 31, hence the clamp. Number 32 gives 1u << 31,
    // number 1 gives bit 0.
    const int layer = std::clamp(filterSettings.renderingLayerMask, 1, 32);
    filteringSettings_.renderingLayerMask = 1u << (layer - 1);
    filteringSettings_.excludeMotionVectorObjects = false;
}

// Targets are taken anew each time the pass is enqueued, and Configure depends on the id stored
// here.
void DualBlur::CustomRenderPass::Setup(const engine::ScriptableRenderer& renderer, int id) {
    passSource = renderer.cameraColorTarget();
    depthSource = renderer.cameraDepthTarget();
    tempTexture.id = id;
}

void DualBlur::CustomRenderPass::Configure(engine::CommandBuffer& cmd,
                                           const engine::RenderTextureDescriptor& descriptor) {
    engine::RenderTextureDescriptor d = descriptor;
    d.filterMode = engine::FilterMode::Point;
    cmd.GetTemporaryRT(tempTexture.id, d);
    my_level.resize(maxLevel);
    for (int i = 0; i < maxLevel; ++i) {
        // The names are built once; the ids are stable for the process.
        static const auto names = [] {
            std::vector<std::pair<int, int>> ids;
            for (int k = 0; k < kMaxLevels; ++k) {
                ids.emplace_back(engine::ShaderProperty::ToID("_BlurMipDown" + std::to_string(k)),
                                 engine::ShaderProperty::ToID("_BlurMipUp" + std::to_string(k)));
            }
            return ids;
        }();
        // The name table has kMaxLevels entries, so maxLevel must not be raised above that
        // constant.
        my_level[i] = LEVEL{names[i].first, names[i].second};
    }
}

// Repeats the size arithmetic of DoDualBlur, so the two must change together. A 1920x1080 camera
// with downsample 2 and loop 2 gives 960x540, then 480x270.
std::vector<std::pair<int, int>> DualBlur::CustomRenderPass::LevelSizes(int cameraWidth,
                                                                        int cameraHeight) const {
    std::vector<std::pair<int, int>> sizes;
    int w = std::max(cameraWidth / passdownsample, 1);
    int h = std::max(cameraHeight / passdownsample, 1);
    for (int i = 0; i < passloop; ++i) {
        sizes.emplace_back(w, h);
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
    }
    return sizes;
}

void DualBlur::CustomRenderPass::Execute(engine::ScriptableRenderContext& context,
                                         engine::RenderingData& renderingData) {
    engine::Camera* camera = renderingData.cameraData.camera;
    // Other cameras leave before any blit, so they neither overwrite the global texture nor draw
    // the selected renderers a second time.
    if (camera == nullptr ||
        (camera->gameObject()->name() != "UIRoot" && !renderingData.cameraData.isSceneViewCamera)) {
        return;
    }
    // A shared pointer can still be set after the material itself was destroyed, so both states
    // are tested.
    if (!passMat || passMat->destroyed()) {
        if (!materialErrorLogged_) {
            // Limits the error to one per episode instead of one per frame; a usable material or
            // EndEpisode arms it again.
            materialErrorLogged_ = true;
            engine::Log::Error("材质没有找到");
            engine::Log::English(engine::LogLevel::Error,
                                 "[Render] Failed to blur: the blur material is missing.");
        }
        return;
    }
    materialErrorLogged_ = false;
    if (brightMat && !brightMat->destroyed()) {
        brightMat->SetFloat("_Brightness", brightness);
    }
    DoDualBlur(context, renderingData.cameraData.cameraTargetDescriptor);
    // Copies the strings only when the tags differ, which spares the allocations on ordinary
    // frames.
    if (drawing_.shaderTags != shaderTagIdList_) {
        drawing_.shaderTags = shaderTagIdList_;
    }
    drawing_.sorting =
        isOpaque_ ? engine::SortingCriteria::CommonOpaque : engine::SortingCriteria::CommonTransparent;
    // Must follow DoDualBlur, which ends by binding the camera's targets again; these renderers
    // therefore land on the camera image and can sample the finished blur.
    context.DrawRenderers(drawing_, filteringSettings_);
}

void DualBlur::CustomRenderPass::DoDualBlur(engine::ScriptableRenderContext& context,
                                            const engine::RenderTextureDescriptor& camera) {
    engine::CommandBuffer* cmd = engine::CommandBufferPool::Get(passTag);
    cmd->Clear();
    context.ExecuteCommandBuffer(*cmd);
    // Both shader passes read this value, so it is set before the recorded blits are executed.
    passMat->SetFloat("_Blur", passblur);
    int w = std::max(camera.width / passdownsample, 1);
    int h = std::max(camera.height / passdownsample, 1);
    engine::RenderTargetIdentifier source = passSource;
    // Each level reads the one before it, starting from the camera colour. Sizes halve rounding
    // down and stop at 1, so a long chain on a small camera never asks for an empty texture.
    for (int i = 0; i < passloop; ++i) {
        cmd->GetTemporaryRT(my_level[i].down, w, h, 0, engine::FilterMode::Bilinear);
        cmd->GetTemporaryRT(my_level[i].up, w, h, 0, engine::FilterMode::Bilinear);
        auto down = engine::RenderTargetIdentifier::Property(my_level[i].down);
        cmd->Blit(source, down, passMat.get(), 0);
        source = down;
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
    }
    // The way up starts from the smallest picture. With loop 2, down 1 is enlarged into up 0 and
    // the final blit enlarges that to camera size; with loop 1 the loop below does not run and
    // down 0 goes straight to the final blit.
    auto last = engine::RenderTargetIdentifier::Property(my_level[passloop - 1].down);
    for (int i = passloop - 2; i >= 0; --i) {
        auto up = engine::RenderTargetIdentifier::Property(my_level[i].up);
        cmd->Blit(last, up, passMat.get(), 1);
        last = up;
    }
    Blit(*cmd, last, tempTexture.Identifier(), passMat.get(), 1);
    static const int tempTextureName = engine::ShaderProperty::ToID("_TempTexture");
    cmd->SetGlobalTexture(tempTextureName, tempTexture.Identifier());
    // The blits changed the render target, so colour and depth are bound again for the draws that
    // follow.
    cmd->SetRenderTarget(passSource, depthSource);
    context.ExecuteCommandBuffer(*cmd);
    engine::CommandBufferPool::Release(cmd);
}

void DualBlur::CustomRenderPass::FrameCleanup(engine::CommandBuffer* cmd) {
    if (cmd == nullptr) {
        throw std::invalid_argument("cmd");
    }
    // The size check keeps this within bounds when Configure has not yet filled the levels.
    for (int i = 0; i < passloop && i < static_cast<int>(my_level.size()); ++i) {
        cmd->ReleaseTemporaryRT(my_level[i].up);
        cmd->ReleaseTemporaryRT(my_level[i].down);
    }
    cmd->ReleaseTemporaryRT(tempTexture.id);
}

// ---- the feature --------------------------------------------------------------------------

DualBlur::DualBlur() {
    name = setting.RenderFeatureName;
}

// Replaces the pass object. The renderer is given a raw pointer to it, so this must not run
// between enqueuing the pass and the renderer's last use of it.
void DualBlur::Create() {
    std::string clamped;
    auto note = [&clamped](const std::string& what) { clamped += (clamped.empty() ? "" : ", ") + what; };
    if (setting.loop < 1 || setting.loop > kMaxLevels) {
        // The pass indexes level passloop - 1, so at least one level is required; a loop of 20
        // becomes 16 and 0 becomes 1.
        int v = std::clamp(setting.loop, 1, kMaxLevels);
        note("loop " + std::to_string(setting.loop) + " -> " + std::to_string(v));
        setting.loop = v;
    }
    if (setting.downsample < 1) {
        note("downsample " + std::to_string(setting.downsample) + " -> 1");
        // The camera size is divided by this, so zero must not get through.
        setting.downsample = 1;
    }
    int& layer = setting.filterSettings.renderingLayerMask;
    if (layer < 1 || layer > 32) {
        int v = std::clamp(layer, 1, 32);
        note("renderingLayerMask " + std::to_string(layer) + " -> " + std::to_string(v));
        layer = v;
    }
    if (!clamped.empty()) {
        engine::Log::Warning("[Render] Settings of '" + setting.RenderFeatureName +
                             "' out of range were clamped: " + clamped + ".");
    }
    name = setting.RenderFeatureName;
    mypass = std::make_unique<CustomRenderPass>(setting.passTag, setting.filterSettings);
    mypass->renderPassEvent = setting.passEvent;
    mypass->passblur = setting.blur;
    mypass->passloop = setting.loop;
    mypass->passdownsample = setting.downsample;
    mypass->brightness = setting.brightness;
    mypass->passMat = setting.passMat;
    mypass->brightMat = setting.brightMat;
}

void DualBlur::AddRenderPasses(engine::ScriptableRenderer& renderer, engine::RenderingData& renderingData) {
    (void)renderingData;
    if (!BlurImg::canShot) {
        if (mypass) {
            mypass->EndEpisode();
        }
        return;
    }
    if (!settingsLoaded_ && settingsSource) {
        // One attempt: a source that fails has said why, and the feature keeps what it has.
        settingsLoaded_ = true;
        // The source fills a copy, so a failed load cannot leave half-read values in the feature's
        // settings.
        mysetting loaded = setting;
        if (settingsSource(loaded)) {
            setting = std::move(loaded);
            Create();
        }
    }
    // Reached without a pass when there is no source or it failed; the feature's own settings are
    // used then.
    if (!mypass) {
        Create();
    }
    static const int tempTextureId = engine::ShaderProperty::ToID("tempTexture");
    mypass->Setup(renderer, tempTextureId);
    renderer.EnqueuePass(mypass.get());
}

DualBlur::mysetting DualBlur::ParseSetting(const nlohmann::json& record, const MaterialLoader& loadMaterial) {
    if (!record.is_object()) {
        throw std::runtime_error("the blur settings are not a JSON object");
    }
    mysetting s;
    // A missing key keeps the default, while a value of another type throws. The number is
    // converted to the field's type, so 2.7 for loop is read as 2.
    auto number = [&record](const char* key, auto& out) {
        if (auto it = record.find(key); it != record.end()) {
            if (!it->is_number()) {
                throw std::runtime_error(std::string("\"") + key + "\" is not a number");
            }
            out = it->get<std::decay_t<decltype(out)>>();
        }
    };
    int event = static_cast<int>(s.passEvent);
    number("passEvent", event);
    s.passEvent = static_cast<engine::RenderPassEvent>(event);
    number("downsample", s.downsample);
    number("loop", s.loop);
    number("blur", s.blur);
    number("brightness", s.brightness);
    // Unlike the numbers, a name of the wrong type is ignored and the default stays.
    if (auto it = record.find("passTag"); it != record.end() && it->is_string()) {
        s.passTag = it->get<std::string>();
    }
    if (auto it = record.find("RenderFeatureName"); it != record.end() && it->is_string()) {
        s.RenderFeatureName = it->get<std::string>();
    }
    if (auto it = record.find("filterSettings"); it != record.end()) {
        if (!it->is_object()) {
            throw std::runtime_error("\"filterSettings\" is not an object");
        }
        int type = it->value("renderQueueType", 0);
        // Only 1 selects transparent; any other number falls back to opaque.
        s.filterSettings.renderQueueType = type == 1 ? RenderQueueType::Transparent : RenderQueueType::Opaque;
        s.filterSettings.layerMask = it->value("layerMask", -1);
        s.filterSettings.renderingLayerMask = it->value("renderingLayerMask", 32);
    }
    for (auto [key, target] : {std::pair{"passMat", &s.passMat}, std::pair{"brightMat", &s.brightMat}}) {
        if (auto it = record.find(key);
            it != record.end() && it->is_string() && !it->get<std::string>().empty()) {
            *target = loadMaterial ? loadMaterial(it->get<std::string>()) : nullptr;
        }
    }
    return s;
}

}  // namespace moonport
