#include "net/MessageVo.h"

#include <stdexcept>
#include <string>

namespace moonport {

const char* NetEventTypeName(NetEventType type) {
    switch (type) {
        case NetEventType::OnConnect:
            return "OnConnect";
        case NetEventType::OnDisconnect:
            return "OnDisconnect";
        case NetEventType::OnSocket:
            return "OnSocket";
    }
    // Scripts can queue events themselves, so an out-of-range kind is possible.
    throw std::invalid_argument("unknown network event type " + std::to_string(static_cast<int>(type)));
}

}  // namespace moonport
