// Cuts the received byte stream into length-prefixed packets, and the FIFO that holds cut
// packets until they are turned into events.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Bytes.h"
#include "net/Defaults.h"
#include "net/Wire.h"

namespace moonport {

// Whole packets (length field included) in arrival order, stored back to back in one block so
// that queuing a packet does not allocate.
class PacketQueue {
  public:
    bool empty() const { return head_ == spans_.size(); }
    std::size_t size() const { return spans_.size() - head_; }
    // The oldest packet; valid until the next push, pop or clear. Throws std::out_of_range
    // when empty.
    engine::ByteView front() const {
        if (empty()) {
            ThrowEmpty();
        }
        return engine::ByteView(data_.data() + spans_[head_].offset, spans_[head_].size);
    }
    void pop() {
        if (empty()) {
            ThrowEmpty();
        }
        if (++head_ == spans_.size()) {
            Release();
        } else if (head_ >= kCompactAfter && head_ * 2 >= spans_.size()) {
            Compact();
        }
    }
    void clear() { Release(); }

    void push(engine::ByteView packet);

  private:
    friend class ByteArrayBuffer;

    struct Span {
        std::size_t offset;
        std::size_t size;
    };
    static constexpr std::size_t kCompactAfter = 1024;

    // A run of packets that lie back to back in the receive buffer is queued with one copy: the
    // first length field (which may not be in the buffer any more), then the rest of the run.
    std::size_t BeginRun(std::int32_t firstLength);
    void AddSpan(std::size_t offset, std::size_t size) {
        // Field by field: a span built on the stack and copied whole stalls on store forwarding.
        Span& s = spans_.emplace_back();
        s.offset = offset;
        s.size = size;
    }
    void AppendBytes(const std::uint8_t* bytes, std::size_t count) {
        data_.insert(data_.end(), bytes, bytes + count);
    }

    [[noreturn]] static void ThrowEmpty();
    void Compact();
    void Release();

    engine::Bytes data_;
    std::vector<Span> spans_;
    std::size_t head_ = 0;
};

// Receive reassembly of one connection. Length fields outside [minLength, maxLength] cannot
// belong to a packet of the peer: the buffer then stops framing (broken()) until clear(), and
// the owner drops the connection.
class ByteArrayBuffer {
  public:
    // Server packets carry at least their type id and error code after the length field.
    static constexpr std::int32_t kServerMinLength = 8;

    explicit ByteArrayBuffer(std::int32_t maxLength = net::defaults::kMaxPacketSize,
                             std::int32_t minLength = kServerMinLength);

    // Appends received bytes, then tries to read a length field at the read position.
    void pushByteArray(engine::ByteView ba);
    // Reads the length field at `position` of the buffer unless fewer than 4 bytes remain there
    // or a length is already pending. True when the bytes from position on (the length field
    // included) number at least the length read.
    bool readLength(std::size_t position) {
        if (length_ != 0 || broken() || position > buf_.size() ||
            buf_.size() - position < wire::kLengthFieldSize) {
            return false;
        }
        const std::int32_t n = wire::ReadInt32(buf_.data() + position);
        if (n < minLength_ || n > maxLength_) {
            Break(n);
            return false;
        }
        length_ = n;
        afterLength_ += wire::kLengthFieldSize;
        // Room for the whole packet at once, so a large packet arriving in many reads does not
        // regrow (and recopy) the buffer on every push.
        const std::size_t need = afterLength_ + static_cast<std::size_t>(n);
        if (need > buf_.capacity()) {
            Reserve(need);
        }
        return buf_.size() - position >= static_cast<std::size_t>(n);
    }
    // The complete packets now available, in order; empty when there is none.
    std::vector<engine::Bytes> split();
    // The same, appending to `out`; returns the number of packets added.
    std::size_t splitInto(PacketQueue& out);
    void clear();

    // The received bytes not yet released, and whether there are any (null or not).
    bool hasBuffer() const { return hasBuffer_; }
    engine::ByteView buffer() const { return buf_; }
    // Content length of the packet whose length field has been read; 0 = none pending.
    std::int32_t length() const { return length_; }
    // Index in buffer() of the first byte not yet consumed.
    std::size_t afterLength() const { return afterLength_; }

    bool broken() const { return !brokenReason_.empty(); }
    const std::string& brokenReason() const { return brokenReason_; }

    // Bytes this buffer has copied (appends, growth, moves, packet copies) since it was made.
    std::uint64_t bytesCopied() const { return bytesCopied_; }

  private:
    void Break(std::int32_t field);
    void Reserve(std::size_t capacity);
    void Append(engine::ByteView ba);
    void Compact();
    void Release();

    engine::Bytes buf_;
    bool hasBuffer_ = false;
    std::int32_t length_ = 0;
    std::size_t afterLength_ = 0;
    std::int32_t minLength_;
    std::int32_t maxLength_;
    std::string brokenReason_;
    std::uint64_t bytesCopied_ = 0;
};

}  // namespace moonport
