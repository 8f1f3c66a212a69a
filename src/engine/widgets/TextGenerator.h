// Text layout with real font metrics: glyphs from FreeType (or a bitmap font) placed in a
// rectangle with size, style, line spacing, alignment, wrapping and overflow, and rich-text tags.
// Output: four vertices per visible glyph (none for white space or tags), the lines and one
// character record per code point. Positions in the text count code points.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Math.h"
#include "engine/widgets/UIVertex.h"

namespace engine {

class Font;
class Texture2D;

// Where a text sits in its rectangle, numbered row by row from the upper left.
enum class TextAnchor {
    UpperLeft = 0,
    UpperCenter = 1,
    UpperRight = 2,
    MiddleLeft = 3,
    MiddleCenter = 4,
    MiddleRight = 5,
    LowerLeft = 6,
    LowerCenter = 7,
    LowerRight = 8,
};

enum class FontStyle { Normal = 0, Bold = 1, Italic = 2, BoldAndItalic = 3 };
enum class HorizontalWrapMode { Wrap = 0, Overflow = 1 };
enum class VerticalWrapMode { Truncate = 0, Overflow = 1 };

struct TextGenerationSettings {
    std::shared_ptr<Font> font;  // null: the default font
    Color color{1, 1, 1, 1};
    int fontSize = 14;
    float lineSpacing = 1;
    bool richText = true;
    // Pixels per unit: glyphs are rasterised at fontSize x scaleFactor pixels.
    float scaleFactor = 1;
    FontStyle fontStyle = FontStyle::Normal;
    TextAnchor textAnchor = TextAnchor::UpperLeft;
    HorizontalWrapMode horizontalOverflow = HorizontalWrapMode::Wrap;
    VerticalWrapMode verticalOverflow = VerticalWrapMode::Truncate;
    Vector2 generationExtents{};  // the rectangle's size
    Vector2 pivot{0.5f, 0.5f};    // the rectangle's pivot: output positions are relative to it
    bool operator==(const TextGenerationSettings&) const = default;
};

struct UILineInfo {
    int startCharIdx = 0;
    float height = 0;
    float topY = 0;
    float leading = 0;
};

struct UICharInfo {
    Vector2 cursorPos{};  // pen position at the line's top
    float charWidth = 0;
};

class TextGenerator {
  public:
    // Lays out `text`; a second call with the same text and settings reuses the result.
    // Returns false when nothing could be laid out (no face could be opened).
    bool Populate(std::string_view text, const TextGenerationSettings& settings);
    // Forgets the cached result.
    void Invalidate() { valid_ = false; }

    // Width of the longest line without wrapping, and the height of all lines with the
    // settings' wrapping, in units.
    float GetPreferredWidth(std::string_view text, const TextGenerationSettings& settings);
    float GetPreferredHeight(std::string_view text, const TextGenerationSettings& settings);

    const std::vector<UIVertex>& verts() const { return verts_; }
    const std::vector<UILineInfo>& lines() const { return lines_; }
    const std::vector<UICharInfo>& characters() const { return chars_; }
    int vertexCount() const { return static_cast<int>(verts_.size()); }
    int lineCount() const { return static_cast<int>(lines_.size()); }
    int characterCount() const { return static_cast<int>(chars_.size()); }
    // Code points that got a quad.
    int characterCountVisible() const { return visible_; }
    // The bounds of the glyph quads.
    Rect rectExtents() const { return extents_; }
    // The picture the glyph quads sample: the glyph atlas or the bitmap font's texture.
    std::shared_ptr<Texture2D> texture() const;

  private:
    struct Result {
        float maxLineWidth = 0;
        float totalHeight = 0;
    };
    Result Layout(std::string_view text, const TextGenerationSettings& s, bool emit);

    bool valid_ = false;
    std::string text_;
    TextGenerationSettings settings_;
    std::uint64_t atlasGeneration_ = 0;
    std::uint64_t fontEpoch_ = 0;
    const Font* chainFont_ = nullptr;
    int chain_ = -1;
    std::vector<UIVertex> verts_;
    std::vector<UILineInfo> lines_;
    std::vector<UICharInfo> chars_;
    int visible_ = 0;
    Rect extents_;
    std::shared_ptr<Texture2D> bitmapTexture_;
};

}  // namespace engine
