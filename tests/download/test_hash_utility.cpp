/*
 * Checks the HashUtility helpers against fixed digests and ciphertext: MD5 of text and streams,
 * grouped hash names, caseless hash comparison, AES encryption and the reporting of malformed
 * settings. The key, IV and name suffix come from engine::BuildSettings, which is shared by the
 * whole process and is taken up by HashUtility::ReloadSettings. A test that changes a setting
 * therefore sets it, reloads, and then calls the helper. The expected values are literals, so a
 * change to the name scheme or the cipher mode shows up here.
 */
#include "download/HashUtility.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "download/Defaults.h"
#include "engine/core/BuildSettings.h"

namespace {

using moonport::res::HashUtility;
namespace defaults = moonport::res::defaults;

// Each test starts from the default settings and leaves them behind.
class HashUtilityTest : public ::testing::Test {
  protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    // The reload comes last, so that HashUtility takes up the defaults rather than the values a
    // test had set.
    static void Reset() {
        engine::BuildSettings::Remove(defaults::kAesKeySetting);
        engine::BuildSettings::Remove(defaults::kAesIvSetting);
        engine::BuildSettings::Remove(defaults::kHashNameSuffixSetting);
        HashUtility::ReloadSettings();
    }
};

TEST_F(HashUtilityTest, ToHashAndMd5KnownVectors) {
    // Leading zeros must be kept: 0x00 becomes "00", so the text has two digits for each byte.
    EXPECT_EQ(HashUtility::ToHash(engine::Bytes{0x00, 0xFF, 0x1A, 0xB0}), "00ff1ab0");
    EXPECT_EQ(HashUtility::ToHash({}), "");
    EXPECT_EQ(HashUtility::GetMD5Hash(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(HashUtility::GetMD5Hash("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // A stream with no data is valid input and hashes like the empty string, unlike the failed
    // stream further down, which throws.
    std::istringstream empty;
    EXPECT_EQ(HashUtility::GetMD5Hash(empty), "d41d8cd98f00b204e9800998ecf8427e");

    // A stream longer than one read gives the same digest as the text.
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 131 + 7);
    }
    std::istringstream stream(big);
    EXPECT_EQ(HashUtility::GetMD5Hash(stream), HashUtility::GetMD5Hash(big));

    // The failbit stands for a stream that could not be opened or read. It must throw instead of
    // giving the digest of no data, which would look like a real result.
    std::istringstream failed;
    failed.setstate(std::ios::failbit);
    EXPECT_THROW(HashUtility::GetMD5Hash(failed), std::invalid_argument);
    EXPECT_THROW(HashUtility::GetCRC32Hash(failed), std::invalid_argument);
}

TEST_F(HashUtilityTest, HashNameIsTheGroupedUpperCaseMd5OfNameAndSuffix) {
    // MD5("index" + "mP0rt#8k") = 64962E5231291D130DDB119B392FA8E4.
    EXPECT_EQ(HashUtility::GetHashName("index"), "64962E52-3129-1D13-0DDB-119B392FA8E4");
    // The name carries no random or counted part, so a second call must give the same result.
    EXPECT_EQ(HashUtility::GetHashName("index"), HashUtility::GetHashName("index"));
    EXPECT_EQ(HashUtility::GetHashName("Index"), "2E8E6875-18D8-0AFA-642A-75F27FF22BD6");

    // The 32 digits of an MD5 are split 8-4-4-4-12, giving 36 characters whatever the length of
    // the name. The names below include an empty one and one outside ASCII.
    const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    for (const std::string& name :
         {std::string(), std::string("config/pack_01"), std::string("资源 包"), std::string(1000, 'x')}) {
        EXPECT_TRUE(std::regex_match(HashUtility::GetHashName(name), shape)) << name;
    }

    // The same name gives another digest than above, which shows that the suffix in force after
    // the reload takes part in the hash.
    engine::BuildSettings::Set(std::string(defaults::kHashNameSuffixSetting), "Abcd_123");
    HashUtility::ReloadSettings();
    EXPECT_EQ(HashUtility::GetHashName("index"), "C8014855-BFA1-0A02-10A0-5B8156D5B5CE");
}

TEST_F(HashUtilityTest, VerifyIgnoresCaseButNotLengthOrContent) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Both functions run over the same pairs. A prefix is not a match, and two empty hashes count
    // as equal.
    for (const Case& c :
         {Case{"cbf43926", "CBF43926", true}, Case{"d41d8cd9", "d41d8cd9", true},
          Case{"cbf43926", "cbf4392", false}, Case{"cbf43926", "cbf43927", false}, Case{"", "", true}}) {
        EXPECT_EQ(HashUtility::VerifyCrc32Hash(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(HashUtility::VerifyMd5Hash(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
}

TEST_F(HashUtilityTest, AesMatchesTheStandardCbcVectorAndRoundTrips) {
    // CBC-AES128 example from NIST SP 800-38A, first block.
    engine::BuildSettings::Set(std::string(defaults::kAesKeySetting), "2b3f4c92420bce57e3989dce43c2c7c5");
    engine::BuildSettings::Set(std::string(defaults::kAesIvSetting), "000102030405060708090A0B0C0D0E0F");
    HashUtility::ReloadSettings();
    const std::string plain = engine::HexToBytes("6bc1bee22e409f96e93d7e117393172a");
    const engine::Bytes cipher = HashUtility::AESEncrypt(engine::AsBytes(plain));
    // Padding is added even to a whole block, so 16 bytes of plain text give 32. The published
    // vector covers the first 16 bytes, and the padding block is left out of the comparison.
    ASSERT_EQ(cipher.size(), 32u);
    EXPECT_EQ(HashUtility::ToHash(engine::ByteView(cipher).first(16)), "7649abac8119b246cee98e9b12e9197d");

    Reset();
    // The lengths sit on both sides of a block edge: 0 and 15 bytes give 16, while 16 and 17 give
    // 32.
    for (std::size_t n : {0, 1, 15, 16, 17, 31, 32, 200000}) {
        engine::Bytes data(n);
        for (std::size_t i = 0; i < n; ++i) {
            data[i] = static_cast<std::uint8_t>(i * 7 + n);
        }
        const engine::Bytes sealed = HashUtility::AESEncrypt(data);
        EXPECT_EQ(sealed.size(), (n / 16 + 1) * 16) << n;
        EXPECT_EQ(HashUtility::AESDecrypt(sealed), data) << n;
    }
}

TEST_F(HashUtilityTest, AesDecryptRejectsBadInput) {
    // The inner handler checks the text and throws again, so that the macro outside can check the
    // type and also fail when nothing is thrown.
    EXPECT_THROW(
        {
            try {
                HashUtility::AESDecrypt({});
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "AES data is empty");
                throw;
            }
        },
        std::runtime_error);
    engine::Bytes sealed = HashUtility::AESEncrypt(engine::Bytes(16, 0x42));  // last block is all 0x10
    // The sealed data is 32 bytes long, so the cuts leave 31, 17 and 15 bytes, none a multiple of
    // 16.
    for (std::size_t cut : {1, 15, 17}) {
        engine::Bytes shorter(sealed.begin(), sealed.end() - static_cast<std::ptrdiff_t>(cut));
        try {
            HashUtility::AESDecrypt(shorter);
            ADD_FAILURE() << "no error for " << shorter.size() << " bytes";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("AES data is not a whole number of blocks"),
                      std::string::npos);
        }
    }
    // Flipping a byte of the block before the last flips the same byte of the padding.
    struct Flip {
        std::size_t at;
        std::uint8_t mask;
    };
    // In turn the last padding byte becomes 0x11, more than a block, then 0x00, which is no valid
    // length. The third flip leaves the length at 16 but spoils another padding byte, so the whole
    // padding has to be checked and not just its end.
    for (Flip flip : {Flip{15, 0x01}, Flip{15, 0x10}, Flip{3, 0x01}}) {
        engine::Bytes bad = sealed;
        bad[flip.at] ^= flip.mask;
        try {
            HashUtility::AESDecrypt(bad);
            ADD_FAILURE() << "no error for flip at " << flip.at;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "AES padding is invalid");
        }
    }
}

TEST_F(HashUtilityTest, MalformedSettingsAreReportedByName) {
    struct Case {
        std::string_view key;
        std::string value;
    };
    // In order: a key of 15 bytes, a key with digits that are not hex, an IV of 17 bytes, a suffix
    // of five characters, and one of eight bytes whose last two are not ASCII.
    for (const Case& c : {Case{defaults::kAesKeySetting, "6d97d802effa38f81bfac48e3d5b43"},
                          Case{defaults::kAesKeySetting, "zz5a7343bd77c8201d5984ba88cf83be"},
                          Case{defaults::kAesIvSetting, "6d6f6f6e706f72742d6165732d69762100"},
                          Case{defaults::kHashNameSuffixSetting, "short"},
                          Case{defaults::kHashNameSuffixSetting, "abcdef\xc3\xa9"}}) {
        // Clears the bad value of the previous case, which could otherwise be the one reported.
        Reset();
        engine::BuildSettings::Set(std::string(c.key), c.value);
        try {
            HashUtility::ReloadSettings();
            ADD_FAILURE() << "accepted " << c.key << " = " << c.value;
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(std::string(c.key)), std::string::npos) << message;
            // Settings may hold secrets, so the message names the key and not the value. This also
            // keeps the word "short" out of the message for the suffix case.
            EXPECT_EQ(message.find(c.value), std::string::npos) << "the value leaked: " << message;
        }
        // The next use reads the settings again and fails the same way.
        EXPECT_THROW(HashUtility::GetHashName("index"), std::runtime_error);
    }
}

}  // namespace
