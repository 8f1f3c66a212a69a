/*
 * Connects the blur, flares and render components to the engine, and sets up how a run's frames
 * are captured or shown. Installing mostly stores callbacks: scene types, asset hooks and the
 * blur's settings source, which load through the asset manager only when something calls them. The
 * asset hooks share one loader that throws on failure, while the blur's settings source catches
 * the error and falls back. Picture output is set up separately, from the run's options.
 */
#include "render/InstallRender.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "assets/AssetRequest.h"
#include "assets/Assets.h"
#include "engine/content/Asset.h"
#include "engine/content/SceneFile.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/gfx/FrameOutputs.h"
#include "engine/gfx/RenderComponents.h"
#include "engine/gfx/RenderPipeline.h"
#include "render/BlurShader.h"
#include "render/Defaults.h"
#include "render/DualBlur.h"
#include "render/Flares.h"

namespace moonport {
namespace {

// Loads an asset at once through the asset manager; the reference is kept for the process.
std::shared_ptr<engine::Asset> LoadNow(const std::string& path, std::string_view type) {
    auto request = Assets::LoadAsset(path, type);
    // Nothing waits here: a request that is still loading when LoadAsset returns counts as a
    // failure, just like a null request or a finished one without an asset.
    if (!request || !request->isDone() || !request->asset) {
        throw std::runtime_error(
            "Failed to load '" + path + "': " +
            (request && !request->error().empty() ? request->error() : "it is not in any bundle") + ".");
    }
    return request->asset;
}

// Answers whether the settings were read. `setting` is assigned only once ParseSetting has
// returned, so a failure before that leaves the caller's values as they were.
bool LoadBlurSettings(DualBlur::mysetting& setting) {
    const std::string path =
        engine::BuildSettings::Get(render::kPipelineSettingsSetting, render::kPipelineSettings);
    try {
        auto text = engine::AssetCast<engine::TextAsset>(LoadNow(path, "TextAsset"));
        if (!text) {
            throw std::runtime_error("Failed to read '" + path + "': it is not a text asset.");
        }
        // With exceptions turned off, malformed JSON gives a discarded value that is not an
        // object, so it ends in the same error as a missing record.
        auto doc = nlohmann::json::parse(text->text(), nullptr, false);
        if (!doc.is_object() || !doc.contains("DualBlur")) {
            throw std::runtime_error("Failed to read '" + path + "': it has no \"DualBlur\" record.");
        }
        setting = DualBlur::ParseSetting(doc["DualBlur"], [](const std::string& material) {
            return engine::AssetCast<engine::Material>(LoadNow(material, "Material"));
        });
        return true;
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("[Render] ") + e.what() + " The blur keeps its built-in settings.");
        return false;
    }
}

}  // namespace

void InstallRender() {
    render::RegisterBlurShaders();
    RegisterFlareShader();
    engine::RegisterRenderComponents();
    RegisterFlareComponents();
    engine::ComponentTypes::Register(
        "BlurImg", [](engine::GameObject* owner, const nlohmann::json&) -> engine::Component* {
            return owner->AddComponent<BlurImg>();
        });
    FlareContent::loadAsset = [](const std::string& path, std::string_view type) {
        return LoadNow(path, type);
    };
    engine::RenderContent::loadMaterial = [](const std::string& path) {
        auto material = engine::AssetCast<engine::Material>(LoadNow(path, "Material"));
        // A missing asset has already thrown in LoadNow, so null here means the path names an
        // asset of another type.
        if (!material) {
            throw std::runtime_error("Failed to load material '" + path + "': it is not a material.");
        }
        return material;
    };

    // One blur feature in the pipeline, whatever the number of installs.
    for (const auto& feature : engine::RenderPipeline::features()) {
        if (dynamic_cast<DualBlur*>(feature.get()) != nullptr) {
            // This leaves the whole function, so an install step placed after the loop would be
            // skipped on a repeated install.
            return;
        }
    }
    auto blur = std::make_shared<DualBlur>();
    blur->settingsSource = LoadBlurSettings;
    engine::RenderPipeline::AddFeature(blur);
}

void InstallPictures(const PictureOptions& options) {
    // Frames are drawn only for what takes their picture: the captures, the window, a reader. The
    // blur ends in the interface camera's image too, so it is drawn when that picture is taken.
    engine::RenderPipeline::SetDrawOnDemand(true);
    if (!options.captureDirectory.empty()) {
        engine::render::CaptureOptions capture;
        capture.directory = options.captureDirectory;
        // An empty list keeps the default frames of CaptureOptions. The list is parsed before
        // InstallCapture, so a bad one throws with no capture installed; without a directory it is
        // not looked at.
        if (!options.captureFrames.empty()) {
            capture.frames = engine::render::ParseFrameList(options.captureFrames);
        }
        engine::render::InstallCapture(capture);
    }
    if (options.window) {
        engine::render::InstallWindow("Moonport");
    }
}

void FinishPictures() {
    engine::render::ReportMissedCaptures();
}

}  // namespace moonport
