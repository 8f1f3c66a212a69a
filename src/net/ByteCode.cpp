/*
 * Fills a packet's head and passes its body in and out by moving or swapping storage; a flag, not
 * the buffer, tells whether a body was set.
 */
#include "net/ByteCode.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace moonport {

const std::array<std::uint8_t, ByteCode::kHeadSize> ByteCode::kBaseHead{};
const std::array<std::uint8_t, ByteCode::kBaseBodySize> ByteCode::kBaseBody{};

void ByteCode::setHead(engine::ByteView head) {
    if (head.size() != kHeadSize) {
        throw std::invalid_argument("a packet head holds 8 bytes, not " + std::to_string(head.size()));
    }
    std::memcpy(head_.data(), head.data(), kHeadSize);
}

void ByteCode::setBody(engine::Bytes&& body) {
    body_ = std::move(body);
    hasOwnBody_ = true;
}

void ByteCode::moveBodyTo(engine::Bytes& out) {
    if (hasOwnBody_) {
        std::swap(out, body_);
        // The flag must fall here: body_ now holds whatever out had before.
        hasOwnBody_ = false;
    } else {
        out.assign(kBaseBody.begin(), kBaseBody.end());
    }
}

}  // namespace moonport
