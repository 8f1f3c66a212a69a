#include "net/NetManager.h"

#include <stdexcept>
#include <utility>

#include "engine/core/FrameWake.h"
#include "engine/core/Log.h"
#include "util/ObjectPool.h"

namespace moonport {

NetManager::NetManager() {
    Instance = this;
}

NetManager::~NetManager() {
    if (Instance == this) {
        Instance = nullptr;
    }
}

void NetManager::AddEvent(std::shared_ptr<MessageVo> event) {
    if (!event) {
        throw std::invalid_argument("cannot queue a null network event");
    }
    std::lock_guard lock(lockObject_);
    events_.push_back(std::move(event));
}

std::size_t NetManager::EventCount() {
    std::lock_guard lock(lockObject_);
    return events_.size();
}

void NetManager::ClearEvents() {
    std::lock_guard lock(lockObject_);
    events_.clear();
}

void NetManager::CallMethod(std::string_view func, const engine::ScriptArgs& args) {
    engine::ScriptHost* host = engine::ScriptHost::Current();
    if (host == nullptr) {
        return;  // no script environment yet: the seam drops the call
    }
    // The three event names are hot: build their paths once.
    static const std::string onConnect = "Network.OnConnect";
    static const std::string onDisconnect = "Network.OnDisconnect";
    static const std::string onSocket = "Network.OnSocket";
    if (func == "OnSocket") {
        host->CallFunction(onSocket, args);
    } else if (func == "OnConnect") {
        host->CallFunction(onConnect, args);
    } else if (func == "OnDisconnect") {
        host->CallFunction(onDisconnect, args);
    } else {
        host->CallFunction("Network." + std::string(func), args);
    }
}

SocketClient& NetManager::socketClient() {
    if (!socket_) {
        socket_ = std::make_unique<SocketClient>();
    }
    return *socket_;
}

void NetManager::Awake() {
    Instance = this;
}

void NetManager::Update() {
    // Errors of the read itself end this frame's dispatch; the frame loop reports them.
    socketClient().Read();
    // Events are taken in batches under one lock; events queued meanwhile (by the connect
    // worker or by a handler) still count towards this frame's budget, in order.
    int dispatched = 0;
    while (dispatched < MAX_MSG_COUNT) {
        batch_.clear();
        {
            std::lock_guard lock(lockObject_);
            while (!events_.empty() && dispatched + static_cast<int>(batch_.size()) < MAX_MSG_COUNT) {
                batch_.push_back(std::move(events_.front()));
                events_.pop_front();
            }
        }
        if (batch_.empty()) {
            break;
        }
        for (auto& event : batch_) {
            vo_ = std::move(event);
            Dispatch(*vo_);
            ObjectPool::Push(std::move(vo_));
            vo_.reset();
            ++dispatched;
        }
    }
    batch_.clear();
    if (dispatched == MAX_MSG_COUNT && EventCount() > 0) {
        engine::FrameWake::Signal();  // the rest is for the next frame: no sleep before it
    }
}

void NetManager::Dispatch(const MessageVo& event) {
    try {
        // The body is viewed, not moved: the record goes back to the pool with its buffer.
        engine::ScriptArgs& args = args_;
        args.clear();
        args.emplace_back(static_cast<std::int64_t>(event.msgID));
        if (event.data) {
            args.emplace_back(engine::BorrowedBytes{engine::ByteView(*event.data)});
        } else {
            args.emplace_back(std::monostate{});
        }
        args.emplace_back(static_cast<std::int64_t>(event.errorCode));
        CallMethod(NetEventTypeName(event.eventType), args);
    } catch (const std::exception& e) {
        engine::Log::Error("Message Analysis Error: " + std::to_string(event.msgID) + "\n" + e.what());
    } catch (...) {
        engine::Log::Error("Message Analysis Error: " + std::to_string(event.msgID) + "\nunknown error");
    }
    args_.clear();
}

void NetManager::OnDestroy() {
    if (socket_) {
        socket_->Close();
    }
    if (Instance == this) {
        Instance = nullptr;
    }
}

}  // namespace moonport
