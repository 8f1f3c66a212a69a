// Reads lines and "key = value" tables out of a byte buffer: the format of the localisation
// text files (UTF-8, lines ending at CR or LF, "//" comments, "\n" sequences in values).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/core/Bytes.h"

namespace engine {
class TextAsset;
}

namespace moonport {

class ByteReader {
  public:
    explicit ByteReader(engine::Bytes bytes);
    explicit ByteReader(engine::ByteView bytes) : ByteReader(engine::Bytes(bytes.begin(), bytes.end())) {}
    explicit ByteReader(const engine::TextAsset& asset);

    engine::Bytes buffer_;
    std::int32_t offset_ = 0;

    bool canRead() const { return offset_ < static_cast<std::int32_t>(buffer_.size()); }

    // The next line without its end (CR or LF), or nothing at the end of the buffer. With
    // skipEmptyLines, the control bytes (below 32) in front of the line are skipped first, so a
    // CR LF pair or a run of empty lines gives no empty line.
    std::optional<std::string> ReadLine(bool skipEmptyLines = true);

    // The rest of the buffer as a table: see the file format above. A later key replaces an
    // earlier one; lines without a key or without a value are ignored.
    std::map<std::string, std::string> ReadDictionary();
};

}  // namespace moonport
