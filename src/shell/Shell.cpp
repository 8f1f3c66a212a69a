#include "shell/Shell.h"

#include "assets/Assets.h"
#include "assets/LuaScripts.h"
#include "audio/InstallAudio.h"
#include "boot/AppFacade.h"
#include "boot/BootComponents.h"
#include "boot/GameInit.h"
#include "boot/GameManager.h"
#include "download/Hooks.h"
#include "engine/content/SceneFile.h"
#include "engine/core/Application.h"
#include "engine/core/Hook.h"
#include "engine/core/Log.h"
#include "engine/loop/FrameLoop.h"
#include "lua/LuaManager.h"
#include "luawrap/Wrappers.h"
#include "patch/LuaPatchRuntime.h"
#include "platform/HUDFPS.h"
#include "platform/OutLog.h"
#include "platform/PlatformBridges.h"
#include "render/InstallRender.h"
#include "ui/InstallUi.h"
#include "ui/Localization.h"
#include "ui/MessageBox.h"
#include "ui/Utility.h"
#include "ui/components/InstallUiComponents.h"
#include "update/PatchRuntime.h"
#include "update/UpdateHooks.h"
#include "update/VersionManager.h"
#include "updatestore/Hooks.h"
#include "updatestore/InstalledCheck.h"
#include "updatestore/Versions.h"
#include "updatewindow/UpdateWindow.h"
#include "util/TimingHelpers.h"

namespace moonport::app {
namespace {

std::string& StopReason() {
    static std::string reason;
    return reason;
}

}  // namespace

void Shell::Install(const ShellOptions& options) {
    // engine and ui: the interface component types of layouts and scenes (the toolkit's and the
    // game's extensions), the interface shaders.
    InstallUi();
    // ui: the lists, paging, guide mask and small input behaviours.
    InstallUiComponents();

    // util: the timing helpers as scene component types.
    RegisterTimingHelpers();

    // boot: the entry component and the facade's managers.
    RegisterBootComponents();
    GameInit::preloadShader = [] { Utility::PreloadShader(); };
    GameManager::preloadShader = [] { Utility::PreloadShader(); };
    GameManager::clearMemory = [] { Utility::ClearMemory(); };
    StopReason().clear();
    GameInit::startUpStopped = [](const std::string& why) {
        StopReason() = "start-up stopped: " + why;
        engine::Application::Instance().Quit();
    };
    GameManager::entryFailed = [](const std::string& error) {
        StopReason() = "the entry module 'Game.Game' failed: " + error;
        engine::Application::Instance().Quit();
    };

    // lua: the script bundles from the asset manager, the class bindings and the code patch on
    // every new environment, the package directory for the desktop lookup.
    LuaManager::basePath = [] { return Assets::basePath; };
    LuaManager::bundleSource.preload = [](const std::string& bundle) { LuaScripts::Preload(bundle); };
    LuaManager::bundleSource.preloadAsync = [](const std::string& bundle) {
        return LuaScripts::PreloadAsync(bundle);
    };
    LuaManager::bundleSource.load = [](const std::string& bundle, const std::string& asset) {
        return LuaScripts::Load(bundle, asset);
    };
    LuaManager::bundleSource.clear = [] { LuaScripts::Clear(); };
    LuaManager::bundleSource.listed = [] {
        std::vector<std::string> names;
        names.reserve(Assets::_bundleToDependencies.size());
        for (const auto& [name, deps] : Assets::_bundleToDependencies) {
            names.push_back(name);
        }
        return names;
    };
    InstallScriptHooks();
    LuaManager::onEnvironmentCreated = [](lua::State& env) {
        InstallScriptBindings(env);
        LuaPatchRuntime::OnEnvironmentCreated(env);  // a verified patch waiting for the environment
    };

    // assets: the store's paths and flags, and the Lua host's cached script bundles.
    Assets::ConnectStore();
    Assets::clearLuaBundles = [] { LuaManager::Clear(); };
    Assets::reloadLuaBundles = [] { return LuaManager::ReloadScriptBundles(); };

    // update: the store's and the downloads' dialogs, texts and quitting; the facade's update
    // manager; the headless answers to dialogs.
    InstallUpdatePhase(options.dialogs, options.prompts);

    // patch: the verified code-patch runtime behind the update's patch step.
    InstallPatchRuntime();

    // platform: the on-screen console and the frame-rate readout of the first scene.
    engine::ComponentTypes::Register("OutLog",
                                     [](engine::GameObject* go, const nlohmann::json&) -> engine::Component* {
                                         return go->AddComponent<OutLog>();
                                     });
    engine::ComponentTypes::Register("HUDFPS",
                                     [](engine::GameObject* go, const nlohmann::json&) -> engine::Component* {
                                         return go->AddComponent<HUDFPS>();
                                     });

    // audio: the start-up's audio manager and the button sound component.
    InstallAudio();

    // render: the screen effects, their shaders and scene types, the render core's scene types.
    InstallRender();

    // platform bridges: the Java bridge backend, crash reports, the SDK bridge and the back key.
    InstallPlatformBridges();

    // update window: the window and its terminal view.
    InstallUpdateWindow(options.terminal);
}

void Shell::Reset() {
    LuaManager::Shutdown();
    MessageBox::Dispose();
    MessageBox::responder = nullptr;
    engine::FrameLoop::Reset();
    LuaScripts::Clear();
    Assets::Reset();
    Versions::Reset();
    InstalledCheck::Reset();
    StoreHooks::Reset();
    DownloadHooks::Reset();
    PatchRuntime::Reset();
    LuaPatchRuntime::Reset();
    Localization::Reset();
    AppFacade::Instance().Reset();
    StopReason().clear();
}

const std::string& Shell::StartUpStopped() {
    return StopReason();
}

std::vector<std::string> Shell::UninstalledHooks() {
    return engine::HookBase::Uninstalled();
}

const std::vector<std::string>& Shell::NotYetProvided() {
    static const std::vector<std::string> names = {};
    return names;
}

bool Shell::CheckHooks() {
    const std::vector<std::string> missing = UninstalledHooks();
    if (missing.empty()) {
        return true;
    }
    std::string names;
    for (const auto& name : missing) {
        names += (names.empty() ? "" : ", ") + name;
    }
    engine::Log::Warning("[App] Hooks left uninstalled (their callers fall back): " + names + ".");
    return false;
}

}  // namespace moonport::app
