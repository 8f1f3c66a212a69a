// Setting keys, fallback values and fixed texts of the code-patch runtime, kept in one place.
// Deployments put their own key pair in the key file shared by the shell and the content build.
#pragma once

#include "engine/core/BuildSettings.h"

#include <cstdint>
#include <string_view>

#include "update/Defaults.h"

namespace moonport::patch_defaults {

// Ed25519 public key (32 bytes, hex) that every code patch must be signed for. The shell reads it.
inline constexpr std::string_view kPublicKeySetting = "patch.public_key";
// Ed25519 private key (the 32-byte seed, hex) the content build signs patches with. Only the
// content build reads it; it never ships with the shell.
inline constexpr std::string_view kPrivateKeySetting = "patch.private_key";

// DEVELOPMENT KEY PAIR. Known to everyone who has the sources: good for local builds, the demo
// and tests, worthless as protection. A release sets both settings from its own key file (made
// with GenerateKeyPair / `moonport keygen`), and the private half stays with the publisher.
inline constexpr std::string_view kDevelopmentPrivateKey =
    "9e72242715f2cdb3d20ef7688dfa5e0462d5c89d5d8f2a6a702dfa2c7cf48484";
MOONPORT_SETTING_AS(kPrivateKeySetting, Hex, kDevelopmentPrivateKey,
                    "Ed25519 private key (the 32-byte seed, hex) the content build signs patches with");
inline constexpr std::string_view kDevelopmentPublicKey =
    "010ceb0a736f0f19d5f98129c2b0913af0adf2a28c67b214fdd35421b191cff2";
MOONPORT_SETTING_AS(kPublicKeySetting, Hex, kDevelopmentPublicKey,
                    "Ed25519 public key (32 bytes, hex) that every code patch must be signed for");

// The largest patch file the runtime reads, in bytes.
// (Declared with the update, which enforces it on the download.)
inline constexpr std::string_view kMaxSizeSetting = update_defaults::kPatchMaxSizeSetting;
inline constexpr std::int64_t kMaxSize = update_defaults::kPatchMaxSize;

// Prefix of the Lua chunk name of a patch chunk, so tracebacks point into the patch.
inline constexpr std::string_view kChunkNamePrefix = "@patch/";

// Log tag.
inline constexpr std::string_view kTag = "[Patch]";

}  // namespace moonport::patch_defaults
