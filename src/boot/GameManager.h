// The game phase's component, stepped every frame: starts the Lua host and the game's entry
// script, turns taps and low-memory warnings into script calls, forwards the back key to the
// SDK, and gives the Lua bridge its maintenance at each physics step.
#pragma once

#include <functional>
#include <string>
#include "engine/core/Hook.h"

#include "engine/core/Component.h"

namespace moonport {

class GameManager : public engine::Component {
  public:
    bool isClick = false;

    void Start() override;
    void Update() override;
    void FixedUpdate() override;
    void OnDestroy() override;
    const char* TypeName() const override { return "GameManager"; }

    void OnLowMemory();

    // True once the entry script "Game.Game" has run without error (the shell reached the game).
    static inline bool gameEntered = false;
    // Called when "Game.Game" fails to run, with the error (the program ends a headless run).
    static inline engine::Hook<void(const std::string& error)> entryFailed{"GameManager.entryFailed"};

    // Set by the program: the SDK bridge's call, and the utility calls of libraries above boot.
    static inline engine::Hook<void(const std::string&, const std::string&, const std::string&)>
        callSdkInterface{"GameManager.callSdkInterface"};
    static inline engine::Hook<void()> preloadShader{"GameManager.preloadShader"};
    static inline engine::Hook<void()> clearMemory{"GameManager.clearMemory"};

  private:
    engine::Routine StartGame();
    int lowMemoryListener_ = 0;
};

}  // namespace moonport
