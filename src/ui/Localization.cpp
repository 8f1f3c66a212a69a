/*
 * Looks up texts by key in the current language and fills numbered placeholders in them. Texts sit
 * in two stores: mOldDictionary maps a key to one text, while dictionary_ maps it to a row of
 * texts, one per language, read at languageIndex_. Table bytes come from loadFunction, are parsed
 * by ByteReader and end up in Set. Get follows a redirect in langKeyDic before GetText searches
 * the stores. The state is shared by all callers, and the first lookup picks a language if none is
 * set.
 */
#include "ui/Localization.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "engine/content/Asset.h"
#include "engine/io/Settings.h"
#include "lua/LuaManager.h"
#include "ui/ByteReader.h"
#include "ui/Defaults.h"

namespace moonport {
namespace {

std::string FixedText(double value, int decimals, bool groups) {
    // Large enough for the longest result: a double has up to 309 digits before the point, plus
    // sign, point and the 99 decimals allowed by the clamp.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", std::clamp(decimals, 0, 99), value);
    std::string s = buffer;
    if (!groups) {
        return s;
    }
    size_t start = (s[0] == '-') ? 1 : 0;
    size_t point = s.find('.');
    size_t intEnd = point == std::string::npos ? s.size() : point;
    // Works from the right, so positions still to be visited do not shift: "1234567.50" becomes
    // "1234,567.50", then "1,234,567.50". For negative numbers `start` leaves the sign out of the
    // count.
    for (size_t i = intEnd; i > start + 3; i -= 3) {
        s.insert(i - 3, ",");
    }
    return s;
}

// "F2" -> ('F', 2); a missing precision is -1. An unreadable format gives kind '\0' (plain text).
std::pair<char, int> ParseStandardFormat(std::string_view format) {
    if (format.empty()) {
        return {'\0', -1};
    }
    char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(format[0])));
    if (format.size() == 1) {
        return {kind, -1};
    }
    int precision = 0;
    auto [ptr, ec] = std::from_chars(format.data() + 1, format.data() + format.size(), precision);
    // The number must reach the end of the text, so "F2x" is unreadable as a whole and is not
    // taken as "F2".
    if (ec != std::errc() || ptr != format.data() + format.size() || precision < 0) {
        return {'\0', -1};
    }
    return {kind, precision};
}

std::optional<engine::Bytes> LoadBytes(const std::string& name) {
    // An unset loader counts as nothing loaded, which callers handle like a missing file.
    if (!Localization::loadFunction) {
        return std::nullopt;
    }
    return Localization::loadFunction(name);
}

}  // namespace

// Strings ignore the format. Numbers follow 'D', 'F' and 'N' as their type allows, and fall back
// to plain text for any other kind.
std::string FormatArg::ToText(std::string_view format) const {
    if (const auto* s = std::get_if<std::string>(&value_)) {
        return *s;
    }
    auto [kind, precision] = ParseStandardFormat(format);
    if (const auto* i = std::get_if<std::int64_t>(&value_)) {
        if (kind == 'D') {
            // Negating the smallest 64-bit value would overflow as a signed number; the unsigned
            // subtraction gives its magnitude correctly.
            unsigned long long magnitude =
                *i < 0 ? 0ULL - static_cast<unsigned long long>(*i) : static_cast<unsigned long long>(*i);
            std::string digits = std::to_string(magnitude);
            // Zeros are added before the sign is put back, so -5 with "D3" becomes "-005".
            if (precision > 0 && static_cast<int>(digits.size()) < precision) {
                digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
            }
            return (*i < 0 ? "-" : "") + digits;
        }
        // Without a precision two decimals are used: 1234 with "N" gives "1,234.00".
        if (kind == 'F' || kind == 'N') {
            return FixedText(static_cast<double>(*i), precision < 0 ? 2 : precision, kind == 'N');
        }
        return std::to_string(*i);
    }
    double d = std::get<double>(value_);
    if (kind == 'F' || kind == 'N') {
        return FixedText(d, precision < 0 ? 2 : precision, kind == 'N');
    }
    if (std::isnan(d)) {
        return "NaN";
    }
    if (std::isinf(d)) {
        return d > 0 ? "Infinity" : "-Infinity";
    }
    char buffer[64];
    // Gives the shortest digits that read back as the same double, so 0.1 stays "0.1".
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, ec == std::errc() ? ptr : buffer);
}

// Replaces items of the form {index,alignment:format}, the last two parts optional, and turns "{{"
// and "}}" into single braces. Malformed text or an index beyond the arguments throws
// std::runtime_error.
std::string FormatComposite(std::string_view format, std::span<const FormatArg> args) {
    auto bad = [&](const std::string& why) {
        return std::runtime_error("the format text '" + std::string(format) + "' " + why);
    };
    std::string out;
    out.reserve(format.size());
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c == '}') {
            if (i + 1 < format.size() && format[i + 1] == '}') {
                out.push_back('}');
                i += 2;
                continue;
            }
            throw bad("has an unmatched '}'");
        }
        if (c != '{') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '{') {
            out.push_back('{');
            i += 2;
            continue;
        }
        size_t close = format.find('}', i);
        if (close == std::string_view::npos) {
            throw bad("has an unclosed '{'");
        }
        std::string_view item = format.substr(i + 1, close - i - 1);
        std::string_view formatText;
        // The format is cut off before the alignment is sought, so a comma inside it is not
        // mistaken for one. "{0,-8:F2}" gives format "F2", then alignment -8, then index 0.
        if (size_t colon = item.find(':'); colon != std::string_view::npos) {
            formatText = item.substr(colon + 1);
            item = item.substr(0, colon);
        }
        int alignment = 0;
        if (size_t comma = item.find(','); comma != std::string_view::npos) {
            std::string_view a = item.substr(comma + 1);
            // from_chars does not skip white space, so spaces around the alignment are removed
            // first.
            while (!a.empty() && a.front() == ' ')
                a.remove_prefix(1);
            while (!a.empty() && a.back() == ' ')
                a.remove_suffix(1);
            auto [p, ec] = std::from_chars(a.data(), a.data() + a.size(), alignment);
            if (a.empty() || ec != std::errc() || p != a.data() + a.size()) {
                throw bad("has a bad alignment in '{" + std::string(item) + "}'");
            }
            item = item.substr(0, comma);
        }
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        size_t index = 0;
        // The index type is unsigned, so "-1" fails to parse and is reported as a missing index.
        auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), index);
        if (item.empty() || ec != std::errc() || p != item.data() + item.size()) {
            throw bad("has a format item without an index");
        }
        if (index >= args.size()) {
            throw bad("refers to argument " + std::to_string(index) + " of " + std::to_string(args.size()));
        }
        std::string text = args[index].ToText(formatText);
        size_t width = static_cast<size_t>(alignment < 0 ? -alignment : alignment);
        if (text.size() < width) {
            // A negative alignment pads on the right: "ab" gets three spaces after it with -5 and
            // three before it with 5. Width is counted in bytes.
            text.insert(alignment < 0 ? text.size() : 0, width - text.size(), ' ');
        }
        out += text;
        i = close + 1;
    }
    return out;
}

Localization::ins& Localization::instance() {
    static std::unique_ptr<ins> i;
    if (!i) {
        i = std::make_unique<ins>();
    }
    return *i;
}

// A redirect in langKeyDic may lead to a key or hold the text itself. If "a" leads to "b" and
// mOldDictionary has "b", the result is the text of "b"; otherwise it is "b".
std::string Localization::Get(std::string_view key) {
    if (auto it = langKeyDic.find(std::string(key)); it != langKeyDic.end()) {
        const std::string value = it->second;
        if (mOldDictionary.contains(value)) {
            return GetText(value);
        }
        return value;
    }
    return GetText(key);
}

// Searches for the key with " Mobile" added in both stores before the plain key in either, so a
// mobile text wins wherever it is. A key found nowhere is returned unchanged.
std::string Localization::GetText(std::string_view keyView) {
    std::string key(keyView);
    if (key.empty()) {
        return key;
    }
    if (!localizationHasBeenSet) {
        // Passes on the stored language, which the setter ignores once a language is chosen.
        language(engine::Settings::GetString(ui::kLanguageKey, ui::kDefaultLanguage));
    }
    const std::string mobile = key + " Mobile";
    // Meaningless while languageIndex_ is -1, so each use below is behind that test.
    const auto index = static_cast<size_t>(languageIndex_);
    if (languageIndex_ != -1) {
        if (auto it = dictionary_.find(mobile); it != dictionary_.end() && it->second.size() > index) {
            return it->second[index];
        }
    }
    if (auto it = mOldDictionary.find(mobile); it != mOldDictionary.end()) {
        return it->second;
    }
    if (languageIndex_ != -1) {
        if (auto it = dictionary_.find(key); it != dictionary_.end()) {
            return index < it->second.size() ? it->second[index] : key;
        }
    }
    if (auto it = mOldDictionary.find(key); it != mOldDictionary.end()) {
        return it->second;
    }
    return key;
}

// An unknown key becomes the format text itself, so unmatched braces in it throw as well.
std::string Localization::Format(std::string_view key, std::span<const FormatArg> args) {
    return FormatComposite(Get(key), args);
}

// Throws when nothing is loaded, whereas LoadAndSelect answers the same case with false.
std::map<std::string, std::string> Localization::LoadTable(const std::string& name) {
    auto bytes = LoadBytes(name);
    if (!bytes) {
        throw std::runtime_error("Failed to load the language file '" + name + "': nothing was loaded.");
    }
    return ByteReader(std::move(*bytes)).ReadDictionary();
}

void Localization::SetLanguage(const std::vector<std::string>& names) {
    mOldDictionary.clear();
    dictionary_.clear();
    std::map<std::string, std::string> merged;
    for (size_t i = 0; i < names.size(); ++i) {
        merged.merge(LoadTable(names[i]));  // keys already present stay: the first file wins
        if (i == 0) {
            language(names[0]);
            // Assigned directly because the setter above leaves a language that is already chosen
            // alone.
            language_ = names[0];
            engine::Settings::SetString(ui::kLanguageKey, names[0]);
        }
    }
    // Replaces whatever the setter loaded with the merged table of all files. Listeners are called
    // afterwards, so they read the new texts.
    Set(language(), std::move(merged));
    if (!LocalizationManager::OnLocalize.empty()) {
        LocalizationManager::OnLocalize.Invoke();
    }
}

void Localization::SetKeyLang(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        // Adds to the redirects of earlier calls; a key already present keeps its first value.
        langKeyDic.merge(LoadTable(name));
    }
}

std::optional<engine::Bytes> Localization::TestLoadFunction(const std::string& name) {
    return LuaManager::LoadFile(ui::kConfigModulePrefix + name);
}

void Localization::Load(const engine::TextAsset& asset) {
    Set(asset.name(), asset.bytes());
}

void Localization::Set(const std::string& languageName, engine::ByteView bytes) {
    ByteReader reader(bytes);
    Set(languageName, reader.ReadDictionary());
}

void Localization::Set(const std::string& languageName, std::map<std::string, std::string> dictionary) {
    language_ = languageName;
    engine::Settings::SetString(ui::kLanguageKey, language_);
    mOldDictionary = std::move(dictionary);
    localizationHasBeenSet = false;
    // Turns off the lookup by column, so GetText reads the table just stored in mOldDictionary.
    languageIndex_ = -1;
    if (std::find(languages_.begin(), languages_.end(), languageName) == languages_.end()) {
        languages_.push_back(languageName);
    }
}

std::string Localization::language() {
    // The first call loads the default language. That leaves language_ filled, so later calls
    // return it without loading.
    if (language_.empty()) {
        LoadLanguageConfig();
        engine::Settings::SetString(ui::kLanguageKey, language_);
        LoadAndSelect(language_);
    }
    return language_;
}

// Takes effect only while no language is chosen. To change it later, use SetLanguage or Set, which
// assign language_ themselves.
void Localization::language(const std::string& value) {
    if (language_.empty() && language_ != value) {
        language_ = value;
        LoadAndSelect(value);
    }
}

void Localization::LoadLanguageConfig() {
    (void)LoadBytes(ui::kLanguageConfigFile);
    language(ui::kDefaultLanguage);
}

// The row "KEY" names the language of each column: with "en" and "de" in it, choosing "de" sets
// languageIndex_ to 1. Without a match nothing changes and the result is false.
bool Localization::SelectLanguage(const std::string& value) {
    auto keys = dictionary_.find("KEY");
    if (keys == dictionary_.end()) {
        return false;
    }
    for (size_t i = 0; i < keys->second.size(); ++i) {
        if (keys->second[i] == value) {
            mOldDictionary.clear();
            languageIndex_ = static_cast<std::int32_t>(i);
            language_ = value;
            engine::Settings::SetString(ui::kLanguageKey, language_);
            return true;
        }
    }
    return false;
}

// True when a column was selected or mOldDictionary has entries. A plain table has no "KEY" row to
// select from, so it succeeds through the second test.
bool Localization::LoadAndSelect(const std::string& value) {
    if (!value.empty()) {
        // Bytes are loaded only while dictionary_ is empty; otherwise the language is sought among
        // the columns already there.
        if (dictionary_.empty()) {
            auto bytes = LoadBytes(value);
            if (!bytes) {
                return false;
            }
            Set(value, *bytes);
        }
        if (SelectLanguage(value)) {
            return true;
        }
    }
    if (!mOldDictionary.empty()) {
        return true;
    }
    mOldDictionary.clear();
    dictionary_.clear();
    if (value.empty()) {
        engine::Settings::DeleteKey(ui::kLanguageKey);
    }
    return false;
}

// Clears the tables and puts the Lua loader back, but leaves the settings store alone, so the next
// GetText starts from the language stored there.
void Localization::Reset() {
    loadFunction = [](const std::string& name) { return TestLoadFunction(name); };
    localizationHasBeenSet = false;
    languages_.clear();
    mOldDictionary.clear();
    dictionary_.clear();
    langKeyDic.clear();
    languageIndex_ = -1;
    language_.clear();
}

}  // namespace moonport
