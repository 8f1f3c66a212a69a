// The little-endian binary form of version lists and disk indexes: 32- and 64-bit integers and
// strings as a 7-bit variable-length byte count followed by the UTF-8 bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "engine/core/Bytes.h"
#include "updatestore/FileIO.h"

namespace moonport {

// Reads from a byte window. Running past its end first asks `fill` for more bytes (it may move
// the window; positions stay valid); when no more come it raises StoreFormatError saying what
// was being read and where.
class BinaryReader {
  public:
    // Called with the number of bytes needed past the current position; returns false at the end
    // of the input, else calls Reset with a window that holds at least that many.
    using Fill = std::function<bool(BinaryReader& reader, std::size_t need)>;
    static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

    explicit BinaryReader(engine::ByteView bytes, Fill fill = {})
        : data_(bytes.data()), size_(bytes.size()), fill_(std::move(fill)) {}

    // Replaces the window; the position is kept.
    void Reset(engine::ByteView bytes) {
        data_ = bytes.data();
        size_ = bytes.size();
    }

    // The longest string accepted when a read names no limit of its own.
    void SetMaxStringBytes(std::size_t n) { maxString_ = n; }
    std::size_t maxStringBytes() const { return maxString_; }

    std::size_t position() const { return pos_; }
    // The window and a jump inside it, for callers that parse a hot loop on their own.
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    void Seek(std::size_t pos) { pos_ = pos < size_ ? pos : size_; }
    std::size_t available() const { return size_ - pos_; }

    std::int32_t ReadInt32(std::string_view what) {
        Need(4, what);
        std::uint32_t v = Load<std::uint32_t>(data_ + pos_);
        pos_ += 4;
        return static_cast<std::int32_t>(v);
    }
    std::int64_t ReadInt64(std::string_view what) {
        Need(8, what);
        std::uint64_t v = Load<std::uint64_t>(data_ + pos_);
        pos_ += 8;
        return static_cast<std::int64_t>(v);
    }
    // The byte count of a string: at most five 7-bit groups, lowest first, a value of at most
    // 2^31 - 1.
    std::int32_t Read7BitEncodedInt(std::string_view what) {
        if (pos_ < size_ && data_[pos_] < 0x80) {
            return data_[pos_++];
        }
        return Read7BitEncodedIntSlow(what);
    }

    // A string's position (in the input) and length; its bytes are in the window until the next
    // call of `fill`.
    struct Span {
        std::size_t offset;
        std::size_t length;
    };
    // Counts above `maxLength` are refused before anything is read for them.
    Span ReadStringSpan(std::string_view what) { return ReadStringSpan(what, maxString_); }
    Span ReadStringSpan(std::string_view what, std::size_t maxLength) {
        std::size_t length = static_cast<std::size_t>(Read7BitEncodedInt(what));
        if (length > maxLength) {
            TooLong(length, maxLength, what);
        }
        Need(length, what);
        Span span{pos_, length};
        pos_ += length;
        return span;
    }
    std::string ReadString(std::string_view what) {
        Span span = ReadStringSpan(what);
        return std::string(reinterpret_cast<const char*>(data_ + span.offset), span.length);
    }
    std::string_view View(Span span) const {
        return std::string_view(reinterpret_cast<const char*>(data_ + span.offset), span.length);
    }

  private:
    // A little-endian unsigned integer at `p`.
    template <class T>
    static T Load(const std::uint8_t* p) {
        T v;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, p, sizeof v);
        } else {
            v = 0;
            for (std::size_t i = 0; i < sizeof v; ++i) {
                v |= static_cast<T>(p[i]) << (8 * i);
            }
        }
        return v;
    }

    void Need(std::size_t n, std::string_view what) {
        if (size_ - pos_ < n) {
            Grow(n, what);
        }
    }
    void Grow(std::size_t n, std::string_view what);
    std::int32_t Read7BitEncodedIntSlow(std::string_view what);
    [[noreturn]] void TooLong(std::size_t length, std::size_t maxLength, std::string_view what) const;

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::size_t maxString_ = kNoLimit;
    Fill fill_;
};

// Appends to a byte array.
class BinaryWriter {
  public:
    explicit BinaryWriter(engine::Bytes& out) : out_(out) {}

    void WriteInt32(std::int32_t value) {
        auto v = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) {
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    void WriteInt64(std::int64_t value) {
        auto v = static_cast<std::uint64_t>(value);
        for (int i = 0; i < 8; ++i) {
            out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    void Write7BitEncodedInt(std::int32_t value);
    // Raises std::length_error for a string of 2^31 bytes or more.
    void WriteString(std::string_view text);

    engine::Bytes& bytes() { return out_; }

  private:
    engine::Bytes& out_;
};

}  // namespace moonport
