// Deployment and build settings (keys, IVs, hash suffixes, server hosts, limits): text values
// by key, each with a default given where it is read. They come from a key file shared with the
// content build and from command-line overrides; nothing of this kind is a literal in code.
//
// Every key is declared once, next to its key and default constants in the library's Defaults.h,
// with one line that puts it in the registry (what `moonport settings` lists and --set checks):
//
//   inline constexpr std::string_view kRetriesSetting = "download.retries";
//   inline constexpr int kRetries = 3;
//   MOONPORT_SETTING(kRetriesSetting, kRetries, "attempts of one download before it gives up");
//
// The type follows the default's C++ type (text, integer, number, boolean);
// MOONPORT_SETTING_AS(key, Hex, default, meaning) names it (Hex: hexadecimal bytes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace engine {

class BuildSettings {
  public:
    // The value for `key`, or `fallback` when nobody set it.
    static std::string Get(std::string_view key, std::string_view fallback);
    static long long GetInt(std::string_view key, long long fallback);
    static std::optional<std::string> Find(std::string_view key);

    static void Set(std::string key, std::string value);
    static void Remove(std::string_view key);
    static void Clear();

    // Reads "key = value" lines; blank lines and lines starting with '#' are skipped.
    // Throws std::runtime_error naming the file and line for a malformed line or an unreadable file.
    static void LoadFile(const std::filesystem::path& path);
    static std::map<std::string, std::string, std::less<>> ParseText(std::string_view text,
                                                                     std::string_view origin);
};

enum class SettingType { Text, Integer, Number, Boolean, Hex };
const char* SettingTypeName(SettingType type);

struct SettingInfo {
    std::string key;
    SettingType type = SettingType::Text;
    std::string defaultValue;
    std::string meaning;
};

class SettingsRegistry {
  public:
    // Adds a declaration; a second one of the same key keeps the first.
    static void Declare(SettingInfo info);
    static const SettingInfo* Find(std::string_view key);
    // Every declared setting, sorted by key.
    static std::vector<SettingInfo> All();
    // The declared key closest to `key` (for "did you mean"), or empty when none is close.
    static std::string Nearest(std::string_view key);
    // Empty when `value` fits the type of `key` (or `key` is not declared), else why not.
    static std::string CheckValue(std::string_view key, std::string_view value);
};

// What a setting's declaration line builds (see MOONPORT_SETTING).
struct SettingDeclaration {
    SettingDeclaration(std::string_view key, SettingType type, std::string defaultValue,
                       std::string_view meaning) {
        SettingsRegistry::Declare({std::string(key), type, std::move(defaultValue), std::string(meaning)});
    }
};

template <class T>
constexpr SettingType SettingTypeOf() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        return SettingType::Boolean;
    } else if constexpr (std::is_integral_v<U>) {
        return SettingType::Integer;
    } else if constexpr (std::is_floating_point_v<U>) {
        return SettingType::Number;
    } else {
        return SettingType::Text;
    }
}

template <class T>
std::string SettingText(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        std::string text = std::to_string(value);
        while (text.size() > 1 && text.back() == '0' && text[text.size() - 2] != '.') {
            text.pop_back();
        }
        return text;
    } else {
        return std::string(std::string_view(value));
    }
}

#define MOONPORT_SETTING_AS(KEY, TYPE, DEFAULT, MEANING)                          \
    inline const ::engine::SettingDeclaration KEY##Declared {                     \
        KEY, ::engine::SettingType::TYPE, ::engine::SettingText(DEFAULT), MEANING \
    }
#define MOONPORT_SETTING(KEY, DEFAULT, MEANING)                                 \
    inline const ::engine::SettingDeclaration KEY##Declared {                   \
        KEY, ::engine::SettingTypeOf<std::remove_cvref_t<decltype(DEFAULT)>>(), \
            ::engine::SettingText(DEFAULT), MEANING                             \
    }

// Decodes hexadecimal text ("00ff..") into bytes; throws std::invalid_argument on bad text.
std::string HexToBytes(std::string_view hex);

}  // namespace engine
