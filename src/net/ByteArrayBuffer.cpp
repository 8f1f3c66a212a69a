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
constexpr std::size_t kQueueCompactAfter = 1024;

}  // namespace

engine::ByteView PacketQueue::front() const {
    if (empty()) {
        throw std::out_of_range("the packet queue is empty");
    }
    const Span& s = spans_[head_];
    return engine::ByteView(data_.data() + s.offset, s.size);
}

void PacketQueue::pop() {
    if (empty()) {
        throw std::out_of_range("the packet queue is empty");
    }
    ++head_;
    if (head_ == spans_.size()) {
        Release();
        return;
    }
    if (head_ >= kQueueCompactAfter && head_ * 2 >= spans_.size()) {
        const std::size_t cut = spans_[head_].offset;
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(cut));
        spans_.erase(spans_.begin(), spans_.begin() + static_cast<std::ptrdiff_t>(head_));
        for (Span& s : spans_) {
            s.offset -= cut;
        }
        head_ = 0;
    }
}

void PacketQueue::clear() {
    Release();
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

void PacketQueue::pushFramed(std::int32_t length, engine::ByteView content) {
    std::uint8_t field[wire::kLengthFieldSize];
    wire::WriteInt32(field, length);
    spans_.push_back({data_.size(), wire::kLengthFieldSize + content.size()});
    data_.insert(data_.end(), field, field + wire::kLengthFieldSize);
    data_.insert(data_.end(), content.begin(), content.end());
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

bool ByteArrayBuffer::readLength(std::size_t position) {
    if (length_ != 0 || broken() || position > buf_.size() || buf_.size() - position < wire::kLengthFieldSize) {
        return false;
    }
    const std::int32_t n = wire::ReadInt32(buf_.data() + position);
    if (n < minLength_ || n > maxLength_) {
        brokenReason_ = "length field " + std::to_string(n) + " is outside " + std::to_string(minLength_) +
                        ".." + std::to_string(maxLength_);
        return false;
    }
    length_ = n;
    afterLength_ += wire::kLengthFieldSize;
    // Room for the whole packet at once, so a large packet arriving in many reads does not
    // regrow (and recopy) the buffer on every push.
    const std::size_t need = afterLength_ + static_cast<std::size_t>(n);
    if (need > buf_.capacity()) {
        bytesCopied_ += buf_.size();
        buf_.reserve(need);
    }
    return buf_.size() - position >= static_cast<std::size_t>(n);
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
    std::size_t count = 0;
    for (;;) {
        // readLength counts the length field itself, so a packet up to 4 bytes short can get
        // here; it stays pending for a later push.
        if (buf_.size() - afterLength_ < static_cast<std::size_t>(length_)) {
            break;
        }
        out.pushFramed(length_, engine::ByteView(buf_.data() + afterLength_, static_cast<std::size_t>(length_)));
        bytesCopied_ += wire::kLengthFieldSize + static_cast<std::size_t>(length_);
        afterLength_ += static_cast<std::size_t>(length_);
        length_ = 0;
        ++count;
        if (!readLength(afterLength_) || afterLength_ == buf_.size()) {
            break;
        }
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
