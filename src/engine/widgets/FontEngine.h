// Glyphs from real font files through FreeType, packed into one shared glyph atlas (an 8-bit
// coverage picture). Faces come from files or from font bytes held by a Font asset; a text's
// face chain is its own face followed by the fall-back faces (a setting), so characters its font
// lacks (Chinese in a Latin font) still render. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/Bytes.h"
#include "engine/core/Math.h"

namespace engine {

class Font;
class Texture2D;

enum FontStyleBits : int { kStyleBold = 1, kStyleItalic = 2 };

// The coverage picture glyphs are packed into, shelf by shelf. When it is full it is emptied
// and its generation grows; every glyph handed out before is then invalid.
class GlyphAtlas {
  public:
    explicit GlyphAtlas(int size);
    int size() const { return size_; }
    // Reserves a w x h cell (with a one-pixel gap); false when the atlas is full.
    bool Allocate(int w, int h, int& x, int& y);
    void Write(int x, int y, int w, int h, const std::uint8_t* src, int pitch);
    void Clear();
    std::uint8_t At(int x, int y) const { return pixels_[static_cast<size_t>(y) * size_ + x]; }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    std::uint64_t generation() const { return generation_; }
    // Bumped on every change of the pixels.
    std::uint64_t version() const { return version_; }
    // The atlas as a white RGBA texture with the coverage in alpha, rebuilt after changes.
    std::shared_ptr<Texture2D> texture();

  private:
    int size_;
    std::vector<std::uint8_t> pixels_;
    int shelfX_ = 0, shelfY_ = 0, shelfHeight_ = 0;
    std::uint64_t generation_ = 1;
    std::uint64_t version_ = 1;
    std::uint64_t textureVersion_ = 0;
    std::shared_ptr<Texture2D> texture_;
};

struct GlyphMetrics {
    bool found = false;              // false: no face of the chain has the character (a box is drawn)
    int width = 0, height = 0;       // bitmap size in pixels
    int bearingX = 0, bearingY = 0;  // left edge from the pen, top edge above the baseline
    float advance = 0;
    Rect uv;  // in the atlas, 0..1, y from the top
};

struct FaceMetrics {
    float ascender = 0;   // above the baseline, pixels
    float descender = 0;  // below the baseline, pixels (positive)
    float lineHeight = 0;
};

class FontEngine {
  public:
    static FontEngine& Instance();
    ~FontEngine();

    // A face from a file, opened once; throws std::runtime_error when FreeType cannot open it.
    int FaceFromFile(const std::string& path);
    // A face from font bytes, keyed so that the same bytes open one face.
    int FaceFromMemory(const std::string& key, const Bytes& data);
    // The id of a face chain: the element's own face (its font's bytes, a font file it names,
    // or the default font) followed by the fall-back faces.
    int ChainFor(const Font* font);
    // The chain's first face (-1 when no face could be opened).
    int PrimaryFace(int chain) const;

    // The glyph of `codepoint` at `pixelSize` from the first face of the chain that has it.
    // The reference stays valid until the atlas is emptied (see GlyphAtlas::generation()).
    const GlyphMetrics& Glyph(int chain, char32_t codepoint, int pixelSize, int style);
    FaceMetrics Metrics(int face, int pixelSize);

    GlyphAtlas& atlas() { return *atlas_; }
    // Empties the glyph cache and the atlas (the next texts are laid out cold).
    void ClearGlyphs();
    // Closes every face as well (tests that change the font settings).
    void Reset();
    // Bumped by Reset(): chain ids from before are void.
    std::uint64_t epoch() const { return epoch_; }

  private:
    FontEngine();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<GlyphAtlas> atlas_;
    std::uint64_t epoch_ = 1;
};

// Decodes UTF-8; malformed bytes become U+FFFD.
std::u32string DecodeUtf8(std::string_view text);
std::string EncodeUtf8(std::u32string_view text);
// Unicode white space (no glyph is drawn for it).
bool IsWhiteSpace(char32_t c);

}  // namespace engine
