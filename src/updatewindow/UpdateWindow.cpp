#include "updatewindow/UpdateWindow.h"

#include <regex>

#include "assets/Assets.h"
#include "bootconfig/EnvConfig.h"
#include "engine/content/Asset.h"
#include "engine/content/SceneFile.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "engine/widgets/UiComponents.h"
#include "ui/Utility.h"
#include "update/VersionManager.h"
#include "updatewindow/Defaults.h"
#include "updatewindow/TerminalUpdateView.h"

namespace moonport {
namespace defaults = update_window_defaults;
namespace {

std::string Tag() {
    return std::string(defaults::kTag);
}

template <class T>
engine::Handle<T> Find(engine::GameObject* root, const std::string& path) {
    engine::GameObject* child = root->FindChild(path);
    T* found = child == nullptr ? nullptr : child->GetComponent<T>();
    return found == nullptr ? engine::Handle<T>() : engine::Handle<T>(found);
}

struct TerminalOptions {
    std::FILE* out = nullptr;
    int redrawFrames = 0;
};

TerminalOptions& Terminal() {
    static TerminalOptions options;
    return options;
}

}  // namespace

void UpdateWindow::ApplyFields(const nlohmann::json& fields) {
    engine::ReadField(fields, "bg", bgPath);
    engine::ReadField(fields, "version", versionPath);
    engine::ReadField(fields, "progressBar", progressBarPath);
    engine::ReadField(fields, "progressText", progressTextPath);
}

void UpdateWindow::Bind() {
    engine::GameObject* root = gameObject();
    if (!bg) {
        bg = Find<engine::Image>(root, bgPath);
    }
    if (!version) {
        version = Find<engine::Text>(root, versionPath);
    }
    if (!progressBar) {
        progressBar = Find<engine::Image>(root, progressBarPath);
    }
    if (!progressText) {
        progressText = Find<engine::Text>(root, progressTextPath);
    }
}

void UpdateWindow::Awake() {
    Bind();
}

void UpdateWindow::Start() {
    Bind();
    // A layout fault: the window still runs, without the missing element.
    auto report = [](bool bound, const std::string& field, const std::string& path, const char* kind) {
        if (!bound) {
            engine::Log::Error(Tag() + " Failed to bind '" + field + "' to '" + path +
                               "': the layout has no " + kind + " there.");
        }
    };
    report(bg.alive(), "bg", bgPath, "image");
    report(version.alive(), "version", versionPath, "text");
    report(progressBar.alive(), "progressBar", progressBarPath, "image");
    report(progressText.alive(), "progressText", progressTextPath, "text");

    if (engine::Image* bar = progressBar.get()) {
        bar->SetFillAmount(0.0f);
    }
    if (VersionManager* manager = VersionManager::Instance()) {
        manager->Attach(this);
    }
    LoadBackground();
    ApplyLogoSwitch();
}

void UpdateWindow::LoadBackground() {
    const EnvConfig* config = EnvConfig::Instance;
    const std::string path = std::string(defaults::kBackgroundPrefix) +
                             std::to_string(config != nullptr ? config->package : 0) +
                             std::string(defaults::kBackgroundName);
    try {
        request = Assets::LoadBundle(path, engine::Sprite::kTypeName);
        if (!request || !request->error().empty()) {
            return;  // the background stays as laid out
        }
        auto sprite = engine::AssetCast<engine::Sprite>(
            Assets::LoadBundleAsset(request, path, engine::Sprite::kTypeName));
        if (engine::Image* image = bg.get(); image != nullptr && sprite) {
            image->SetSprite(std::move(sprite));
        }
    } catch (const std::exception& e) {
        engine::Log::Error(Tag() + " Failed to load the background '" + path + "': " + e.what() + ".");
    }
}

void UpdateWindow::ApplyLogoSwitch() {
    const EnvConfig* config = EnvConfig::Instance;
    if (config == nullptr) {
        return;
    }
    static const std::regex pattern{std::string(defaults::kLogoPattern)};
    std::smatch match;
    if (!std::regex_search(config->otherParam, match, pattern)) {
        return;
    }
    if (engine::GameObject* logo = gameObject()->FindChild(defaults::kLogoChild)) {
        logo->SetActive(match[1] == "true");
    }
}

void UpdateWindow::OnMessage(const std::string& msg) {
    if (engine::Text* text = progressText.get()) {
        text->SetText(msg);
    }
}

void UpdateWindow::OnProgress(float value) {
    progress_ = value;
    if (engine::Image* bar = progressBar.get()) {
        bar->transform().SetSizeDelta({value * defaults::kProgressBarWidth, defaults::kProgressBarHeight});
    }
}

void UpdateWindow::OnVersion(const std::string& ver) {
    if (engine::Text* text = version.get()) {
        text->SetText(std::string(defaults::kVersionPrefix) + ver);
    }
}

void UpdateWindow::OnDestroy() {
    if (request) {
        request->Release();
        request->Unload();
        request.reset();
    }
    // The update manager would otherwise keep calling a window that is gone.
    if (VersionManager* manager = VersionManager::Instance();
        manager != nullptr && manager->listener == this) {
        manager->listener = nullptr;
    }
}

void RegisterUpdateWindow() {
    engine::RegisterUiComponents();
    engine::ComponentTypes::Register(
        UpdateWindow::kTypeName,
        [](engine::GameObject* owner, const nlohmann::json& fields) -> engine::Component* {
            auto* window = owner->AddComponent<UpdateWindow>();
            window->ApplyFields(fields);
            return window;
        });
}

engine::GameObject* ShowUpdateWindow() {
    float scale = 1.0f;
    try {
        scale = Utility::ResizeWindow();
    } catch (const std::exception& e) {
        engine::Log::Error(Tag() + " Failed to lay out '" + std::string(defaults::kRootCanvasPath) +
                           "': " + e.what() + ".");
    }
    std::shared_ptr<engine::GameObjectTemplate> layout;
    if (auto loaded =
            Assets::LoadAsset(std::string(defaults::kLayoutPath), engine::GameObjectTemplate::kTypeName)) {
        layout = engine::AssetCast<engine::GameObjectTemplate>(loaded->asset);
    }
    if (!layout) {
        engine::Log::Error(std::string(defaults::kMissingLayout));
        engine::Log::English(engine::LogLevel::Error,
                             Tag() + " Failed to show the update window: its layout '" +
                                 std::string(defaults::kLayoutPath) + "' is missing.");
        return nullptr;
    }
    engine::GameObject* root = nullptr;
    try {
        root = layout->Instantiate(engine::GameObject::Find(defaults::kShowAreaPath));
    } catch (const std::exception& e) {
        engine::Log::Error(Tag() + " Failed to create the window from '" +
                           std::string(defaults::kLayoutPath) + "': " + e.what() + ".");
        return nullptr;
    }
    if (engine::GameObject* bgChild = root->FindChild(defaults::kBgChild)) {
        bgChild->transform().SetLocalScale({scale, scale, 1.0f});
    }
    if (const TerminalOptions& terminal = Terminal(); terminal.out != nullptr) {
        root->AddComponent<TerminalUpdateView>(terminal.out, terminal.redrawFrames);
    }
    return root;
}

void InstallUpdateWindow(std::FILE* terminal, int redrawFrames) {
    RegisterUpdateWindow();
    if (redrawFrames <= 0) {
        redrawFrames = static_cast<int>(
            engine::BuildSettings::GetInt(defaults::kRedrawFramesSetting, defaults::kRedrawFrames));
    }
    Terminal() = {terminal, redrawFrames};
    VersionManager::showUpdateWindow = ShowUpdateWindow;
}

}  // namespace moonport
