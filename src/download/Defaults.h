// Setting keys and fallback values of the download and hashing library, kept in one place.
// The real values come from the key file shared with the content build.
#pragma once

#include "engine/core/BuildSettings.h"

#include <string_view>

namespace moonport::res::defaults {

// AES-128 key and initialisation vector, each 32 hexadecimal digits (16 bytes).
inline constexpr std::string_view kAesKeySetting = "hash.aes_key";
inline constexpr std::string_view kAesKeyHex = "6d6f6f6e706f72742d6165732d6b6579";
MOONPORT_SETTING_AS(kAesKeySetting, Hex, kAesKeyHex,
                    "AES-128 key of the first-start packs, 32 hexadecimal digits");
inline constexpr std::string_view kAesIvSetting = "hash.aes_iv";
inline constexpr std::string_view kAesIvHex = "6d6f6f6e706f72742d6165732d697621";
MOONPORT_SETTING_AS(kAesIvSetting, Hex, kAesIvHex,
                    "AES-128 initialisation vector of the first-start packs, 32 hexadecimal digits");

// The 8 ASCII characters appended to a name before it is hashed into a hash name.
inline constexpr std::string_view kHashNameSuffixSetting = "hash.name_suffix";
inline constexpr std::string_view kHashNameSuffix = "mP0rt#8k";
MOONPORT_SETTING(kHashNameSuffixSetting, kHashNameSuffix,
                 "The 8 ASCII characters appended to a name before it is hashed into a hash name");

}  // namespace moonport::res::defaults
