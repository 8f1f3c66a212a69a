// The code-patch file: a signed container of named Lua chunks built for one "dll" version. The
// content build makes it with the publisher's private key; the shell opens it with the public key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/Bytes.h"

namespace moonport {

// A patch that is malformed, not signed by the expected key, or built for another version.
class PatchError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct PatchChunk {
    std::string name;  // shown in tracebacks as "@patch/" + name
    std::string code;  // Lua source (or precompiled chunk)
    bool operator==(const PatchChunk&) const = default;
};

struct PatchContents {
    std::int32_t dllVersion = 0;
    std::vector<PatchChunk> chunks;  // in the order they are applied
};

// Layout, all integers little-endian:
//   "MPCP"  u16 format (1)  u16 flags (0)  i32 dllVersion  u32 chunkCount
//   chunkCount x { u16 nameLength, name, u32 codeLength, code }
//   64-byte Ed25519 signature over every byte before it
// The signature covers the "dll" version, so a patch cannot be replayed for another version.
class PatchFile {
  public:
    PatchFile() = delete;

    static constexpr std::uint16_t kFormatVersion = 1;
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kSignatureSize = 64;
    static constexpr std::size_t kHeaderSize = 16;

    // Signs the chunks for dllVersion. Throws PatchError for an empty or overlong chunk name,
    // an overlong chunk or a private key that is not 32 bytes.
    static engine::Bytes Build(const std::vector<PatchChunk>& chunks, std::int32_t dllVersion,
                               engine::ByteView privateKey);

    // Checks the signature against publicKey, then (when given) that the patch was built for
    // expectedDllVersion, then the chunk table. Throws PatchError saying which check failed.
    static PatchContents Open(engine::ByteView bytes, engine::ByteView publicKey,
                              std::optional<std::int32_t> expectedDllVersion);
    // Open without the exception: false with the reason in error.
    static bool Verify(engine::ByteView bytes, std::int32_t expectedDllVersion, engine::ByteView publicKey,
                       std::string& error);

    // The whole file, refusing one above the "patch.max_size" limit. Throws PatchError.
    static engine::Bytes ReadFile(const std::filesystem::path& path);
};

}  // namespace moonport
