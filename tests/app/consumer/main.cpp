// Links the installed download library: the CRC-32 text of "moonport" and one log line.
#include <cstdio>
#include <string_view>

#include "download/HashUtility.h"
#include "engine/core/Log.h"

int main() {
    engine::Log::Info("[Consumer] linked against the installed Moonport");
    std::printf("%s\n", moonport::res::HashUtility::GetCRC32Hash(std::string_view("moonport")).c_str());
    return 0;
}
