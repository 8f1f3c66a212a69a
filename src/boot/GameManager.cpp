/*
 * Brings up the Lua host in a coroutine and then translates engine events into calls on the script
 * side. Start launches StartGame, which runs the entry script once the host is ready, while Update
 * holds back its tap calls until LuaManager::isLoad is set. Script errors are caught and logged at
 * each call, so they do not reach the engine loop.
 */
#include "boot/GameManager.h"

#include "boot/AppFacade.h"
#include "bootconfig/EnvConfig.h"
#include "engine/core/Application.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "lua/LuaManager.h"

namespace moonport {

void GameManager::Start() {
    StartRoutine(StartGame()).Named("GameManager.StartGame");
}

engine::Routine GameManager::StartGame() {
    // The listener captures this, so OnDestroy must remove it before the component is gone.
    lowMemoryListener_ = engine::Application::Instance().AddLowMemoryListener([this] { OnLowMemory(); });
    if (preloadShader) {
        preloadShader();
    }
    co_await LuaManager::StartRoutine(*this, [] { AppFacade::Instance().AddManager<LuaUpdater>(); });
    try {
        LuaManager::DoString("require 'Game.Game'", "chunk");
        gameEntered = true;
    } catch (const std::exception& e) {
        engine::Log::Exception(std::string("[Boot] Failed to run 'Game.Game': ") + e.what());
        if (entryFailed) {
            entryFailed(e.what());
        }
    }
}

void GameManager::Update() {
    // Stands before the isLoad check so that the back key works even while Lua is still loading.
    if (engine::Input::backKeyDown() && EnvConfig::Instance != nullptr && !EnvConfig::Instance->isNoSDK() &&
        callSdkInterface) {
        callSdkInterface("Exit", "", "");
    }
    if (!LuaManager::isLoad) {
        return;
    }
    try {
        // isClick limits a tap to one effect: it is set on the first frame of the touch and
        // cleared only when no finger is left, which also triggers the reset call.
        if (engine::Input::touchCount() > 0 && engine::Input::GetTouch(0).tapCount == 1 && !isClick) {
            isClick = true;
            LuaManager::CallFunction("Game.ClickEffect", lua::Values{});
        }
        if (isClick && engine::Input::touchCount() == 0) {
            isClick = false;
            LuaManager::CallFunction("Game.ResetClickEffect", lua::Values{});
        }
    } catch (const std::exception& e) {
        engine::Log::Exception(std::string("[Boot] Failed to call the click effect: ") + e.what());
    }
}

void GameManager::FixedUpdate() {
    LuaManager::Tick();
}

void GameManager::OnLowMemory() {
    try {
        LuaManager::CallFunction("Game.OnLowMemory", lua::Values{});
    } catch (const std::exception& e) {
        engine::Log::Exception(std::string("[Boot] Failed to call 'Game.OnLowMemory': ") + e.what());
    }
    if (clearMemory) {
        clearMemory();
    }
}

void GameManager::OnDestroy() {
    // Zero means StartGame never registered a listener.
    if (lowMemoryListener_ != 0) {
        engine::Application::Instance().RemoveLowMemoryListener(lowMemoryListener_);
    }
}

}  // namespace moonport
