#include "assets/Assets.h"

#include "engine/core/Application.h"
#include "engine/core/GameObject.h"
#include "engine/core/Scene.h"

namespace moonport {

void Assets::Initialize() {
    bool exists = false;
    for (engine::Scene* scene : engine::SceneManager::AllScenes()) {
        for (engine::GameObject* root : scene->GetRootGameObjects()) {
            if (root->GetComponentInChildren<Assets>(true) != nullptr) {
                exists = true;
            }
        }
    }
    if (!exists) {
        auto* go = engine::GameObject::Create("Assets");
        go->AddComponent<Assets>();
        engine::DontDestroyOnLoad(go);
    }
    auto& app = engine::Application::Instance();
    if (basePath.empty()) {
        basePath = app.packagePath().string();
        if (basePath.empty() || basePath.back() != '/')
            basePath += '/';
    }
    if (updatePath.empty()) {
        updatePath = app.dataPath().string();
        if (updatePath.empty() || updatePath.back() != '/')
            updatePath += '/';
    }
}

engine::Routine Assets::InitManifest(bool isRun) {
    (void)isRun;
    co_return;
}

}  // namespace moonport
