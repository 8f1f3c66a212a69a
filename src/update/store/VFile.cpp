/*
 * Stores one file record as name, length, hash and update type, and reads it back in that same
 * order, since the data carries no field tags.
 */
#include "update/store/VFile.h"

#include "update/store/BinaryStream.h"
#include "update/store/FileIO.h"

namespace moonport {

void VFile::Serialize(BinaryWriter& writer) const {
    writer.WriteString(name);
    writer.WriteInt64(len);
    writer.WriteString(hash);
    writer.WriteInt32(static_cast<std::int32_t>(updateType));
}

void VFile::Deserialize(BinaryReader& reader) {
    // Fields go into locals and are assigned only after the last read, so a throw on damaged input
    // leaves the record as it was.
    std::string n = reader.ReadString("the name");
    if (auto reason = store::UnsafeNameReason(n); !reason.empty()) {
        throw StoreFormatError(reason + " (refused)");
    }
    std::int64_t l = reader.ReadInt64("the length");
    if (l < 0) {
        throw StoreFormatError("the length of '" + n + "' is negative (" + std::to_string(l) + ")");
    }
    std::string h = reader.ReadString("the hash");
    auto t = static_cast<UpdateType>(reader.ReadInt32("the update type"));
    name = std::move(n);
    len = l;
    hash = std::move(h);
    updateType = t;
}

}  // namespace moonport
