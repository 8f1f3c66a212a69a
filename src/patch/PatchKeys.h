// Ed25519 keys of the code patch: making a key pair, and reading the keys from the settings.
// The shell needs only the public key; the content build signs with the private one.
#pragma once

#include <string>
#include <string_view>

#include "engine/core/Bytes.h"

namespace moonport {

struct PatchKeyPair {
    engine::Bytes privateKey;  // the 32-byte seed
    engine::Bytes publicKey;   // 32 bytes
};

// A fresh key pair from the system's random source. Throws std::runtime_error when the random
// source fails.
PatchKeyPair GenerateKeyPair();
// The public key that belongs to a 32-byte private key. Throws PatchError for another size.
engine::Bytes PublicKeyFor(engine::ByteView privateKey);

// "patch.public_key" (hex), the development key when unset. Throws PatchError naming the
// setting when its value is not 32 bytes of hex.
engine::Bytes PublicKeyFromSettings();
// "patch.private_key" (hex), the development key when unset; same failure as above.
engine::Bytes PrivateKeyFromSettings();
// Whether a public key is the development one (the content build warns when it signs with it).
bool IsDevelopmentKey(engine::ByteView publicKey);

// A detached Ed25519 signature of a published file (the version lists): over a purpose text, the
// file's logical name and its bytes, so a signature cannot be moved to another file. 64 bytes.
engine::Bytes SignDetached(std::string_view name, engine::ByteView bytes, engine::ByteView privateKey);
// Whether `signature` is that of `name` and `bytes` for publicKey.
bool VerifyDetached(std::string_view name, engine::ByteView bytes, engine::ByteView signature,
                    engine::ByteView publicKey);
// Whether the deployment set its own public key (the setting is present).
bool PublicKeyConfigured();

// The key file lines of a pair ("patch.private_key = ...").
std::string FormatKeyFile(const PatchKeyPair& pair);

}  // namespace moonport
