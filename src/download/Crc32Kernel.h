// The fast CRC-32 register update (reflected polynomial 0xEDB88320) behind both CRC-32 classes:
// carry-less multiply folding where the processor has it, slicing-by-16 tables otherwise.
#pragma once

#include <cstdint>

#include "engine/core/Bytes.h"

namespace moonport::res::crc32_kernel {

// Advances a raw register (the value before the final complement) over `bytes`. Gives the same
// result as the byte-at-a-time table loop: start from 0xFFFFFFFF and complement the result to
// get the standard CRC-32.
std::uint32_t Update(std::uint32_t reg, engine::ByteView bytes);

// The two kernels on their own, so each can be checked against the reference.
std::uint32_t UpdateSliced(std::uint32_t reg, engine::ByteView bytes);
// Only valid when `HasFolding()`.
std::uint32_t UpdateFolded(std::uint32_t reg, engine::ByteView bytes);
bool HasFolding();

}  // namespace moonport::res::crc32_kernel
