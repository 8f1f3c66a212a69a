// Arbitrary bytes as the package's "sdkConfig.txt", read into a fresh record: the reader either
// applies what it found or refuses the file with a logged error, and nothing else happens.
#include <cstdint>

#include "FuzzSupport.h"
#include "boot/BootFiles.h"
#include "bootconfig/EnvConfig.h"
#include "engine/core/Log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::Log::SetEnabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::WriteTemp("sdkConfig.txt", engine::ByteView(data, size));
    moonport::EnvConfig config;
    moonport::ReadConfig(config, path, [&](bool enabled) { fuzz::Check(enabled == config.isDebug); });
    return 0;
}
