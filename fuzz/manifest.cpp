// Random bytes as a manifest file: the reader either builds a manifest or raises ManifestError
// (the merge's checks run on what it builds), and nothing else may happen.
#include <cstddef>
#include <cstdint>

#include "assets/Manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const moonport::UBinder binder;
    try {
        moonport::Manifest m = moonport::Manifest::FromBytes(engine::ByteView(data, size), "fuzz", &binder);
        (void)m.ToBytes();
    } catch (const moonport::ManifestError&) {
    }
    return 0;
}
