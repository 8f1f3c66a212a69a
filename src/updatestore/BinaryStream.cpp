/*
 * Holds the out-of-line half of the reader and writer: string lengths of several bytes, refilling
 * a window that ran short, and the errors for short or oversized input. The reader's inline
 * methods call in here only when their quick check fails, and the writer's length encoding mirrors
 * what the reader decodes.
 */
#include "updatestore/BinaryStream.h"

#include <limits>
#include <stdexcept>

namespace moonport {

std::int32_t BinaryReader::Read7BitEncodedIntSlow(std::string_view what) {
    std::uint32_t value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
        Need(1, what);
        std::uint8_t byte = data_[pos_++];
        // The fifth byte lands at bit 28, where only three bits fit below the sign bit; anything
        // above 0x07 would make the count negative, overflow it or ask for a sixth byte.
        if (shift == 28 && byte > 0x07) {
            throw StoreFormatError("the byte count of " + std::string(what) + " at byte " +
                                   std::to_string(pos_ - 1) + " is not a valid 7-bit length");
        }
        value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            return static_cast<std::int32_t>(value);
        }
    }
    // Unreachable: the fifth byte either ends the number or fails the check above.
    throw StoreFormatError("the byte count of " + std::string(what) + " runs over five bytes");
}

void BinaryReader::Grow(std::size_t n, std::string_view what) {
    // The window is measured again after the fill, because a true result alone does not prove that
    // n bytes are there.
    if (fill_ && fill_(*this, n) && size_ - pos_ >= n) {
        return;
    }
    throw StoreFormatError(std::string(what) + " at byte " + std::to_string(pos_) + " needs " +
                           std::to_string(n) + " bytes but the data ends after " +
                           std::to_string(size_ - pos_));
}

void BinaryReader::TooLong(std::size_t length, std::size_t maxLength, std::string_view what) const {
    throw StoreFormatError(std::string(what) + " at byte " + std::to_string(pos_) + " claims " +
                           std::to_string(length) + " bytes, more than the " + std::to_string(maxLength) +
                           " allowed");
}

void BinaryWriter::Write7BitEncodedInt(std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    // Low seven bits go first, with the top bit set while more follow: 300 becomes 0xAC 0x02.
    while (v >= 0x80) {
        out_.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(v));
}

void BinaryWriter::WriteString(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("a stored string holds at most 2^31 - 1 bytes");
    }
    Write7BitEncodedInt(static_cast<std::int32_t>(text.size()));
    out_.insert(out_.end(), text.begin(), text.end());
}

}  // namespace moonport
