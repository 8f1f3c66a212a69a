/*
 * Reads, checks, generates and prints Ed25519 keys, and signs or verifies files whose signature is
 * kept apart from them. Setting values pass through one hex decoder that enforces the key size,
 * while signing and verifying build the same message from a purpose text, the name and the bytes.
 * nettle works on raw pointers without key lengths, so sizes are checked before keys and
 * signatures reach it.
 */
#include "patch/PatchKeys.h"

#include <nettle/eddsa.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "engine/core/BuildSettings.h"
#include "patch/Defaults.h"
#include "patch/PatchFile.h"

namespace moonport {
namespace {

// 64 hex digits decode to the 32 bytes required; 62 digits would decode to 31 and raise the size
// error.
engine::Bytes KeyFromSetting(std::string_view setting, std::string_view fallback) {
    const std::string hex = engine::BuildSettings::Get(setting, fallback);
    std::string raw;
    try {
        raw = engine::HexToBytes(hex);
    } catch (const std::invalid_argument&) {
        // The message of HexToBytes quotes the text, which is a key here.
        throw PatchError("the setting '" + std::string(setting) + "' is not hexadecimal text");
    }
    if (raw.size() != PatchFile::kKeySize) {
        throw PatchError("the setting '" + std::string(setting) + "' holds " + std::to_string(raw.size()) +
                         " bytes, an Ed25519 key is 32");
    }
    return engine::Bytes(raw.begin(), raw.end());
}

// Patch files start with "MPCP" and this text does not, so a signature over one kind cannot pass
// for the other even under the same key.
constexpr std::string_view kDetachedPurpose = "moonport signed file v1\n";

engine::Bytes DetachedMessage(std::string_view name, engine::ByteView bytes) {
    std::string head;
    head.append(kDetachedPurpose).append(name).append("\n");
    engine::Bytes message(head.size() + bytes.size());
    std::memcpy(message.data(), head.data(), head.size());
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!bytes.empty()) {
        std::memcpy(message.data() + head.size(), bytes.data(), bytes.size());
    }
    return message;
}

}  // namespace

engine::Bytes SignDetached(std::string_view name, engine::ByteView bytes, engine::ByteView privateKey) {
    // Deriving the public key also rejects a private key of the wrong size, so this has to come
    // before the signing call.
    engine::Bytes publicKey = PublicKeyFor(privateKey);
    engine::Bytes message = DetachedMessage(name, bytes);
    engine::Bytes signature(PatchFile::kSignatureSize);
    ed25519_sha512_sign(publicKey.data(), privateKey.data(), message.size(), message.data(),
                        signature.data());
    return signature;
}

bool VerifyDetached(std::string_view name, engine::ByteView bytes, engine::ByteView signature,
                    engine::ByteView publicKey) {
    if (signature.size() != PatchFile::kSignatureSize || publicKey.size() != PatchFile::kKeySize) {
        return false;
    }
    engine::Bytes message = DetachedMessage(name, bytes);
    return ed25519_sha512_verify(publicKey.data(), message.size(), message.data(), signature.data()) == 1;
}

// Looks for the setting itself, so the development fallback does not count; the value is not
// parsed here.
bool PublicKeyConfigured() {
    return engine::BuildSettings::Find(patch_defaults::kPublicKeySetting).has_value();
}

PatchKeyPair GenerateKeyPair() {
    PatchKeyPair pair;
    pair.privateKey.resize(PatchFile::kKeySize);
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal: after 20 bytes
    // the next round asks for the remaining 12.
    while (filled < pair.privateKey.size()) {
        const ssize_t n = getrandom(pair.privateKey.data() + filled, pair.privateKey.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("Failed to read the system's random source: ") +
                                     std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    pair.publicKey = PublicKeyFor(pair.privateKey);
    return pair;
}

engine::Bytes PublicKeyFor(engine::ByteView privateKey) {
    if (privateKey.size() != PatchFile::kKeySize) {
        throw PatchError("the private key is " + std::to_string(privateKey.size()) +
                         " bytes, an Ed25519 key is 32");
    }
    engine::Bytes pub(PatchFile::kKeySize);
    ed25519_sha512_public_key(pub.data(), privateKey.data());
    return pub;
}

engine::Bytes PublicKeyFromSettings() {
    return KeyFromSetting(patch_defaults::kPublicKeySetting, patch_defaults::kDevelopmentPublicKey);
}

engine::Bytes PrivateKeyFromSettings() {
    return KeyFromSetting(patch_defaults::kPrivateKeySetting, patch_defaults::kDevelopmentPrivateKey);
}

bool IsDevelopmentKey(engine::ByteView publicKey) {
    // Compares hex text, so it relies on ToHex writing lowercase digits like those of the
    // constant.
    return engine::ToHex(publicKey) == patch_defaults::kDevelopmentPublicKey;
}

std::string FormatKeyFile(const PatchKeyPair& pair) {
    // The setting names are the constants the two readers above look up. The result contains the
    // private key in readable form.
    return "# Code-patch signing keys. Keep the private key with the publisher; the shell needs only\n"
           "# the public key.\n" +
           std::string(patch_defaults::kPrivateKeySetting) + " = " + engine::ToHex(pair.privateKey) + "\n" +
           std::string(patch_defaults::kPublicKeySetting) + " = " + engine::ToHex(pair.publicKey) + "\n";
}

}  // namespace moonport
