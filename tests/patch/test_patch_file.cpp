#include <gtest/gtest.h>
#include <nettle/eddsa.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/BuildSettings.h"
#include "patch/Defaults.h"
#include "patch/PatchFile.h"
#include "patch/PatchKeys.h"

using namespace moonport;
namespace fs = std::filesystem;

namespace {

engine::Bytes Hex(std::string_view hex) {
    std::string raw = engine::HexToBytes(hex);
    return engine::Bytes(raw.begin(), raw.end());
}

const engine::Bytes kDevPrivate = Hex(patch_defaults::kDevelopmentPrivateKey);
const engine::Bytes kDevPublic = Hex(patch_defaults::kDevelopmentPublicKey);

const std::vector<PatchChunk> kChunks = {
    {"Game/Fix.lua", "Fixed = true"},
    {"empty", ""},
    {"补丁/二进制", std::string("\0\x1bLua\xff", 6)},
};

// Signs an arbitrary body the way the content build does, to reach the checks that only run
// once the signature holds.
engine::Bytes SignRaw(engine::Bytes body) {
    const std::size_t n = body.size();
    body.resize(n + PatchFile::kSignatureSize);
    ed25519_sha512_sign(kDevPublic.data(), kDevPrivate.data(), n, body.data(), body.data() + n);
    return body;
}

engine::Bytes Header(std::uint16_t format, std::uint16_t flags, std::int32_t dll, std::uint32_t count) {
    engine::Bytes b = {'M', 'P', 'C', 'P'};
    auto u16 = [&](std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        for (int s = 0; s < 32; s += 8) {
            b.push_back(static_cast<std::uint8_t>(v >> s));
        }
    };
    u16(format);
    u16(flags);
    u32(static_cast<std::uint32_t>(dll));
    u32(count);
    return b;
}

std::string OpenError(engine::ByteView bytes, std::optional<std::int32_t> dll = 7,
                      engine::ByteView key = kDevPublic) {
    try {
        PatchFile::Open(bytes, key, dll);
    } catch (const PatchError& e) {
        return e.what();
    }
    return "(opened)";
}

}  // namespace

TEST(PatchFile, SignedRoundTripKeepsChunksInOrder) {
    for (std::int32_t dll : {0, 7, -3, 2147483647}) {
        const engine::Bytes bytes = PatchFile::Build(kChunks, dll, kDevPrivate);
        const PatchContents contents = PatchFile::Open(bytes, kDevPublic, dll);
        EXPECT_EQ(contents.dllVersion, dll);
        EXPECT_EQ(contents.chunks, kChunks);
        std::string error = "stale";
        EXPECT_TRUE(PatchFile::Verify(bytes, dll, kDevPublic, error));
        EXPECT_TRUE(error.empty());
    }
    EXPECT_TRUE(PatchFile::Open(PatchFile::Build({}, 1, kDevPrivate), kDevPublic, 1).chunks.empty());
}

TEST(PatchFile, EveryAlteredByteBreaksTheSignature) {
    const engine::Bytes good = PatchFile::Build(kChunks, 7, kDevPrivate);
    for (std::size_t i = 0; i < good.size(); ++i) {
        engine::Bytes bad = good;
        bad[i] ^= 0x01;
        const std::string error = OpenError(bad);
        // The magic and the format are checked before the signature, with their own messages.
        if (i < 4) {
            EXPECT_NE(error.find("bad magic"), std::string::npos) << i << ": " << error;
        } else if (i < 6) {
            EXPECT_NE(error.find("format"), std::string::npos) << i << ": " << error;
        } else {
            EXPECT_NE(error.find("signature does not match"), std::string::npos) << i << ": " << error;
        }
    }
}

TEST(PatchFile, RefusesWithAClearReason) {
    const engine::Bytes good = PatchFile::Build(kChunks, 7, kDevPrivate);
    const PatchKeyPair other = GenerateKeyPair();
    engine::Bytes appended = good;
    appended.push_back(0);
    struct Case {
        const char* what;
        engine::Bytes bytes;
        std::optional<std::int32_t> dll;
        engine::Bytes key;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"wrong dll version", good, 8, kDevPublic, "built for dll version 7, not 8"},
        {"another publisher's key", good, 7, other.publicKey, "signature does not match"},
        {"signed by another key", PatchFile::Build(kChunks, 7, other.privateKey), 7, kDevPublic,
         "signature does not match"},
        {"a byte appended", appended, 7, kDevPublic, "signature does not match"},
        {"truncated", engine::Bytes(good.begin(), good.begin() + 40), 7, kDevPublic, "too short"},
        {"empty", {}, 7, kDevPublic, "too short"},
        {"short key", good, 7, engine::Bytes(16, 1), "public key is 16 bytes"},
        {"format 2", SignRaw(Header(2, 0, 7, 0)), 7, kDevPublic, "format 2 is not supported"},
        {"unknown flags", SignRaw(Header(1, 4, 7, 0)), 7, kDevPublic, "unknown flags 4"},
        {"lying chunk count", SignRaw(Header(1, 0, 7, 0xffffffffu)), 7, kDevPublic,
         "claims 4294967295 chunks"},
        {"chunk overruns", SignRaw([] {
             engine::Bytes b = Header(1, 0, 7, 1);
             b.insert(b.end(), {3, 0, 'a', 'b', 'c', 0xff, 0, 0, 0, 'x'});
             return b;
         }()),
         7, kDevPublic, "truncated in a chunk"},
        {"empty chunk name", SignRaw([] {
             engine::Bytes b = Header(1, 0, 7, 1);
             b.insert(b.end(), {0, 0, 0, 0, 0, 0, 0});
             return b;
         }()),
         7, kDevPublic, "empty name"},
        {"stray bytes", SignRaw([] {
             engine::Bytes b = Header(1, 0, 7, 0);
             b.insert(b.end(), {1, 2, 3, 4, 5, 6, 7, 8});
             return b;
         }()),
         7, kDevPublic, "8 stray bytes"},
    };
    for (const auto& c : cases) {
        const std::string error = OpenError(c.bytes, c.dll, c.key);
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
        std::string verifyError;
        if (c.dll) {
            EXPECT_FALSE(PatchFile::Verify(c.bytes, *c.dll, c.key, verifyError)) << c.what;
            EXPECT_EQ(verifyError, error) << c.what;
        }
    }
    // Any version is accepted only when the caller asks for none.
    EXPECT_EQ(PatchFile::Open(good, kDevPublic, std::nullopt).dllVersion, 7);
}

TEST(PatchFile, BuildRefusesWhatItCannotRepresent) {
    EXPECT_THROW(PatchFile::Build({{"", "x"}}, 1, kDevPrivate), PatchError);
    EXPECT_THROW(PatchFile::Build({{std::string(65536, 'n'), "x"}}, 1, kDevPrivate), PatchError);
    EXPECT_THROW(PatchFile::Build(kChunks, 1, engine::Bytes(31, 0)), PatchError);
    EXPECT_NO_THROW(PatchFile::Build({{std::string(65535, 'n'), "x"}}, 1, kDevPrivate));
}

TEST(PatchKeys, GeneratedPairsSignAndTheDevelopmentPairMatches) {
    EXPECT_EQ(PublicKeyFor(kDevPrivate), kDevPublic) << "the two halves of the development pair disagree";
    EXPECT_TRUE(IsDevelopmentKey(kDevPublic));

    const PatchKeyPair a = GenerateKeyPair();
    const PatchKeyPair b = GenerateKeyPair();
    ASSERT_EQ(a.privateKey.size(), 32u);
    ASSERT_EQ(a.publicKey.size(), 32u);
    EXPECT_NE(a.privateKey, b.privateKey);
    EXPECT_EQ(PublicKeyFor(a.privateKey), a.publicKey);
    EXPECT_FALSE(IsDevelopmentKey(a.publicKey));
    std::string error;
    EXPECT_TRUE(PatchFile::Verify(PatchFile::Build(kChunks, 2, a.privateKey), 2, a.publicKey, error))
        << error;
}

TEST(PatchKeys, SettingsAndKeyFile) {
    engine::BuildSettings::Clear();
    EXPECT_EQ(PublicKeyFromSettings(), kDevPublic);
    EXPECT_EQ(PrivateKeyFromSettings(), kDevPrivate);

    // A key file written by the key generator is what the settings read back.
    const PatchKeyPair pair = GenerateKeyPair();
    for (const auto& [k, v] : engine::BuildSettings::ParseText(FormatKeyFile(pair), "keys")) {
        engine::BuildSettings::Set(k, v);
    }
    EXPECT_EQ(PublicKeyFromSettings(), pair.publicKey);
    EXPECT_EQ(PrivateKeyFromSettings(), pair.privateKey);

    // Bad values name the setting but never echo the (secret) value.
    for (const char* bad :
         {"zz", "abcd", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdefa"}) {
        engine::BuildSettings::Set(std::string(patch_defaults::kPrivateKeySetting), bad);
        try {
            PrivateKeyFromSettings();
            ADD_FAILURE() << bad;
        } catch (const PatchError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("patch.private_key"), std::string::npos) << message;
            EXPECT_EQ(message.find(bad), std::string::npos) << message;
        }
    }
    engine::BuildSettings::Clear();
}

TEST(PatchFile, ReadFileHonoursTheSizeLimit) {
    const fs::path path = fs::temp_directory_path() / ("moonport-patch-read-" + std::to_string(::getpid()));
    const engine::Bytes bytes = PatchFile::Build(kChunks, 1, kDevPrivate);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(PatchFile::ReadFile(path), bytes);
    engine::BuildSettings::Set(std::string(patch_defaults::kMaxSizeSetting),
                               std::to_string(bytes.size() - 1));
    EXPECT_THROW(PatchFile::ReadFile(path), PatchError);
    engine::BuildSettings::Clear();
    fs::remove(path);
    try {
        PatchFile::ReadFile(path);
        ADD_FAILURE();
    } catch (const PatchError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot open"), std::string::npos);
    }
}
