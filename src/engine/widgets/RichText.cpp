/*
 * Finds tags in code-point text and turns colour values into colours. ScanRichTags walks forward
 * and asks MatchRichTag at a '<'; a match is skipped whole, and other characters are passed over
 * one by one. Opening and closing tags are reported as found, without pairing them, so nesting is
 * up to the caller. The value in a match is a view into the scanned text, which must outlive it.
 */
#include "engine/widgets/RichText.h"

#include <array>
#include <utility>

namespace engine {
namespace {

bool StartsWith(std::u32string_view text, size_t at, std::string_view ascii) {
    if (at + ascii.size() > text.size()) {
        return false;
    }
    for (size_t i = 0; i < ascii.size(); ++i) {
        if (text[at + i] != static_cast<char32_t>(ascii[i])) {
            return false;
        }
    }
    return true;
}

// -1 marks a character that is no hex digit; ParseRichColor turns it into a failed parse.
int Hex(char32_t c) {
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

}  // namespace

std::optional<RichTagMatch> MatchRichTag(std::u32string_view text, size_t at) {
    if (at >= text.size() || text[at] != '<') {
        return std::nullopt;
    }
    struct Form {
        std::string_view head;
        RichTag tag;
        bool closing;
        // True when the head ends at '=' and the text up to '>' still has to be read.
        bool value;
    };
    // The order of the alternatives decides between forms that start alike.
    static constexpr std::array<Form, 10> kForms = {{
        {"<b>", RichTag::Bold, false, false},
        {"</b>", RichTag::Bold, true, false},
        {"<i>", RichTag::Italic, false, false},
        {"</i>", RichTag::Italic, true, false},
        {"<size=", RichTag::Size, false, true},
        {"</size>", RichTag::Size, true, false},
        {"<color=", RichTag::Color, false, true},
        {"</color>", RichTag::Color, true, false},
        {"<material=", RichTag::Material, false, true},
        {"</material>", RichTag::Material, true, false},
    }};
    for (const Form& f : kForms) {
        if (!StartsWith(text, at, f.head)) {
            continue;
        }
        RichTagMatch m;
        m.start = static_cast<int>(at);
        m.tag = f.tag;
        m.closing = f.closing;
        if (!f.value) {
            m.length = static_cast<int>(f.head.size());
            return m;
        }
        // For "<size=20>" at 0 the head is 6 long, so the value starts at 6, '>' is found at 8,
        // the value is "20" and the length 9.
        size_t valueStart = at + f.head.size();
        size_t end = valueStart;
        while (end < text.size() && text[end] != '>' && text[end] != '\n' && text[end] != '\r') {
            ++end;
        }
        if (end >= text.size() || text[end] != '>') {
            continue;  // no '>' on this line: not a tag
        }
        m.value = text.substr(valueStart, end - valueStart);
        m.length = static_cast<int>(end + 1 - at);
        return m;
    }
    return std::nullopt;
}

std::vector<RichTagMatch> ScanRichTags(std::u32string_view text) {
    std::vector<RichTagMatch> out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '<') {
            if (auto m = MatchRichTag(text, i)) {
                out.push_back(*m);
                i += static_cast<size_t>(m->length);
                continue;
            }
        }
        // Stepping by one after a failed match lets "<<b>" still yield the tag at 1.
        ++i;
    }
    return out;
}

std::optional<Color> ParseRichColor(std::u32string_view v) {
    // One pair of enclosing quotes is dropped; the size test keeps a lone quote from counting as
    // both ends.
    if (!v.empty() && v.front() == '"' && v.size() >= 2 && v.back() == '"') {
        v = v.substr(1, v.size() - 2);
    }
    if (!v.empty() && v[0] == '#' && (v.size() == 7 || v.size() == 9)) {
        float ch[4] = {1, 1, 1, 1};
        // k visits 0, 2, 4 and, with nine characters, 6, reading the two digits behind it.
        // "#FF8000" gives 1, 128/255 and 0, and alpha keeps its preset 1.
        for (size_t k = 0; k + 1 < v.size(); k += 2) {
            int hi = Hex(v[k + 1]);
            int lo = Hex(v[k + 2]);
            if (hi < 0 || lo < 0) {
                return std::nullopt;
            }
            ch[k / 2] = static_cast<float>(hi * 16 + lo) / 255.0f;
        }
        return Color{ch[0], ch[1], ch[2], ch[3]};
    }
    static const std::pair<std::string_view, Color> kNames[] = {
        {"red", {1, 0, 0, 1}},           {"green", {0, 0.5f, 0, 1}},
        {"blue", {0, 0, 1, 1}},          {"white", {1, 1, 1, 1}},
        {"black", {0, 0, 0, 1}},         {"yellow", {1, 1, 0, 1}},
        {"cyan", {0, 1, 1, 1}},          {"aqua", {0, 1, 1, 1}},
        {"magenta", {1, 0, 1, 1}},       {"grey", {0.5f, 0.5f, 0.5f, 1}},
        {"gray", {0.5f, 0.5f, 0.5f, 1}}, {"orange", {1, 0.647f, 0, 1}},
        {"purple", {0.5f, 0, 0.5f, 1}},  {"brown", {0.647f, 0.165f, 0.165f, 1}},
        {"lime", {0, 1, 0, 1}},          {"navy", {0, 0, 0.5f, 1}},
        {"teal", {0, 0.5f, 0.5f, 1}},    {"olive", {0.5f, 0.5f, 0, 1}},
        {"maroon", {0.5f, 0, 0, 1}},     {"silver", {0.75f, 0.75f, 0.75f, 1}},
    };
    for (const auto& [name, color] : kNames) {
        // The size test makes the prefix match exact, so "redder" is not "red". Upper case does
        // not match.
        if (StartsWith(v, 0, name) && v.size() == name.size()) {
            return color;
        }
    }
    return std::nullopt;
}

}  // namespace engine
