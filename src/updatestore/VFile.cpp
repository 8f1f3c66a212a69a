#include "updatestore/VFile.h"

#include <limits>

#include "updatestore/BinaryStream.h"
#include "updatestore/FileIO.h"

namespace moonport {

void VFile::Serialize(BinaryWriter& writer) const {
    writer.WriteString(name);
    writer.WriteInt64(len);
    writer.WriteString(hash);
    writer.WriteInt32(static_cast<std::int32_t>(updateType));
}

void VFile::Deserialize(BinaryReader& reader) {
    Deserialize(reader, std::numeric_limits<std::int64_t>::max());
}

void VFile::Deserialize(BinaryReader& reader, std::int64_t maxLen) {
    std::string n = reader.ReadString("the name");
    if (auto reason = store::UnsafeNameReason(n); !reason.empty()) {
        throw StoreFormatError(reason + " (refused)");
    }
    std::int64_t l = reader.ReadInt64("the length");
    if (l < 0) {
        throw StoreFormatError("the length of '" + n + "' is negative (" + std::to_string(l) + ")");
    }
    if (l > maxLen) {
        throw StoreFormatError("the length of '" + n + "' is beyond the limit of " + std::to_string(maxLen) +
                               " bytes (" + std::to_string(l) + ")");
    }
    std::string h = reader.ReadString("the hash");
    std::int32_t type = reader.ReadInt32("the update type");
    if (type < static_cast<std::int32_t>(UpdateType::builtIn) ||
        type > static_cast<std::int32_t>(UpdateType::laterSelectUpdate)) {
        throw StoreFormatError("the update type of '" + n + "' is unknown (" + std::to_string(type) + ")");
    }
    auto t = static_cast<UpdateType>(type);
    name = std::move(n);
    len = l;
    hash = std::move(h);
    updateType = t;
}

}  // namespace moonport
