#include "net/ByteArrayBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "net/Wire.h"

namespace moonport {
namespace {

// A consumed prefix is moved out of the way once it is this large and at least as large as
// what follows it, so each kept byte is moved at most about once per byte consumed.
constexpr std::size_t kCompactAfter = 64 * 1024;
// Storage beyond this is returned to the allocator when a buffer or queue empties.
constexpr std::size_t kKeepCapacity = 256 * 1024;

}  // namespace

void PacketQueue::ThrowEmpty() {
    throw std::out_of_range("the packet queue is empty");
}

void PacketQueue::Compact() {
    const std::size_t cut = spans_[head_].offset;
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(cut));
    spans_.erase(spans_.begin(), spans_.begin() + static_cast<std::ptrdiff_t>(head_));
    for (Span& s : spans_) {
        s.offset -= cut;
    }
    head_ = 0;
}

std::size_t PacketQueue::BeginRun(std::int32_t firstLength) {
    const std::size_t at = data_.size();
    std::uint8_t field[wire::kLengthFieldSize];
    wire::WriteInt32(field, firstLength);
    data_.insert(data_.end(), field, field + wire::kLengthFieldSize);
    return at;
}

void PacketQueue::Release() {
    data_.clear();
    spans_.clear();
    head_ = 0;
    if (data_.capacity() > kKeepCapacity) {
        engine::Bytes().swap(data_);
    }
}

void PacketQueue::push(engine::ByteView packet) {
    spans_.push_back({data_.size(), packet.size()});
    data_.insert(data_.end(), packet.begin(), packet.end());
}

ByteArrayBuffer::ByteArrayBuffer(std::int32_t maxLength, std::int32_t minLength)
    : minLength_(std::max<std::int32_t>(minLength, 1)), maxLength_(maxLength) {
    if (maxLength_ < minLength_) {
        throw std::invalid_argument("the largest packet length " + std::to_string(maxLength) +
                                    " is below the smallest " + std::to_string(minLength_));
    }
}

void ByteArrayBuffer::pushByteArray(engine::ByteView ba) {
    if (broken()) {
        return;  // nothing after a bad length field can be framed; the owner drops the stream
    }
    if (!hasBuffer_) {
        // A length read just before the previous buffer was released still needs its content.
        const std::size_t want = std::max<std::size_t>(ba.size(), static_cast<std::size_t>(length_));
        if (want > buf_.capacity()) {
            buf_.reserve(want);
        }
        buf_.assign(ba.begin(), ba.end());
        bytesCopied_ += ba.size();
        hasBuffer_ = true;
        readLength(afterLength_);
        return;
    }
    Compact();
    Append(ba);
    readLength(afterLength_);
}

void ByteArrayBuffer::Break(std::int32_t field) {
    brokenReason_ = "length field " + std::to_string(field) + " is outside " + std::to_string(minLength_) +
                    ".." + std::to_string(maxLength_);
}

void ByteArrayBuffer::Reserve(std::size_t capacity) {
    bytesCopied_ += buf_.size();
    buf_.reserve(capacity);
}

std::vector<engine::Bytes> ByteArrayBuffer::split() {
    PacketQueue bag;
    splitInto(bag);
    std::vector<engine::Bytes> out;
    out.reserve(bag.size());
    while (!bag.empty()) {
        engine::ByteView p = bag.front();
        out.emplace_back(p.begin(), p.end());
        bag.pop();
    }
    return out;
}

std::size_t ByteArrayBuffer::splitInto(PacketQueue& out) {
    if (!hasBuffer_ || length_ == 0 || buf_.size() - afterLength_ < static_cast<std::size_t>(length_)) {
        return 0;
    }
    // The packets found here lie back to back from the read position on; they are queued with
    // one copy once their extent is known. The loop is readLength inlined on locals.
    const std::uint8_t* data = buf_.data();
    const std::size_t size = buf_.size();
    std::size_t after = afterLength_;
    std::int32_t length = length_;
    const std::size_t runStart = after;
    const std::size_t base = out.BeginRun(length);
    std::size_t end = base;
    std::size_t count = 0;
    for (;;) {
        // readLength counts the length field itself, so a packet up to 4 bytes short can get
        // here; it stays pending for a later push.
        if (size - after < static_cast<std::size_t>(length)) {
            break;
        }
        const std::size_t packet = wire::kLengthFieldSize + static_cast<std::size_t>(length);
        out.AddSpan(end, packet);
        end += packet;
        after += static_cast<std::size_t>(length);
        length = 0;
        ++count;
        if (size - after < wire::kLengthFieldSize) {
            break;
        }
        const std::int32_t n = wire::ReadInt32(data + after);
        if (n < minLength_ || n > maxLength_) {
            Break(n);
            break;
        }
        length = n;
        after += wire::kLengthFieldSize;
        if (size - (after - wire::kLengthFieldSize) < static_cast<std::size_t>(n)) {
            break;
        }
    }
    afterLength_ = after;
    length_ = length;
    const std::size_t run = end - base - wire::kLengthFieldSize;
    out.AppendBytes(data + runStart, run);
    bytesCopied_ += wire::kLengthFieldSize + run;
    if (length_ != 0 && afterLength_ + static_cast<std::size_t>(length_) > buf_.capacity()) {
        Reserve(afterLength_ + static_cast<std::size_t>(length_));
    }
    if (afterLength_ == buf_.size()) {
        Release();
    }
    return count;
}

void ByteArrayBuffer::clear() {
    Release();
    length_ = 0;
    brokenReason_.clear();
}

void ByteArrayBuffer::Append(engine::ByteView ba) {
    const std::size_t need = buf_.size() + ba.size();
    if (need > buf_.capacity()) {
        bytesCopied_ += buf_.size();
        buf_.reserve(std::max(need, buf_.capacity() * 2));
    }
    buf_.insert(buf_.end(), ba.begin(), ba.end());
    bytesCopied_ += ba.size();
}

void ByteArrayBuffer::Compact() {
    const std::size_t tail = buf_.size() - afterLength_;
    if (afterLength_ < kCompactAfter || afterLength_ < tail) {
        return;
    }
    std::memmove(buf_.data(), buf_.data() + afterLength_, tail);
    buf_.resize(tail);
    bytesCopied_ += tail;
    afterLength_ = 0;
}

void ByteArrayBuffer::Release() {
    hasBuffer_ = false;
    afterLength_ = 0;
    buf_.clear();
    if (buf_.capacity() > kKeepCapacity) {
        engine::Bytes().swap(buf_);
    }
}

}  // namespace moonport
