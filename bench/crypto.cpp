// MD5 and AES-128-CBC of 16 MiB through the shell's hashing helpers against nettle's raw
// routines on the same buffer. Each iteration times ours and the raw routine back to back; the
// ratio is ours/raw throughput.
#include <benchmark/benchmark.h>
#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "Compare.h"
#include "download/Defaults.h"
#include "download/HashUtility.h"
#include "engine/core/BuildSettings.h"

namespace {

using moonport::res::HashUtility;

// A whole number of 16-byte AES blocks, as the raw CBC calls need; they do no padding.
constexpr std::size_t kSize = 16u << 20;

// Made once from a fixed seed; each byte is the low eight bits of one draw.
const engine::Bytes& Plain() {
    static const engine::Bytes data = [] {
        engine::Bytes out(kSize);
        std::mt19937_64 rng(7);
        for (auto& b : out) {
            b = static_cast<std::uint8_t>(rng());
        }
        return out;
    }();
    return data;
}

// Encrypted with the shell's own helper, so the decrypt benchmark also puts AESEncrypt's output
// through nettle.
const engine::Bytes& Cipher() {
    static const engine::Bytes data = HashUtility::AESEncrypt(Plain());
    return data;
}

// Decodes a hexadecimal setting into a 16-byte key or IV. The setting must hold at least 32
// digits, because the copy takes 16 bytes whatever the decoded length; further bytes are ignored.
std::array<std::uint8_t, 16> SettingBlock(std::string_view key, std::string_view fallback) {
    std::string raw = engine::HexToBytes(engine::BuildSettings::Get(key, fallback));
    std::array<std::uint8_t, 16> out{};
    std::memcpy(out.data(), raw.data(), out.size());
    return out;
}

void BM_Md5(benchmark::State& state) {
    const engine::Bytes& data = Plain();
    // A view of the same bytes, because GetMD5Hash is called with text; nothing is copied.
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    std::array<std::uint8_t, MD5_DIGEST_SIZE> digest{};
    auto raw = [&] {
        md5_ctx ctx;
        md5_init(&ctx);
        md5_update(&ctx, data.size(), data.data());
        md5_digest(&ctx, digest.size(), digest.data());
        benchmark::DoNotOptimize(digest);
    };
    // Runs once untimed to fill `digest`, which the check below then compares in the helper's own
    // text form.
    raw();
    if (HashUtility::GetMD5Hash(text) != HashUtility::ToHash(digest)) {
        state.SkipWithError("MD5 differs from nettle");
        return;
    }
    bench::CompareThroughput(
        state, "MD5 GetMD5Hash", "nettle", data.size(),
        [&] { benchmark::DoNotOptimize(HashUtility::GetMD5Hash(text)); }, raw);
}

void BM_AesDecrypt(benchmark::State& state) {
    const engine::Bytes& cipher = Cipher();
    // The key and IV come from the shell's settings; the comparison with nettle below holds only
    // if AESDecrypt uses the same ones.
    const auto key =
        SettingBlock(moonport::res::defaults::kAesKeySetting, moonport::res::defaults::kAesKeyHex);
    const auto iv = SettingBlock(moonport::res::defaults::kAesIvSetting, moonport::res::defaults::kAesIvHex);
    // The raw routine writes into a buffer allocated once: the strictest reference.
    engine::Bytes out(cipher.size());
    auto raw = [&] {
        aes128_ctx ctx;
        aes128_set_decrypt_key(&ctx, key.data());
        // The CBC call overwrites the IV it is given with the last cipher block, so each run needs
        // a fresh copy. With a shared one, the second run would get its first block wrong.
        auto chain = iv;
        // The cast is needed because nettle's generic cipher type takes an untyped context
        // pointer, while the AES function takes its own context type.
        cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes128_decrypt), AES_BLOCK_SIZE, chain.data(),
                    cipher.size(), out.data(), cipher.data());
        benchmark::DoNotOptimize(out.data());
    };
    raw();
    // Both results must equal the plain text before anything is timed. For nettle only the first
    // kSize bytes count, so anything the cipher text holds beyond them is left out.
    if (HashUtility::AESDecrypt(cipher) != Plain() || std::memcmp(out.data(), Plain().data(), kSize) != 0) {
        state.SkipWithError("AES decrypt differs from nettle");
        return;
    }
    bench::CompareThroughput(
        state, "AES-CBC decrypt AESDecrypt", "nettle", cipher.size(),
        [&] { benchmark::DoNotOptimize(HashUtility::AESDecrypt(cipher)); }, raw);
}

// Has no check of its own; the one in BM_AesDecrypt already shows that nettle turns AESEncrypt's
// output back into the plain text.
void BM_AesEncrypt(benchmark::State& state) {
    const engine::Bytes& plain = Plain();
    const auto key =
        SettingBlock(moonport::res::defaults::kAesKeySetting, moonport::res::defaults::kAesKeyHex);
    const auto iv = SettingBlock(moonport::res::defaults::kAesIvSetting, moonport::res::defaults::kAesIvHex);
    engine::Bytes out(plain.size());
    auto raw = [&] {
        aes128_ctx ctx;
        aes128_set_encrypt_key(&ctx, key.data());
        // Copied for each run, as in decryption, so that every run encrypts from the same starting
        // IV.
        auto chain = iv;
        cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), AES_BLOCK_SIZE, chain.data(),
                    plain.size(), out.data(), plain.data());
        benchmark::DoNotOptimize(out.data());
    };
    bench::CompareThroughput(
        state, "AES-CBC encrypt AESEncrypt", "nettle", plain.size(),
        [&] { benchmark::DoNotOptimize(HashUtility::AESEncrypt(plain)); }, raw);
}

// Manual time means that the reported time is that of the shell's helper alone; nettle's share
// appears only in the counters.
BENCHMARK(BM_Md5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesDecrypt)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AesEncrypt)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv)) {
        return 1;
    }
    std::printf("16 MiB buffers\n");
    // Throughput ratios, so higher is better: 20 ms for ours against 18 ms for nettle prints 0.90.
    bench::PrintRatios({}, "ours/nettle throughput");
    return 0;
}
