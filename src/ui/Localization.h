// The shell's text lookup: key -> text tables from the language files, an alias table, the
// current language in the settings store, and the refresh notification of localised texts.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/core/Bytes.h"
#include "engine/widgets/UiEvent.h"

namespace engine {
class TextAsset;
}

namespace moonport {

// One argument of a composite format ("{0}", "{1,8}", "{0:F2}").
class FormatArg {
  public:
    FormatArg(std::string value) : value_(std::move(value)) {}
    FormatArg(std::string_view value) : value_(std::string(value)) {}
    FormatArg(const char* value) : value_(std::string(value)) {}
    template <std::integral T>
    requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>) FormatArg(T value)
        : value_(static_cast<std::int64_t>(value)) {}
    template <std::floating_point T>
    FormatArg(T value) : value_(static_cast<double>(value)) {}

    // The argument as the format item asks for it: integers take "D<n>" (zero padding) and
    // "N<n>"/"F<n>" (decimals), decimals "F<n>"/"N<n>"; other formats give the plain text.
    std::string ToText(std::string_view format) const;

  private:
    std::variant<std::string, std::int64_t, double> value_;
};

// Composite formatting: "{index[,alignment][:format]}" items, "{{" and "}}" for braces.
// Throws std::runtime_error for a malformed item or an index without an argument.
std::string FormatComposite(std::string_view format, std::span<const FormatArg> args);

class LocalizationManager {
  public:
    // Raised after a language has been (re)loaded; localised text elements refresh from it.
    static inline engine::UiEvent<> OnLocalize;
};

class Localization {
  public:
    Localization() = delete;

    // Loads a named text file: its bytes, or nothing when it does not exist.
    using LoadFunction = std::function<std::optional<engine::Bytes>(const std::string& name)>;

    // The object scripts reach as Localization.instance: Get answers its argument unchanged.
    class ins {
      public:
        std::string Get(const std::string& text) const { return text; }
    };

    // The bytes the Lua host's loader gives for "Config." + name.
    static std::optional<engine::Bytes> TestLoadFunction(const std::string& name);

    // How every language file is loaded; TestLoadFunction unless the program installs another.
    static inline LoadFunction loadFunction = [](const std::string& name) { return TestLoadFunction(name); };
    // While false, every lookup first offers the stored language to the language setter.
    static inline bool localizationHasBeenSet = false;
    static inline std::vector<std::string> languages_;
    static inline std::map<std::string, std::string> mOldDictionary;  // scripts read it by this name
    // Multi-column table: key -> one text per language; the column names under "KEY".
    static inline std::map<std::string, std::vector<std::string>> dictionary_;
    static inline std::map<std::string, std::string> langKeyDic;
    static inline std::int32_t languageIndex_ = -1;
    static inline std::string language_;

    static ins& instance();

    // The text for a key through the alias table; the key itself when nothing has it.
    static std::string Get(std::string_view key);
    // The text for a key without the alias table.
    static std::string GetText(std::string_view key);
    // The key's text used as a composite format string.
    static std::string Format(std::string_view key, std::span<const FormatArg> args);
    static std::string Format(std::string_view key, std::initializer_list<FormatArg> args) {
        return Format(key, std::span<const FormatArg>(args.begin(), args.size()));
    }

    // Replaces the current table by the named files merged (the first file that has a key
    // wins), makes the first name the language and raises the refresh notification. Throws
    // std::runtime_error when a file cannot be loaded.
    static void SetLanguage(const std::vector<std::string>& names);
    // Adds the named files to the alias table (keys already there stay).
    static void SetKeyLang(const std::vector<std::string>& names);

    // Installs the asset's text as the table of the language named like the asset.
    static void Load(const engine::TextAsset& asset);
    static void Set(const std::string& languageName, engine::ByteView bytes);
    static void Set(const std::string& languageName, std::map<std::string, std::string> dictionary);

    // The current language: when none is set, the language configuration is loaded and the
    // resulting language stored and selected.
    static std::string language();
    // Acts only while no language is set.
    static void language(const std::string& value);
    static void LoadLanguageConfig();

    // Back to the initial state (tests).
    static void Reset();

  private:
    static bool LoadAndSelect(const std::string& value);
    static bool SelectLanguage(const std::string& value);
    static std::map<std::string, std::string> LoadTable(const std::string& name);
};

}  // namespace moonport
