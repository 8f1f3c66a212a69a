// The entry component of the first scene: publishes the configuration record, fills in the
// default servers, prepares the update directory, reads the channel file and the center
// server's answer, and hands over to the facade, which starts the update or the game phase.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include "engine/core/Hook.h"

#include "bootconfig/EnvConfig.h"
#include "engine/core/Component.h"
#include "engine/core/Routine.h"
#include "updatestore/Versions.h"

namespace moonport {

// What the start-up hands to the crash-report bridge.
struct BuglyInitArgs {
    std::string channel;
    bool enableCatchAnrTrace = false;
    bool enableRecordAnrMainStack = true;
    std::string buglyAppid;
    bool buglyDebugMode = false;
    int buglyInitDelay = 0;
};

class GameInit : public engine::Component {
  public:
    ServerType centerServerType = ServerType::Lan;
    ServerType resServerType = ServerType::Lan;
    EnvConfig config;

    void Awake() override;
    void Start() override;
    void OnDestroy() override;
    const char* TypeName() const override { return "GameInit"; }

    // The default address of a server type, or empty (none) for an unknown type.
    static std::string GetServerUrl(int netType, bool isResServer = false);
    static std::string GetUploadUrl(int netType);

    void ReadConfig(const std::string& desFileName);
    void BuglyInit();

    // The start routine; exposed so tests can await it.
    engine::Routine startRoutine;

    // Installed by the program for the parts that live in libraries above boot.
    static inline engine::Hook<void()> preloadShader{"GameInit.preloadShader"};
    static inline engine::Hook<void(engine::GameObject*)> addAudioManager{"GameInit.addAudioManager"};
    static inline engine::Hook<void(const BuglyInitArgs&)> buglyInit{"GameInit.buglyInit"};
    // Called when the start routine ends without starting a phase (the package's virtual disk
    // cannot be read); the program ends a headless run with it.
    static inline engine::Hook<void(const std::string& why)> startUpStopped{"GameInit.startUpStopped"};
    // Without a version check: copies the package's virtual disk into the data directory, behind
    // the storage dialog (retry or quit) when it cannot be written; the update manager's copy.
    static inline engine::Hook<engine::Routine(std::string packaged, std::string disk,
                                               std::shared_ptr<PackageDiskCopy> result)>
        copyPackageDisk{"GameInit.copyPackageDisk"};

  private:
    engine::Routine StartUp();
};

}  // namespace moonport
