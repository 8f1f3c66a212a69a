// The script class "Text": the interface text element (its text, size, alignment, colour, style,
// line spacing, rich-text flag and preferred size).
#include <memory>
#include <string>

#include "engine/widgets/Graphics.h"
#include "lua/bind/Binding.h"

namespace moonport {

// Binds the text element over engine::Component. The enum properties cross to scripts as plain
// ints, and their setters treat bad numbers differently: alignment rejects them, fontStyle masks
// them.
const lua::bind::ClassInfo& WrapText() {
    using D = lua::bind::Def<engine::Text, engine::Component>;
    static const lua::bind::ClassInfo info = D::Class(
        "Text",
        {
            D::Property(
                "text", [](engine::Text& t) { return t.text(); },
                [](engine::Text& t, const std::string& value) { t.SetText(value); }),
            D::Property("fontSize", &engine::Text::fontSize, &engine::Text::SetFontSize),
            D::Property(
                "alignment", [](const engine::Text& t) { return static_cast<int>(t.alignment()); },
                [](engine::Text& t, int anchor) {
                    // The cast below would accept any int, so the range is checked first. 0 and 8
                    // pass; -1 and 9 throw.
                    if (anchor < 0 || anchor > 8) {
                        // Throwing before SetAlignment leaves the previous alignment in place.
                        throw std::invalid_argument("Text.alignment is 0..8");
                    }
                    t.SetAlignment(static_cast<engine::TextAnchor>(anchor));
                }),
            D::Property(
                "fontStyle", [](const engine::Text& t) { return static_cast<int>(t.fontStyle()); },
                [](engine::Text& t, int style) {
                    // Only the two lowest bits are kept, so the result lies in 0..3 and this
                    // setter never rejects a number: 2 stays 2, 4 becomes 0, 5 becomes 1 and -1
                    // becomes 3.
                    t.SetFontStyle(static_cast<engine::FontStyle>(style & 3));
                }),
            D::Property("supportRichText", &engine::Text::supportRichText, &engine::Text::SetSupportRichText),
            D::Property("lineSpacing", &engine::Text::lineSpacing, &engine::Text::SetLineSpacing),
            D::Property("color", &engine::Text::color,
                        [](engine::Text& t, engine::Color c) { t.SetColor(c); }),
            D::Field("raycastTarget", &engine::Text::raycastTarget),
            D::ReadOnly("preferredWidth", [](engine::Text& t) { return t.preferredWidth(); }),
            D::ReadOnly("preferredHeight", [](engine::Text& t) { return t.preferredHeight(); }),
        });
    return info;
}

}  // namespace moonport
