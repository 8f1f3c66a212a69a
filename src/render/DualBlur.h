// The dual blur render feature: while a script asks for it (BlurImg.canShot), the interface
// camera's image ("UIRoot") is blurred every frame by a down-sample/up-sample chain into a
// camera-sized texture that shaders read as the global "_TempTexture", and the selected renderers
// are drawn again on top. The feature's settings come from the pipeline settings asset (content):
//
//   { "DualBlur": { "passEvent": 500, "passMat": "Assets/Render/DualBlur.mat",
//                   "brightMat": "Assets/Render/BlurBackground.mat", "downsample": 2, "loop": 2,
//                   "blur": 0.5, "brightness": 1.0, "passTag": "mypassTag",
//                   "filterSettings": { "renderQueueType": 1, "layerMask": -1, "renderingLayerMask": 32 } } }
//
// Out-of-range values (loop outside 1..16, downsample below 1, a rendering-layer number outside
// 1..32) are clamped when the feature is created, with one warning.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/gfx/RenderPipeline.h"

namespace engine {
class Material;
}

namespace moonport {

enum class RenderQueueType { Opaque = 0, Transparent = 1 };

struct FilterSettings {
    RenderQueueType renderQueueType = RenderQueueType::Opaque;
    int layerMask = -1;
    // A 1-based rendering-layer number N: the draw uses the single bit 1 << (N - 1).
    int renderingLayerMask = 32;
};

// The switch that scripts flip to show the blur.
class BlurImg : public engine::Component {
  public:
    static constexpr const char* kTypeName = "BlurImg";
    const char* TypeName() const override { return kTypeName; }

    static inline bool canShot = false;
    // Kept for the scripts; the component does not use it.
    engine::Handle<engine::GameObject> blurObj;

    // isReset is not used.
    void ShowBlur(bool isShow, bool isReset);
    engine::Component* CloneTo(engine::GameObject& owner) const override;
    void RemapClone(const engine::CloneMap& map) override;
};

class DualBlur : public engine::ScriptableRendererFeature {
  public:
    struct mysetting {
        engine::RenderPassEvent passEvent = engine::RenderPassEvent::AfterRenderingTransparents;
        FilterSettings filterSettings;
        std::shared_ptr<engine::Material> passMat;
        std::shared_ptr<engine::Material> brightMat;
        int downsample = 2;
        int loop = 2;
        float blur = 0.5f;
        float brightness = 1.0f;
        std::string passTag = "mypassTag";
        std::string RenderFeatureName = "双重Kawase模糊";
    };

    class CustomRenderPass : public engine::ScriptableRenderPass {
      public:
        struct LEVEL {
            int down = -1;
            int up = -1;
        };

        CustomRenderPass(std::string passTag, const FilterSettings& filterSettings);

        std::shared_ptr<engine::Material> passMat;
        std::shared_ptr<engine::Material> brightMat;
        int passdownsample = 1;
        int passloop = 1;
        float passblur = 4;
        float brightness = 1;
        int count = 0;
        bool isOpaque_ = true;
        engine::FilteringSettings filteringSettings_;
        std::vector<std::string> shaderTagIdList_;
        std::vector<LEVEL> my_level;
        int maxLevel = 16;
        engine::RenderTargetIdentifier passSource;
        engine::RenderTargetIdentifier depthSource;
        engine::RenderTargetHandle tempTexture;
        std::string passTag;

        void Setup(const engine::ScriptableRenderer& renderer, int id);
        void Configure(engine::CommandBuffer& cmd,
                       const engine::RenderTextureDescriptor& descriptor) override;
        void Execute(engine::ScriptableRenderContext& context, engine::RenderingData& renderingData) override;
        void FrameCleanup(engine::CommandBuffer* cmd) override;
        std::string name() const override { return passTag; }

        // The (width, height) of each level for a camera of that size (what the chain requests).
        std::vector<std::pair<int, int>> LevelSizes(int cameraWidth, int cameraHeight) const;
        // Called when the blur is not shown this frame: the next missing-material episode logs again.
        void EndEpisode() { materialErrorLogged_ = false; }

      private:
        void DoDualBlur(engine::ScriptableRenderContext& context,
                        const engine::RenderTextureDescriptor& camera);
        bool materialErrorLogged_ = false;
        engine::DrawingSettings drawing_;
    };

    DualBlur();

    std::unique_ptr<CustomRenderPass> mypass;
    mysetting setting;

    void Create() override;
    void AddRenderPasses(engine::ScriptableRenderer& renderer, engine::RenderingData& renderingData) override;

    // Reads a settings record (the "DualBlur" object of the pipeline settings); `loadMaterial`
    // answers a material by asset path. Throws std::runtime_error for a malformed record.
    using MaterialLoader = std::function<std::shared_ptr<engine::Material>(const std::string& path)>;
    static mysetting ParseSetting(const nlohmann::json& record, const MaterialLoader& loadMaterial);

    // Supplies the settings when the blur is first shown (the content is not loaded when the
    // feature is made); asked once. Answers false when it has none; the feature keeps its own.
    std::function<bool(mysetting&)> settingsSource;

  private:
    bool settingsLoaded_ = false;
};

}  // namespace moonport
