/*
 * Turns fonts into glyph pictures and measurements with FreeType, and converts between UTF-8 and
 * code points. A Font first becomes a chain, an ordered list of faces; a glyph lookup then walks
 * that chain, renders the first match, packs the bitmap into one shared atlas and caches the
 * metrics. Cached texture coordinates point into the atlas, so the glyph cache and the atlas are
 * emptied together. Face and chain ids are plain indexes that hold until Reset. The atlas keeps
 * coverage bytes and builds a texture from them on demand.
 */
#include "engine/widgets/FontEngine.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "engine/content/Asset.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "engine/widgets/UiDefaults.h"

namespace engine {
namespace {

struct GlyphKey {
    int chain;
    char32_t codepoint;
    int size;
    int style;
    bool operator==(const GlyphKey&) const = default;
};

// Mixes the four fields into one value. Collisions cost only time, since the map still compares
// whole keys with operator==.
struct GlyphKeyHash {
    size_t operator()(const GlyphKey& k) const {
        size_t h = static_cast<size_t>(k.chain) * 0x100000001B3ull;
        h ^= (static_cast<size_t>(k.codepoint) * 0x9E3779B97F4A7C15ull) + (h << 6) + (h >> 2);
        h ^= static_cast<size_t>(k.size * 31 + k.style) + 0x7f4a7c15 + (h << 6) + (h >> 2);
        return h;
    }
};

// Splits on semicolons and drops empty items, so "a;;b;" gives "a" and "b". The last item needs no
// semicolon: end becomes the text's size, and start then passes it, which ends the loop.
std::vector<std::string> SplitList(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string item(text.substr(start, end - start));
        if (!item.empty()) {
            out.push_back(item);
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

// The FreeType state behind the engine. Face ids index faces and chain ids index chains; both
// lists only grow until Reset, so an id keeps its meaning until then.
struct FontEngine::Impl {
    FT_Library library = nullptr;
    struct Face {
        FT_Face face = nullptr;
        // FreeType reads from this buffer for as long as the face is open, so it must neither
        // change nor move in memory before FT_Done_Face.
        Bytes data;  // memory faces keep their bytes alive
        int currentSize = 0;
    };
    std::vector<Face> faces;
    // Holds file paths and the "font:" keys of in-memory fonts alike, each giving its face id.
    std::map<std::string, int, std::less<>> byKey;
    // Chains are interned so that glyph keys name them by id.
    std::vector<std::vector<int>> chains;
    std::unordered_map<GlyphKey, GlyphMetrics, GlyphKeyHash> glyphs;
    std::vector<int> fallbacks;
    bool fallbacksRead = false;

    // A face has one current size shared by all its users, so each use must pass through here
    // first. Remembering the size avoids asking FreeType again; width 0 means the same as the
    // height.
    void SetSize(Face& f, int size) {
        if (f.currentSize != size) {
            FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(size));
            f.currentSize = size;
        }
    }
};

FontEngine& FontEngine::Instance() {
    static FontEngine engine;
    return engine;
}

FontEngine::FontEngine() : impl_(std::make_unique<Impl>()) {
    if (FT_Init_FreeType(&impl_->library) != 0) {
        throw std::runtime_error("Failed to start FreeType");
    }
    atlas_ = std::make_unique<GlyphAtlas>(static_cast<int>(
        BuildSettings::GetInt(ui_defaults::kGlyphAtlasSizeSetting, ui_defaults::kGlyphAtlasSize)));
}

// Faces belong to the library and must be closed before it is.
FontEngine::~FontEngine() {
    for (auto& f : impl_->faces) {
        FT_Done_Face(f.face);
    }
    FT_Done_FreeType(impl_->library);
}

// Opens each path once and answers the known id afterwards. A failure throws before anything is
// stored, so a later call tries the file again.
int FontEngine::FaceFromFile(const std::string& path) {
    if (auto it = impl_->byKey.find(path); it != impl_->byKey.end()) {
        return it->second;
    }
    Impl::Face f;
    FT_Error err = FT_New_Face(impl_->library, path.c_str(), 0, &f.face);
    if (err != 0) {
        throw std::runtime_error("Failed to open the font '" + path + "': FreeType error " +
                                 std::to_string(err));
    }
    impl_->faces.push_back(std::move(f));
    int id = static_cast<int>(impl_->faces.size()) - 1;
    impl_->byKey[path] = id;
    return id;
}

int FontEngine::FaceFromMemory(const std::string& key, const Bytes& data) {
    if (auto it = impl_->byKey.find(key); it != impl_->byKey.end()) {
        return it->second;
    }
    Impl::Face f;
    // The face gets its own copy, so it doesn't depend on the caller's bytes outliving this call.
    f.data = data;
    FT_Error err =
        FT_New_Memory_Face(impl_->library, f.data.data(), static_cast<FT_Long>(f.data.size()), 0, &f.face);
    if (err != 0) {
        throw std::runtime_error("Failed to open the font '" + key + "': FreeType error " +
                                 std::to_string(err));
    }
    impl_->faces.push_back(std::move(f));
    int id = static_cast<int>(impl_->faces.size()) - 1;
    impl_->byKey[key] = id;
    return id;
}

// Answers -1 for an empty chain, which Metrics accepts and meets with estimated values. An unknown
// chain id throws from at().
int FontEngine::PrimaryFace(int chain) const {
    const auto& c = impl_->chains.at(static_cast<size_t>(chain));
    return c.empty() ? -1 : c.front();
}

// Builds the face list in order of preference: the font's own data, else a font file it names,
// else the configured default, followed by the fallbacks. Faces that fail to open are logged and
// left out, so the chain can end up empty.
int FontEngine::ChainFor(const Font* font) {
    std::vector<int> chain;
    auto tryFile = [&](const std::string& path) {
        try {
            chain.push_back(FaceFromFile(path));
            return true;
        } catch (const std::exception& e) {
            Log::Error(std::string("[UI] ") + e.what() + ".");
            return false;
        }
    };
    bool own = false;
    if (font != nullptr && !font->data().empty()) {
        try {
            chain.push_back(FaceFromMemory("font:" + font->name() + ":" + std::to_string(font->data().size()),
                                           font->data()));
            own = true;
        } catch (const std::exception& e) {
            Log::Error(std::string("[UI] ") + e.what() + ".");
        }
    }
    if (!own && font != nullptr) {
        for (const auto& name : font->fontNames()) {
            std::error_code ec;
            // Only names with a slash are taken as paths. The first that is a regular file ends
            // the search even if it fails to open; own then stays false and the default font is
            // used.
            if (name.find('/') != std::string::npos && std::filesystem::is_regular_file(name, ec)) {
                own = tryFile(name);
                break;
            }
        }
    }
    if (!own) {
        tryFile(BuildSettings::Get(ui_defaults::kFontPathSetting, ui_defaults::kFontPath));
    }
    if (!impl_->fallbacksRead) {
        // Set before loading, so a fallback that fails is logged once and not retried for every
        // font. Reset clears the flag.
        impl_->fallbacksRead = true;
        for (const auto& path :
             SplitList(BuildSettings::Get(ui_defaults::kFallbackFontsSetting, ui_defaults::kFallbackFonts))) {
            try {
                impl_->fallbacks.push_back(FaceFromFile(path));
            } catch (const std::exception& e) {
                Log::Error(std::string("[UI] ") + e.what() + ".");
            }
        }
    }
    for (int f : impl_->fallbacks) {
        // A fallback may already be in the chain, for instance as the default font; looking it up
        // twice would gain nothing.
        if (std::find(chain.begin(), chain.end(), f) == chain.end()) {
            chain.push_back(f);
        }
    }
    // Equal chains share one id, so fonts that resolve to the same faces also share cached glyphs.
    for (size_t i = 0; i < impl_->chains.size(); ++i) {
        if (impl_->chains[i] == chain) {
            return static_cast<int>(i);
        }
    }
    impl_->chains.push_back(std::move(chain));
    return static_cast<int>(impl_->chains.size()) - 1;
}

// Without a valid face the metrics are estimated from the size: 20 pixels gives ascender 16,
// descender 4 and line height 20, so layout still has usable numbers.
FaceMetrics FontEngine::Metrics(int face, int pixelSize) {
    FaceMetrics m;
    if (face < 0 || face >= static_cast<int>(impl_->faces.size())) {
        m.ascender = pixelSize * 0.8f;
        m.descender = pixelSize * 0.2f;
        m.lineHeight = static_cast<float>(pixelSize);
        return m;
    }
    auto& f = impl_->faces[static_cast<size_t>(face)];
    impl_->SetSize(f, pixelSize);
    const FT_Size_Metrics& sm = f.face->size->metrics;
    // FreeType counts in 1/64 pixel, so 640 means 10 pixels. Its descender is negative below the
    // baseline; the sign is flipped to give a positive depth.
    m.ascender = static_cast<float>(sm.ascender) / 64.0f;
    m.descender = static_cast<float>(-sm.descender) / 64.0f;
    m.lineHeight = static_cast<float>(sm.height) / 64.0f;
    return m;
}

// Looks up or renders one glyph. The reference points into the cache and lasts until the cache is
// emptied, which a later call can do when the atlas fills up; copy what is needed before asking
// for another glyph.
const GlyphMetrics& FontEngine::Glyph(int chainId, char32_t codepoint, int pixelSize, int style) {
    GlyphKey key{chainId, codepoint, pixelSize, style};
    if (auto it = impl_->glyphs.find(key); it != impl_->glyphs.end()) {
        return it->second;
    }
    const std::vector<int>& chain = impl_->chains.at(static_cast<size_t>(chainId));
    GlyphMetrics g;
    Impl::Face* face = nullptr;
    FT_UInt index = 0;
    for (int id : chain) {
        auto& f = impl_->faces[static_cast<size_t>(id)];
        index = FT_Get_Char_Index(f.face, codepoint);
        if (index != 0) {
            face = &f;
            break;
        }
    }
    g.found = face != nullptr;
    if (face == nullptr && !chain.empty()) {
        // Here index is 0, as the last face searched left it, and the first face draws the box.
        // The result is cached with found false.
        face = &impl_->faces[static_cast<size_t>(chain.front())];  // glyph 0: the missing-glyph box
    }
    if (face != nullptr) {
        impl_->SetSize(*face, pixelSize);
        FT_Face ft = face->face;
        // Embedded bitmaps are skipped because bold and italic are made by altering the outline.
        if (FT_Load_Glyph(ft, index, FT_LOAD_NO_BITMAP) == 0) {
            if (ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
                if (style & kStyleBold) {
                    // The strength is in 1/64 pixel: at 32 pixels, 64 units widen the glyph by 1
                    // pixel. The advance below grows by the same pixelSize / 32, so bold letters
                    // keep their spacing.
                    FT_Outline_EmboldenXY(&ft->glyph->outline, pixelSize * 2, 0);
                }
                if (style & kStyleItalic) {
                    FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};  // about 12 degrees
                    FT_Outline_Transform(&ft->glyph->outline, &shear);
                }
            }
            g.advance = static_cast<float>(ft->glyph->advance.x) / 64.0f +
                        ((style & kStyleBold) ? pixelSize / 32.0f : 0);
            if (FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0) {
                const FT_Bitmap& bm = ft->glyph->bitmap;
                g.width = static_cast<int>(bm.width);
                g.height = static_cast<int>(bm.rows);
                g.bearingX = ft->glyph->bitmap_left;
                g.bearingY = ft->glyph->bitmap_top;
                // Glyphs without pixels, such as a space, take no room in the atlas but still
                // carry their advance.
                if (g.width > 0 && g.height > 0) {
                    int x = 0, y = 0;
                    if (!atlas_->Allocate(g.width, g.height, x, y)) {
                        // Full: start over; glyphs handed out before are invalid from now on.
                        atlas_->Clear();
                        // Every cached entry points at pixels just erased, so all must go. The
                        // glyph in hand survives: its metrics are in g, its bitmap is still in
                        // FreeType's slot, and it is added to the cache only at the end.
                        impl_->glyphs.clear();
                        if (!atlas_->Allocate(g.width, g.height, x, y)) {
                            throw std::runtime_error("a glyph of " + std::to_string(g.width) + "x" +
                                                     std::to_string(g.height) +
                                                     " does not fit the glyph atlas");
                        }
                    }
                    atlas_->Write(x, y, g.width, g.height, bm.buffer, bm.pitch);
                    float s = static_cast<float>(atlas_->size());
                    // Position and size as fractions of the atlas: in an atlas of 1024, x = 256
                    // gives 0.25.
                    g.uv = {x / s, y / s, g.width / s, g.height / s};
                }
            }
        }
    }
    return impl_->glyphs.emplace(key, g).first->second;
}

void FontEngine::ClearGlyphs() {
    impl_->glyphs.clear();
    atlas_->Clear();
}

// Closes all faces but keeps the library open, so fonts can be loaded again at once. Chains hold
// face indexes and must go along with the faces; earlier ids no longer apply, and the raised
// epoch_ marks that.
void FontEngine::Reset() {
    ClearGlyphs();
    for (auto& f : impl_->faces) {
        FT_Done_Face(f.face);
    }
    impl_->faces.clear();
    impl_->byKey.clear();
    impl_->fallbacks.clear();
    impl_->fallbacksRead = false;
    impl_->chains.clear();
    ++epoch_;
}

// --- Atlas ---

GlyphAtlas::GlyphAtlas(int size)
    : size_(std::max(64, size)), pixels_(static_cast<size_t>(size_) * size_, 0) {}

// Packs rectangles left to right on shelves, each as high as its tallest entry, with a gap of one
// pixel to the right and below so that neighbours don't bleed into each other. In a 64-pixel
// atlas, a 40-wide glyph moves shelfX_ to 41; a 30-wide one would then need 72, so it starts a new
// shelf. Space is never freed singly, only by Clear.
bool GlyphAtlas::Allocate(int w, int h, int& x, int& y) {
    const int gap = 1;
    if (w + gap > size_ || h + gap > size_) {
        return false;
    }
    if (shelfX_ + w + gap > size_) {
        shelfY_ += shelfHeight_;
        shelfX_ = 0;
        shelfHeight_ = 0;
    }
    if (shelfY_ + h + gap > size_) {
        return false;
    }
    x = shelfX_;
    y = shelfY_;
    shelfX_ += w + gap;
    shelfHeight_ = std::max(shelfHeight_, h + gap);
    return true;
}

// Copies row by row because source rows are pitch bytes apart, which can exceed w. The rectangle
// must come from Allocate, as no bounds are checked here.
void GlyphAtlas::Write(int x, int y, int w, int h, const std::uint8_t* src, int pitch) {
    for (int row = 0; row < h; ++row) {
        std::memcpy(&pixels_[static_cast<size_t>(y + row) * size_ + x],
                    src + static_cast<ptrdiff_t>(row) * pitch, static_cast<size_t>(w));
    }
    ++version_;
}

void GlyphAtlas::Clear() {
    std::fill(pixels_.begin(), pixels_.end(), 0);
    shelfX_ = shelfY_ = shelfHeight_ = 0;
    // The generation changes only when placements are dropped, while the version changes with
    // every change of pixels.
    ++generation_;
    ++version_;
}

// Rebuilds only when the pixels changed since the last call, so many glyph writes cost one
// conversion. Each rebuild makes a new Texture2D; holders of the earlier one keep the old picture.
std::shared_ptr<Texture2D> GlyphAtlas::texture() {
    if (!texture_ || textureVersion_ != version_) {
        Bytes rgba(pixels_.size() * 4);
        for (size_t i = 0; i < pixels_.size(); ++i) {
            // White with the coverage as alpha, so a text colour multiplied in comes out
            // unchanged.
            rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = 255;
            rgba[i * 4 + 3] = pixels_[i];
        }
        texture_ = std::make_shared<Texture2D>("Font Texture", size_, size_, std::move(rgba));
        textureVersion_ = version_;
    }
    return texture_;
}

// --- UTF-8 ---

std::u32string DecodeUtf8(std::string_view s) {
    std::u32string out;
    // Each code point uses up at least one byte, so the byte count is an upper bound.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c >> 4) == 14) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c >> 3) == 30) {
            len = 4;
            cp = c & 0x07;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        if (len > 1) {
            // A sequence cut off by the end of the text becomes one replacement character, and
            // decoding stops.
            if (i + len > s.size()) {
                out.push_back(0xFFFD);
                break;
            }
            bool ok = true;
            for (size_t k = 1; k < len; ++k) {
                auto cc = static_cast<unsigned char>(s[i + k]);
                if ((cc >> 6) != 2) {
                    ok = false;
                    break;
                }
                // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then
                // 0x20AC.
                cp = (cp << 6) | (cc & 0x3F);
            }
            if (!ok) {
                out.push_back(0xFFFD);
                // Only the lead byte is skipped, so a valid character right after a broken
                // sequence is still read.
                ++i;
                continue;
            }
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

// The reverse of DecodeUtf8, choosing the shortest form by value: 0x20AC lies below 0x10000 and
// becomes the three bytes E2 82 AC.
std::string EncodeUtf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Counts line breaks and the no-break spaces 0xA0 and 0x202F as white space too, but not the
// zero-width space 0x200B, which lies just past the range in the default case.
bool IsWhiteSpace(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace engine
