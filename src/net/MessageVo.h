// One network event on its way to the scripts (connected, disconnected, packet arrived), and the
// codes it carries.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/core/Bytes.h"

namespace moonport {

// Codes reported in disconnect events. The client raises ConnectFail, ReceiveFail and SendFail;
// the other values are the scripts' own.
enum class ENetError : std::int32_t {
    ClientClose = 0,
    ConnectFail = 1,
    ReceiveFail = 2,
    SendFail = 3,
    Abort = 4,
    TimeOut = 5,
};

// The kind of an event; the member names are the names of the script functions that get them.
enum class NetEventType : std::int32_t {
    OnConnect = 0,
    OnDisconnect = 1,
    OnSocket = 2,
};

// "OnConnect", "OnDisconnect" or "OnSocket"; std::invalid_argument for a value outside the enumeration.
const char* NetEventTypeName(NetEventType type);

struct MessageVo {
    NetEventType eventType = NetEventType::OnConnect;
    std::int32_t msgID = 0;
    std::int32_t errorCode = 0;
    std::optional<engine::Bytes> data;
};

}  // namespace moonport
