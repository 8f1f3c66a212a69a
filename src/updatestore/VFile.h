// One file record of a version list or of the virtual disk's index, with the delivery class
// that decides when the update fetches it and the way a local copy is checked against it.
#pragma once

#include <cstdint>
#include <string>

namespace moonport {

class BinaryReader;
class BinaryWriter;

// When the update fetches a file. A version list with any other value is refused.
enum class UpdateType : std::int32_t {
    builtIn = 0,
    update = 1,
    laterUpdate = 2,
    laterSelectUpdate = 3,
};

// How a local file is compared with its record.
enum class VerifyBy : std::int32_t {
    Size = 0,
    Hash = 1,
};

class VFile {
  public:
    std::string hash;  // CRC-32 of the bytes as lower-case hex text; compared ignoring case
    std::int64_t id = 0;
    std::int64_t len = 0;
    std::string name;  // relative to the resource root, "/" separated
    std::int64_t offset = -1;
    UpdateType updateType = UpdateType::builtIn;

    // The stored record: name, len, hash, updateType. `id` and `offset` are not stored.
    void Serialize(BinaryWriter& writer) const;
    // Raises StoreFormatError for a cut-off record, a negative length or one above `maxLen`, an
    // unknown update type or an unsafe name.
    void Deserialize(BinaryReader& reader);
    void Deserialize(BinaryReader& reader, std::int64_t maxLen);

    bool operator==(const VFile&) const = default;
};

}  // namespace moonport
