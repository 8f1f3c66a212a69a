// Hash names, CRC-32 and MD5 digests as hexadecimal text, and AES-128-CBC (PKCS#7) of whole
// byte blocks: the integrity checks and resource names every asset path goes through.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "engine/core/Bytes.h"

namespace moonport::res {

// Process-wide shared hashers and cipher settings; used from the main thread only, one digest
// at a time. The AES key, IV and hash-name suffix are build settings read when first needed.
class HashUtility {
  public:
    HashUtility() = delete;

    // The 36-character name (8-4-4-4-12 upper-case hex digits) under which a first-start resource
    // is stored. The name is hashed exactly as given.
    static std::string GetHashName(std::string_view name);

    // Two lower-case hex digits per byte, in byte order.
    static std::string ToHash(engine::ByteView bytes);

    static std::string GetMD5Hash(std::string_view text);
    // Reads the stream to its end. Throws std::invalid_argument for a stream that has already
    // failed and std::runtime_error when reading breaks off.
    static std::string GetMD5Hash(std::istream& stream);

    // 8 lower-case hex digits, most significant first.
    static std::string GetCRC32Hash(std::istream& stream);
    static std::string GetCRC32Hash(engine::ByteView bytes);
    static std::string GetCRC32Hash(std::string_view text);
    static std::uint32_t GetCrc(engine::ByteView bytes);

    // Ordinal comparison that ignores ASCII case; the caller computes the digest.
    static bool VerifyMd5Hash(std::string_view a, std::string_view b);
    static bool VerifyCrc32Hash(std::string_view a, std::string_view b);

    // AES-128-CBC with PKCS#7 padding over the whole array, a fresh cipher state each call.
    static engine::Bytes AESEncrypt(engine::ByteView bytes);
    // Throws std::runtime_error for empty input, a length that is not a whole number of blocks
    // or invalid padding.
    static engine::Bytes AESDecrypt(engine::ByteView bytes);

    // Re-reads the key, IV and suffix settings now. Throws std::runtime_error naming the
    // setting when one is malformed; the next use then tries again.
    static void ReloadSettings();
};

}  // namespace moonport::res
