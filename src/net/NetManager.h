// The scripts' door to the game server: connect, send and disconnect through it; every frame it
// lets the socket client read and hands the queued network events to the script table Network.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/ScriptHost.h"
#include "net/MessageVo.h"
#include "net/SocketClient.h"

namespace moonport {

class NetManager : public engine::Component {
  public:
    static constexpr int MAX_MSG_COUNT = 30;

    // The live network manager; set when one is created, cleared when it is destroyed.
    static inline NetManager* Instance = nullptr;

    NetManager();
    ~NetManager() override;

    void SendConnect(const std::string& ip, std::int32_t port) { socketClient().Connect(ip, port); }
    // Closes the connection; no event is queued.
    void Disconnect() { socketClient().Close(); }
    void Reconnect() { socketClient().Reconnect(); }
    // A missing body (std::nullopt) sends an empty one.
    void SendMessage(std::int32_t msgID, std::optional<engine::ByteView> data) {
        socketClient().SendMessage(msgID, data);
    }

    // Appends to the event queue; callable from any thread.
    static void AddEvent(std::shared_ptr<MessageVo> vo);
    // Appends and runs `underLock` while still holding the queue's lock (the connect worker
    // turns its connection state there).
    template <class Fn>
    static void AddEventWith(std::shared_ptr<MessageVo> vo, Fn&& underLock) {
        std::lock_guard lock(lockObject_);
        events_.push_back(std::move(vo));
        underLock();
    }
    static std::size_t EventCount();
    // Drops every queued event (the queue outlives any one manager).
    static void ClearEvents();

    // Calls the script function "Network." + func.
    void CallMethod(std::string_view func, const engine::ScriptArgs& args);

    SocketClient& socketClient();

    void Awake() override;
    void Update() override;
    void OnDestroy() override;
    const char* TypeName() const override { return "NetManager"; }

  private:
    void Dispatch(const MessageVo& event);

    engine::ScriptArgs args_;  // reused for every dispatched event
    std::vector<std::shared_ptr<MessageVo>> batch_;
    static inline std::mutex lockObject_;
    static inline std::deque<std::shared_ptr<MessageVo>> events_;

    std::unique_ptr<SocketClient> socket_;
    std::shared_ptr<MessageVo> vo_;
};

}  // namespace moonport
