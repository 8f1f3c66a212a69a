// One packet received from the game server: its 8-byte head (type id, error code) and its body.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/core/Bytes.h"
#include "net/Wire.h"

namespace moonport {

class ByteCode {
  public:
    static constexpr std::size_t kHeadSize = 8;
    static constexpr std::size_t kBaseBodySize = 1024;

    // The values a new ByteCode starts with: 8 and 1024 zero bytes.
    static const std::array<std::uint8_t, kHeadSize> kBaseHead;
    static const std::array<std::uint8_t, kBaseBodySize> kBaseBody;

    ByteCode() = default;

    std::int32_t getTypeId() const { return wire::ReadInt32(head_.data()); }
    std::int32_t getErrorCode() const { return wire::ReadInt32(head_.data() + 4); }

    engine::ByteView getHead() const { return head_; }
    // Throws std::invalid_argument unless head holds exactly 8 bytes.
    void setHead(engine::ByteView head);
    // The 8 bytes at `head`.
    void setHead(const std::uint8_t* head) { std::memcpy(head_.data(), head, kHeadSize); }

    // The default body until setBody, after resetBody and after moveBodyTo.
    engine::ByteView getBody() const {
        if (hasOwnBody_) {
            return body_;
        }
        return kBaseBody;
    }
    void setBody(engine::ByteView body) {
        if (body.size() != body_.size()) {
            body_.resize(body.size());
        }
        wire::CopyBytes(body_.data(), body.data(), body.size());
        hasOwnBody_ = true;
    }
    void setBody(engine::Bytes&& body);
    void resetBody() { hasOwnBody_ = false; }
    // Hands the body to `out` (swapping storage, so neither side allocates when reused) and
    // goes back to the default body.
    void moveBodyTo(engine::Bytes& out);

    // Head length plus body length.
    std::size_t getLength() const { return kHeadSize + getBody().size(); }

  private:
    std::array<std::uint8_t, kHeadSize> head_ = kBaseHead;
    // Storage of a body that was set; kept when the default body is in use so decoding into a
    // reused ByteCode does not allocate.
    engine::Bytes body_;
    bool hasOwnBody_ = false;
};

}  // namespace moonport
