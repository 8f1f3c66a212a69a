// Deterministic test content: distinct bytes for a named file, the same on every run.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/Bytes.h"

namespace moonport::test {

inline engine::Bytes Content(const std::string& seed, std::size_t len) {
    engine::Bytes out(len);
    std::uint32_t h = 2166136261u;
    for (char c : seed) {
        h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
    }
    for (std::size_t i = 0; i < len; ++i) {
        h = h * 1103515245u + 12345u;
        out[i] = static_cast<std::uint8_t>(h >> 16);
    }
    return out;
}

}  // namespace moonport::test
