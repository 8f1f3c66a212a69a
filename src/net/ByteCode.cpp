/*
 * Stores the head and body of one received packet; hasOwnBody_ decides whether _body or the shared
 * default is current.
 */
#include "net/ByteCode.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace moonport {

const std::array<std::uint8_t, ByteCode::kHeadSize> ByteCode::_base_head{};
const std::array<std::uint8_t, ByteCode::kBaseBodySize> ByteCode::_base_body{};

void ByteCode::setHead(engine::ByteView head) {
    if (head.size() != kHeadSize) {
        throw std::invalid_argument("a packet head holds 8 bytes, not " + std::to_string(head.size()));
    }
    std::memcpy(_head.data(), head.data(), kHeadSize);
}

void ByteCode::setBody(engine::Bytes&& body) {
    _body = std::move(body);
    hasOwnBody_ = true;
}

void ByteCode::moveBodyTo(engine::Bytes& out) {
    if (hasOwnBody_) {
        std::swap(out, _body);
        hasOwnBody_ = false;
    } else {
        // With no body set, out still receives the 1024 default bytes, the same content getBody
        // would have shown.
        out.assign(_base_body.begin(), _base_body.end());
    }
}

}  // namespace moonport
