#include "download/HashUtility.h"

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>
#include <nettle/version.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "download/CRC32.h"
#include "download/Defaults.h"
#include "engine/core/BuildSettings.h"

namespace moonport::res {
namespace {

constexpr std::size_t kAesBlock = 16;
// Streams are read, and AES output is produced, in pieces of this size so the working set stays
// in cache.
constexpr std::size_t kChunk = 64 * 1024;
// A deciphered piece: small enough to stay in the first-level cache while it is appended.
constexpr std::size_t kScratch = 4 * 1024;

using Block = std::array<std::uint8_t, kAesBlock>;

struct Settings {
    Block key{};
    Block iv{};
    std::string suffix;
};

struct State {
    md5_ctx md5{};
    CRC32 crc32{CRC32::DefaultPolynomial, CRC32::DefaultSeed};
    std::optional<Settings> settings;
};

State& Shared() {
    static State state;
    return state;
}

Block ReadBlockSetting(std::string_view key, std::string_view fallback) {
    std::string hex = engine::BuildSettings::Get(key, fallback);
    std::string raw;
    try {
        raw = engine::HexToBytes(hex);
    } catch (const std::invalid_argument&) {
        // A decoding error becomes an empty result, so bad digits and a wrong length end in the
        // same message below.
        raw.clear();
    }
    if (hex.size() != 2 * kAesBlock || raw.size() != kAesBlock) {
        // The value is a secret: the message names the setting only.
        throw std::runtime_error("Setting '" + std::string(key) +
                                 "' must be 32 hexadecimal digits (16 bytes).");
    }
    Block block;
    std::memcpy(block.data(), raw.data(), kAesBlock);
    return block;
}

Settings ReadSettings() {
    Settings s;
    s.key = ReadBlockSetting(defaults::kAesKeySetting, defaults::kAesKeyHex);
    s.iv = ReadBlockSetting(defaults::kAesIvSetting, defaults::kAesIvHex);
    s.suffix = engine::BuildSettings::Get(defaults::kHashNameSuffixSetting, defaults::kHashNameSuffix);
    bool ascii = std::all_of(s.suffix.begin(), s.suffix.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (s.suffix.size() != 8 || !ascii) {
        throw std::runtime_error("Setting '" + std::string(defaults::kHashNameSuffixSetting) +
                                 "' must be 8 ASCII characters.");
    }
    return s;
}

// Nothing is stored when ReadSettings throws, so a later call reads the settings again.
const Settings& CurrentSettings() {
    auto& state = Shared();
    if (!state.settings) {
        state.settings = ReadSettings();
    }
    return *state.settings;
}

std::string Md5Digest(md5_ctx& ctx) {
    std::array<std::uint8_t, MD5_DIGEST_SIZE> digest;
    md5_digest(&ctx, digest.size(), digest.data());
    return HashUtility::ToHash(digest);
}

// Calls `consume(ByteView)` for each piece of the stream until its end.
template <typename Consume>
void ReadStream(std::istream& stream, Consume&& consume) {
    // A stream already in a failed state is refused. Reading to the end leaves the stream in that
    // state, so hashing it a second time needs clear() and a seek first.
    if (!stream) {
        throw std::invalid_argument("the input stream is not readable");
    }
    auto buffer = std::make_unique<char[]>(kChunk);
    while (stream) {
        stream.read(buffer.get(), static_cast<std::streamsize>(kChunk));
        // The last read usually falls short and sets the fail bit, yet its bytes count: 100000
        // bytes arrive as 65536 and then 34464. Only bad() below tells a real read error from the
        // end.
        auto got = static_cast<std::size_t>(stream.gcount());
        if (got > 0) {
            consume(engine::ByteView(reinterpret_cast<const std::uint8_t*>(buffer.get()), got));
        }
    }
    if (stream.bad()) {
        throw std::runtime_error("reading the input stream failed");
    }
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// Either Nettle call leaves the last ciphertext block in iv, so a following call continues the
// same chain. AESEncrypt relies on this for its final block.
void CbcEncrypt(const aes128_ctx& ctx, std::uint8_t* iv, std::size_t length, std::uint8_t* dst,
                const std::uint8_t* src) {
#if NETTLE_VERSION_MAJOR > 3 || (NETTLE_VERSION_MAJOR == 3 && NETTLE_VERSION_MINOR >= 8)
    cbc_aes128_encrypt(&ctx, iv, length, dst, src);
#else
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), kAesBlock, iv, length, dst, src);
#endif
}

}  // namespace

// Hashes the name followed by the suffix, so changing the suffix changes the resulting names. The
// 32 digits become upper case and are split 8-4-4-4-12, giving 36 characters.
std::string HashUtility::GetHashName(std::string_view name) {
    const Settings& settings = CurrentSettings();
    auto& md5 = Shared().md5;
    md5_init(&md5);
    md5_update(&md5, name.size(), reinterpret_cast<const std::uint8_t*>(name.data()));
    md5_update(&md5, settings.suffix.size(), reinterpret_cast<const std::uint8_t*>(settings.suffix.data()));
    std::string hex = Md5Digest(md5);
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; });
    // From the back, so every position counts in the undivided digits.
    for (std::size_t at : {20, 16, 12, 8}) {
        hex.insert(at, 1, '-');
    }
    return hex;
}

std::string HashUtility::ToHash(engine::ByteView bytes) {
    return engine::ToHex(bytes);
}

std::string HashUtility::GetMD5Hash(std::string_view text) {
    auto& md5 = Shared().md5;
    md5_init(&md5);
    md5_update(&md5, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
    return Md5Digest(md5);
}

std::string HashUtility::GetMD5Hash(std::istream& stream) {
    auto& md5 = Shared().md5;
    // Also discards what a stream that failed midway left in the shared context.
    md5_init(&md5);
    ReadStream(stream, [&](engine::ByteView piece) { md5_update(&md5, piece.size(), piece.data()); });
    return Md5Digest(md5);
}

std::string HashUtility::GetCRC32Hash(std::istream& stream) {
    auto& crc = Shared().crc32;
    // A digest broken off by a read error must not leak into the next one.
    crc.Initialize();
    ReadStream(stream, [&](engine::ByteView piece) { crc.HashCore(piece, 0, piece.size()); });
    std::string text = ToHash(crc.HashFinal());
    // The ByteView overload uses this same object and does not initialise it itself.
    crc.Initialize();
    return text;
}

std::string HashUtility::GetCRC32Hash(engine::ByteView bytes) {
    return ToHash(Shared().crc32.ComputeHash(bytes));
}

std::string HashUtility::GetCRC32Hash(std::string_view text) {
    return GetCRC32Hash(engine::AsBytes(text));
}

std::uint32_t HashUtility::GetCrc(engine::ByteView bytes) {
    return CRC32::Compute(CRC32::DefaultPolynomial, CRC32::DefaultSeed, bytes);
}

// Compares two finished hash texts and hashes nothing. Letter case is ignored, so an upper-case
// listing matches the lower-case digits of ToHash.
bool HashUtility::VerifyMd5Hash(std::string_view a, std::string_view b) {
    return EqualsIgnoreCase(a, b);
}

bool HashUtility::VerifyCrc32Hash(std::string_view a, std::string_view b) {
    return EqualsIgnoreCase(a, b);
}

// The padding is always added, so the output is longer than the input. For 20 bytes, whole is 16,
// rest is 4 and pad is 12, giving 32 bytes; for 32 bytes, a full block of sixteen 16s follows,
// giving 48.
engine::Bytes HashUtility::AESEncrypt(engine::ByteView bytes) {
    const Settings& settings = CurrentSettings();
    aes128_ctx ctx;
    aes128_set_encrypt_key(&ctx, settings.key.data());
    // A copy, because the cipher overwrites it and the cached settings must keep their value.
    Block iv = settings.iv;

    std::size_t whole = bytes.size() & ~(kAesBlock - 1);
    std::size_t rest = bytes.size() - whole;
    engine::Bytes out(whole + kAesBlock);
    if (whole > 0) {
        CbcEncrypt(ctx, iv.data(), whole, out.data(), bytes.data());
    }
    Block last;
    auto pad = static_cast<std::uint8_t>(kAesBlock - rest);
    if (rest > 0) {
        std::memcpy(last.data(), bytes.data() + whole, rest);
    }
    std::memset(last.data() + rest, pad, pad);
    CbcEncrypt(ctx, iv.data(), kAesBlock, out.data() + whole, last.data());
    return out;
}

engine::Bytes HashUtility::AESDecrypt(engine::ByteView bytes) {
    if (bytes.empty()) {
        throw std::runtime_error("AES data is empty");
    }
    if (bytes.size() % kAesBlock != 0) {
        throw std::runtime_error("AES data is not a whole number of blocks (" + std::to_string(bytes.size()) +
                                 " bytes)");
    }
    const Settings& settings = CurrentSettings();
    aes128_ctx ctx;
    aes128_set_decrypt_key(&ctx, settings.key.data());
    Block iv = settings.iv;

    // Each piece is deciphered into a scratch block that stays in the first-level cache and
    // appended from there, so the output is written once and never zero-filled first; CBC
    // carries the chain across pieces through `iv`.
    engine::Bytes out;
    out.reserve(bytes.size());
    alignas(64) std::uint8_t scratch[kScratch];
    for (std::size_t done = 0; done < bytes.size();) {
        std::size_t piece = std::min(kScratch, bytes.size() - done);
        cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes128_decrypt), kAesBlock, iv.data(), piece,
                    scratch, bytes.data() + done);
        out.insert(out.end(), scratch, scratch + piece);
        done += piece;
    }

    std::uint8_t pad = out.back();
    bool valid = pad >= 1 && pad <= kAesBlock;
    for (std::size_t i = 1; valid && i <= pad; ++i) {
        valid = out[out.size() - i] == pad;
    }
    if (!valid) {
        throw std::runtime_error("AES padding is invalid");
    }
    out.resize(out.size() - pad);
    return out;
}

// The old values are dropped first, so if reading throws, the next use reads again instead of
// going on with them.
void HashUtility::ReloadSettings() {
    auto& state = Shared();
    state.settings.reset();
    state.settings = ReadSettings();
}

}  // namespace moonport::res
