// Rich-text tags of interface texts, found by one forward scan (no regular expression, no
// recursion, so texts of any length are safe): <b>, <i>, <size=..>, <color=..>, <material=..>
// and their closing forms. A value runs to the first '>' on the same line. Positions count
// code points.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/core/Math.h"

namespace engine {

enum class RichTag { Bold, Italic, Size, Color, Material };

struct RichTagMatch {
    int start = 0;   // first code point of the tag
    int length = 0;  // code points, '<' to '>'
    RichTag tag = RichTag::Bold;
    bool closing = false;
    std::u32string_view value;  // text after '=' for opening tags with a value
};

// The tag that starts at `at`, if one does.
std::optional<RichTagMatch> MatchRichTag(std::u32string_view text, size_t at);
// Every tag, left to right, non-overlapping.
std::vector<RichTagMatch> ScanRichTags(std::u32string_view text);

// "#RRGGBB", "#RRGGBBAA" or a colour name ("red", "white", ...).
std::optional<Color> ParseRichColor(std::u32string_view value);

}  // namespace engine
