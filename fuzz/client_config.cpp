// Arbitrary text as the center server's client-configuration answer, applied to a fresh record:
// nothing but the record changes, and an address taken from it carries no quote.
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "boot/BootFiles.h"
#include "bootconfig/EnvConfig.h"
#include "engine/core/Log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::Log::SetEnabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    moonport::EnvConfig config;
    moonport::ApplyClientConfig(config, std::string_view(reinterpret_cast<const char*>(data), size));
    for (const std::string* url : {&config.centerServerUrl, &config.resServerUrl, &config.uploadUrl}) {
        fuzz::Check(url->find('"') == std::string::npos);
    }
    return 0;
}
