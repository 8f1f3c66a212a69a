#include "boot/AppFacade.h"

#include "boot/GameManager.h"
#include "bootconfig/EnvConfig.h"
#include "engine/core/Scene.h"
#include "net/NetManager.h"

namespace moonport {

AppFacade& AppFacade::Instance() {
    static AppFacade facade;
    return facade;
}

engine::GameObject* AppFacade::AppGameManager() {
    if (auto* go = gameManager_.get()) {
        return go;
    }
    engine::GameObject* found = nullptr;
    // Active root objects are tried before the engine's Find, and a new object is created only
    // when both come up empty.
    for (engine::Scene* scene : engine::SceneManager::AllScenes()) {
        for (engine::GameObject* root : scene->GetRootGameObjects()) {
            if (root->name() == "GameManager" && root->activeInHierarchy()) {
                found = root;
                break;
            }
        }
        if (found != nullptr) {
            break;
        }
    }
    if (found == nullptr) {
        found = engine::GameObject::Find("GameManager");
    }
    if (found == nullptr) {
        found = engine::GameObject::Create("GameManager");
        engine::DontDestroyOnLoad(found);
    }
    gameManager_ = engine::Handle<engine::GameObject>(found);
    return found;
}

void AppFacade::StartUp(bool checkVersion) {
    if (EnvConfig::Instance != nullptr && !EnvConfig::Instance->isNoSDK() && addSdkBridge) {
        addSdkBridge();
    }
    if (checkVersion) {
        if (addVersionManager) {
            addVersionManager();
        }
        // Returning here leaves out the managers below; a call with checkVersion false adds them.
        return;
    }
    AddManager<NetManager>();
    AddManager<GameManager>();
}

void AppFacade::Reset() {
    gameManager_.reset();
}

}  // namespace moonport
