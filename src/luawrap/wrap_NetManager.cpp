/*
 * Binds NetManager for scripts: the current manager through Instance, the connection and message
 * calls on it, and AddEvent, which packs loose script values into a MessageVo and hands that to
 * the manager class.
 */
#include <memory>
#include <optional>
#include <string>

#include "lua/bind/Binding.h"
#include "net/NetManager.h"

namespace moonport {
namespace {

// Gives null both when no manager is set and when the one set has been destroyed but is still
// pointed to. The null test must come first, as destroyed() is called through the pointer. The
// result shares ownership with the manager's existing owners.
std::shared_ptr<NetManager> Current() {
    if (NetManager::Instance == nullptr || NetManager::Instance->destroyed()) {
        return nullptr;
    }
    return std::static_pointer_cast<NetManager>(NetManager::Instance->shared_from_this());
}

}  // namespace

const lua::bind::ClassInfo& WrapNetManager() {
    using D = lua::bind::Def<NetManager, engine::Component>;
    // In SendMessage only nil means no body: an empty string is still sent as a body of length
    // zero. The view is made from the argument's bytes, so it must not be relied on once the
    // call's argument is gone.
    static const lua::bind::ClassInfo info = D::Class(
        "NetManager",
        {
            D::StaticProperty(
                "Instance", [] { return Current(); },
                [](std::shared_ptr<NetManager> manager) { NetManager::Instance = manager.get(); }),
            D::StaticMethod("AddEvent",
                            [](int eventType, int msgID, std::optional<engine::Bytes> body, int errorCode) {
                                auto vo = std::make_shared<MessageVo>();
                                vo->eventType = static_cast<NetEventType>(eventType);
                                vo->msgID = msgID;
                                vo->errorCode = errorCode;
                                // Moved as an optional, so an event without a body stays distinct
                                // from one whose body is empty.
                                vo->data = std::move(body);
                                NetManager::AddEvent(std::move(vo));
                            }),
            D::Method("SendConnect",
                      [](NetManager& m, const std::string& ip, int port) { m.SendConnect(ip, port); }),
            D::Method("Disconnect", [](NetManager& m) { m.Disconnect(); }),
            D::Method("Reconnect", [](NetManager& m) { m.Reconnect(); }),
            D::Method("SendMessage",
                      [](NetManager& m, int msgID, const std::optional<engine::Bytes>& body) {
                          // nil: a message without a body
                          m.SendMessage(msgID, body ? std::optional<engine::ByteView>(*body) : std::nullopt);
                      }),
        });
    return info;
}

}  // namespace moonport
