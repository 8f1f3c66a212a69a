// The registry of the long-lived managers: components of one persistent scene object named
// "GameManager", added, found and removed by type; StartUp picks the update or the game phase.
#pragma once

#include <functional>
#include "engine/core/Hook.h"

#include "engine/core/GameObject.h"

namespace moonport {

class AppFacade {
  public:
    static AppFacade& Instance();

    // The "GameManager" object: found among the loaded scenes, or created and kept alive across
    // scene changes. Looked up again whenever it is missing or destroyed.
    engine::GameObject* AppGameManager();

    template <class T>
    T* AddManager() {
        engine::GameObject* go = AppGameManager();
        if (T* existing = go->GetComponent<T>()) {
            return existing;
        }
        return go->AddComponent<T>();
    }
    template <class T>
    T* GetManager() {
        return AppGameManager()->GetComponent<T>();
    }
    template <class T>
    void RemoveManager() {
        if (T* c = AppGameManager()->GetComponent<T>()) {
            engine::DestroyImmediate(c);
        }
    }

    // Adds the SDK bridge (unless the channel has none), then the update manager when
    // checkVersion, otherwise the network manager and the game phase (GameManager).
    void StartUp(bool checkVersion);

    // Managers that live in libraries above this one register how to add themselves.
    engine::Hook<void()> addSdkBridge{"AppFacade.addSdkBridge"};
    engine::Hook<void()> addVersionManager{"AppFacade.addVersionManager"};

    // Forgets the cached object (tests).
    void Reset();

  private:
    AppFacade() = default;
    engine::Handle<engine::GameObject> gameManager_;
};

}  // namespace moonport
