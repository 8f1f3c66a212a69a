/*
 * Gives scripts a static front to the platform SDK: they call the manager's functions by name and
 * never need to hold the component. The calls are forwarded with their strings unchanged and
 * return nothing to the script. Only Instance hands out an object, and it first checks that the
 * component still exists.
 */
#include <memory>
#include <string>

#include "lua/bind/Binding.h"
#include "platform/SDKManager.h"

namespace moonport {

const lua::bind::ClassInfo& WrapSDKManager() {
    using D = lua::bind::Def<SDKManager, engine::Component>;
    static const lua::bind::ClassInfo info = D::Class(
        "SDKManager",
        {
            D::StaticReadOnly("Instance",
                              []() -> std::shared_ptr<SDKManager> {
                                  // The static pointer is copied once, so the test and the use
                                  // below work on the same value.
                                  SDKManager* m = SDKManager::Instance;
                                  // A component can be marked destroyed while the pointer still
                                  // refers to it, so a null test alone is not enough. Scripts see
                                  // no instance in both cases.
                                  if (m == nullptr || m->destroyed()) {
                                      return nullptr;
                                  }
                                  // The result shares ownership with the existing owners, so the
                                  // object's memory stays valid while a script holds it.
                                  return std::static_pointer_cast<SDKManager>(m->shared_from_this());
                              }),
            D::StaticMethod("Login", [] { SDKManager::Login(); }),
            D::StaticMethod("Logout", [] { SDKManager::Logout(); }),
            D::StaticMethod("PointOut",
                            [](const std::string& orderInfo) { SDKManager::PointOut(orderInfo); }),
            D::StaticMethod("UpdatePlayerInfo",
                            [](const std::string& playerInfo) { SDKManager::UpdatePlayerInfo(playerInfo); }),
            D::StaticMethod("SendEvent",
                            [](const std::string& eventName, const std::string& eventParam) {
                                SDKManager::SendEvent(eventName, eventParam);
                            }),
            D::StaticMethod("CallSDKInterface",
                            [](const std::string& method, const std::string& p1, const std::string& p2) {
                                SDKManager::CallSDKInterface(method, p1, p2);
                            }),
        });
    return info;
}

}  // namespace moonport
