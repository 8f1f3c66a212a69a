// The publisher SDK bridge: a manager component on the "GameManager" object. Script calls go out
// as methods of the app's current activity (the player class's static field "currentActivity")
// with zero, one or two texts; the SDK's answers come back as messages to "GameManager"'s
// method OnMessage and go to the script function "SDKInterface.OnMessage". Answers that arrive
// before the scripts are loaded wait, in order, until they are.
//
// Needs: the engine's Java bridge, scene messages and script host.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "engine/bridge/SceneMessages.h"
#include "engine/core/Component.h"

namespace moonport {

class SDKManager : public engine::Component, public engine::MessageReceiver {
  public:
    static inline SDKManager* Instance = nullptr;

    static void Login();
    static void Logout();
    static void PointOut(const std::string& orderInfo);
    static void UpdatePlayerInfo(const std::string& playerInfo);
    static void SendEvent(const std::string& eventName, const std::string& eventParam);
    // Calls the activity's methodName with (param1, param2), (param1) or () as the texts are
    // non-empty; a lone param2 is not passed. Java errors are thrown after the handles are released.
    static void CallSDKInterface(const std::string& methodName, const std::string& param1,
                                 const std::string& param2);

    // An answer of the SDK side (main thread).
    void OnMessage(const std::string& msg);

    void Awake() override;
    void Update() override;
    void OnDestroy() override;
    const char* TypeName() const override { return "SDKManager"; }
    bool OnSceneMessage(std::string_view method, const std::string& text) override;

    std::size_t waitingMessages() const { return waiting_.size(); }

  private:
    void Deliver(const std::string& msg);
    void DeliverWaiting();
    std::deque<std::string> waiting_;
};

}  // namespace moonport
