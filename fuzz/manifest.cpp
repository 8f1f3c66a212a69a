// Random bytes as a manifest record stream, read as a manifest and as the build's update-type
// record: the reader either builds the record or raises ManifestError, and nothing else may
// happen. What it built writes back to bytes that read as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "assets/Manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const moonport::UBinder binder;
    const engine::ByteView bytes(data, size);
    try {
        moonport::Manifest m = moonport::Manifest::FromBytes(bytes, "fuzz", &binder);
        (void)m.ToBytes();
    } catch (const moonport::ManifestError&) {
    }
    try {
        const auto types = moonport::UpdateTypeManifest::FromBytes(bytes, "fuzz", &binder);
        if (!(moonport::UpdateTypeManifest::FromBytes(types.ToBytes(), "again", &binder) == types)) {
            std::abort();
        }
    } catch (const moonport::ManifestError&) {
    }
    return 0;
}
