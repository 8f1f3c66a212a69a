/*
 * Passes calls from the program to methods of the Java activity and hands the activity's answers
 * to the scripts. The outgoing calls are static, need no manager instance and meet in
 * CallSDKInterface, which looks up the current activity anew each time. Answers come in through
 * OnSceneMessage and go straight to Deliver, or into waiting_ while the scripts are not loaded;
 * Update empties that queue frame by frame.
 */
#include "platform/SDKManager.h"

#include <exception>

#include "engine/bridge/Defaults.h"
#include "engine/bridge/JavaBridge.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "engine/core/ScriptHost.h"
#include "platform/Defaults.h"

namespace moonport {

void SDKManager::Login() {
    CallSDKInterface("Login", "", "");
}

void SDKManager::Logout() {
    CallSDKInterface("Logout", "", "");
}

void SDKManager::PointOut(const std::string& orderInfo) {
    CallSDKInterface("PointOut", orderInfo, "");
}

void SDKManager::UpdatePlayerInfo(const std::string& playerInfo) {
    CallSDKInterface("ReportPlayerInfo", playerInfo, "");
}

void SDKManager::SendEvent(const std::string& eventName, const std::string& eventParam) {
    CallSDKInterface("SendEvent", eventName, eventParam);
}

void SDKManager::CallSDKInterface(const std::string& methodName, const std::string& param1,
                                  const std::string& param2) {
    auto bridge = engine::java::JavaBridge::Current();
    if (bridge == nullptr) {
        throw engine::java::JavaError("no Java bridge is installed");
    }
    // Both handles are released when they go out of scope, also when a call throws.
    auto player = bridge->FindClass(engine::BuildSettings::Get(engine::java_defaults::kPlayerClassSetting,
                                                               engine::java_defaults::kPlayerClass));
    auto activity = player->GetStaticObject(
        "currentActivity", engine::BuildSettings::Get(engine::java_defaults::kActivityTypeSetting,
                                                      engine::java_defaults::kActivityType));
    if (!param1.empty() && !param2.empty()) {
        activity->Call(methodName, {param1, param2});
    } else if (!param1.empty()) {
        activity->Call(methodName, {param1});
    } else {
        activity->Call(methodName, {});
    }
}

void SDKManager::Awake() {
    Instance = this;
}

void SDKManager::OnDestroy() {
    // Only the manager that holds Instance clears it: if a second one's Awake ran before this one
    // is destroyed, the pointer to the second stays.
    if (Instance == this) {
        Instance = nullptr;
    }
}

bool SDKManager::OnSceneMessage(std::string_view method, const std::string& text) {
    if (method != "OnMessage") {
        return false;
    }
    OnMessage(text);
    return true;
}

void SDKManager::OnMessage(const std::string& msg) {
    engine::ScriptHost* host = engine::ScriptHost::Current();
    // A new answer must not overtake queued ones: with A waiting and B arriving after the scripts
    // loaded, B is queued behind A and both are delivered here, A first.
    if (host == nullptr || !host->IsLoaded() || !waiting_.empty()) {
        waiting_.push_back(msg);  // the scripts are not there yet, or earlier answers still wait
        DeliverWaiting();
        return;
    }
    Deliver(msg);
}

void SDKManager::Update() {
    DeliverWaiting();
}

void SDKManager::DeliverWaiting() {
    engine::ScriptHost* host = engine::ScriptHost::Current();
    while (!waiting_.empty() && host != nullptr && host->IsLoaded()) {
        std::string msg = std::move(waiting_.front());
        // Removed before the call, so a message whose script call fails is not sent a second time.
        waiting_.pop_front();
        Deliver(msg);
    }
}

// Needs a loaded script host, which both callers check first. A failing script call is logged and
// stops here, so the messages behind it still go out.
void SDKManager::Deliver(const std::string& msg) {
    try {
        engine::ScriptHost::Current()->CallFunction(platform_defaults::kSdkMessageFunction, {msg});
    } catch (const std::exception& e) {
        engine::Log::Error("[SDK] Failed to call '" + std::string(platform_defaults::kSdkMessageFunction) +
                           "': " + e.what());
    }
}

}  // namespace moonport
