// Arbitrary text as an input script: it is either installed or refused with std::runtime_error
// naming its line, and a refused script adds no input.
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "FuzzSupport.h"
#include "engine/widgets/InputScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    engine::InputScript::Reset();
    try {
        engine::InputScript::InstallText(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    } catch (const std::runtime_error& e) {
        fuzz::Check(engine::InputScript::pending() == 0);
        fuzz::Check(std::string_view(e.what()).find("line ") != std::string_view::npos);
    }
    return 0;
}
