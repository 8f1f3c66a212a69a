/*
 * Turns UTF-8 text with optional rich tags into glyph quads, line records and cursor positions.
 * Layout does the work in four passes: style and measure the code points, split them into lines,
 * measure the lines, then place them. Populate runs all four and caches the outcome; the two
 * preferred-size queries stop after the third, leaving the last generated vertices alone. Inside
 * Layout lengths are in scaled pixels, and they are divided by the scale factor on the way out.
 * Glyphs come from a bitmap font or from the shared font engine, whose atlas can be emptied during
 * a layout.
 */
#include "engine/widgets/TextGenerator.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/content/Asset.h"
#include "engine/widgets/FontEngine.h"
#include "engine/widgets/RichText.h"

namespace engine {
namespace {

// Layout data of one code point. Characters of tags have an entry too, so an index into this
// array, the decoded text and chars_ means the same character.
struct Glyphed {
    bool tag = false;
    bool white = false;
    bool newline = false;
    int pixelSize = 0;
    Color32 color;
    float advance = 0;  // pixels
    // Quad relative to the pen and the baseline, pixels; uv in the texture (y from the top).
    float left = 0, top = 0, width = 0, height = 0;
    Rect uv;
};

// Characters after which, or before which, a line may break without a space (CJK scripts).
bool IsBreakAnywhere(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}

// Where the first, middle or last of three anchor positions (0, 1, 2) sits: 0, 0.5 or 1.
float AnchorFactor(int position) {
    switch (position) {
        case 0:
            return 0.0f;
        case 1:
            return 0.5f;
        default:
            return 1.0f;
    }
}

// Relies on the anchor values running row by row, three to a row: value 5 is column 5 % 3 = 2,
// factor 1, and row 5 / 3 = 1, factor 0.5.
float HorizontalFactor(TextAnchor a) {
    return AnchorFactor(static_cast<int>(a) % 3);
}

float VerticalFactor(TextAnchor a) {
    return AnchorFactor(static_cast<int>(a) / 3);
}

// Accepts plain digits only: "24" gives 24, while an empty value, "0", "-3" or "1.5" gives the
// fallback. Stopping above 10000 after each digit also keeps n from overflowing on a long run of
// digits.
int ParseSize(std::u32string_view v, int fallback) {
    int n = 0;
    bool any = false;
    for (char32_t c : v) {
        if (c < '0' || c > '9') {
            return fallback;
        }
        n = n * 10 + static_cast<int>(c - '0');
        any = true;
        if (n > 10000) {
            return fallback;
        }
    }
    return any && n > 0 ? n : fallback;
}

}  // namespace

// bitmapTexture_ is set only by an emitting Layout, so this belongs to the last populated text,
// not to one merely measured.
std::shared_ptr<Texture2D> TextGenerator::texture() const {
    if (bitmapTexture_) {
        return bitmapTexture_;
    }
    return FontEngine::Instance().atlas().texture();
}

bool TextGenerator::Populate(std::string_view text, const TextGenerationSettings& settings) {
    auto& fe = FontEngine::Instance();
    // Equal text and settings are not enough for reuse: the stored uv coordinates point into the
    // atlas, so a new atlas generation forces another layout.
    if (valid_ && text == text_ && settings == settings_ && atlasGeneration_ == fe.atlas().generation() &&
        fontEpoch_ == fe.epoch()) {
        return true;
    }
    // The bound ends the loop even if the text's own glyphs empty the atlas on every pass.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::uint64_t generation = fe.atlas().generation();
        Layout(text, settings, true);
        if (generation == fe.atlas().generation()) {
            break;  // else the atlas was emptied half-way: lay out again on the fresh atlas
        }
    }
    text_ = std::string(text);
    settings_ = settings;
    atlasGeneration_ = fe.atlas().generation();
    fontEpoch_ = fe.epoch();
    valid_ = true;
    return true;
}

// Overflow switches wrapping off, so this is the width of the longest line between explicit
// breaks, in unscaled units.
float TextGenerator::GetPreferredWidth(std::string_view text, const TextGenerationSettings& settings) {
    TextGenerationSettings s = settings;
    s.horizontalOverflow = HorizontalWrapMode::Overflow;
    s.verticalOverflow = VerticalWrapMode::Overflow;
    return Layout(text, s, false).maxLineWidth;
}

// Horizontal wrapping stays as set, so the height depends on the width in generationExtents.
float TextGenerator::GetPreferredHeight(std::string_view text, const TextGenerationSettings& settings) {
    TextGenerationSettings s = settings;
    s.verticalOverflow = VerticalWrapMode::Overflow;
    return Layout(text, s, false).totalHeight;
}

TextGenerator::Result TextGenerator::Layout(std::string_view utf8, const TextGenerationSettings& s,
                                            bool emit) {
    auto& fe = FontEngine::Instance();
    const float scale = s.scaleFactor > 0 ? s.scaleFactor : 1.0f;
    auto* bitmap = dynamic_cast<const BitmapFontSettings*>(s.font.get());
    // The fallback chain is looked up again only when the font or the font engine's epoch changes;
    // bitmap fonts do not use it.
    if (bitmap == nullptr && (chain_ < 0 || chainFont_ != s.font.get() || fontEpoch_ != fe.epoch())) {
        chain_ = fe.ChainFor(s.font.get());
        chainFont_ = s.font.get();
        fontEpoch_ = fe.epoch();
    }
    // Measuring must not swap the texture that the vertices of the last Populate refer to.
    if (emit) {
        bitmapTexture_ = bitmap != nullptr ? bitmap->texture() : nullptr;
    }
    const std::u32string text = DecodeUtf8(utf8);
    const size_t n = text.size();

    // 1. Styles and glyphs per code point.
    std::vector<Glyphed> g(n);
    // Size and colour nest as stacks, so a closing tag brings back the enclosing value; for bold
    // and italic a depth is enough. Closing tags without an opening one are ignored.
    std::vector<int> sizes;
    std::vector<Color32> colors;
    int boldDepth = 0, italicDepth = 0;
    const int baseStyle = static_cast<int>(s.fontStyle);
    const Color32 baseColor = Color32::From(s.color);
    const float bitmapTexW =
        bitmap && bitmap->texture() ? static_cast<float>(bitmap->texture()->width()) : 1.0f;
    const float bitmapTexH =
        bitmap && bitmap->texture() ? static_cast<float>(bitmap->texture()->height()) : 1.0f;
    float spaceAdvance = 0;
    for (size_t i = 0; i < n;) {
        if (s.richText && text[i] == '<') {
            if (auto m = MatchRichTag(text, i)) {
                switch (m->tag) {
                    case RichTag::Bold:
                        boldDepth = std::max(0, boldDepth + (m->closing ? -1 : 1));
                        break;
                    case RichTag::Italic:
                        italicDepth = std::max(0, italicDepth + (m->closing ? -1 : 1));
                        break;
                    case RichTag::Size:
                        if (m->closing) {
                            if (!sizes.empty())
                                sizes.pop_back();
                        } else {
                            // A value that cannot be parsed still pushes an entry, repeating the
                            // current size, so that its closing tag pops this entry and not the
                            // outer one. Colours work the same way.
                            sizes.push_back(ParseSize(m->value, sizes.empty() ? s.fontSize : sizes.back()));
                        }
                        break;
                    case RichTag::Color:
                        if (m->closing) {
                            if (!colors.empty())
                                colors.pop_back();
                        } else {
                            auto c = ParseRichColor(m->value);
                            colors.push_back(c ? Color32::From(*c)
                                               : (colors.empty() ? baseColor : colors.back()));
                        }
                        break;
                    case RichTag::Material:
                        break;  // selects a sub-mesh material: no glyph, no change here
                }
                for (int k = 0; k < m->length; ++k) {
                    g[i + static_cast<size_t>(k)].tag = true;
                }
                i += static_cast<size_t>(m->length);
                continue;
            }
        }
        Glyphed& c = g[i];
        const char32_t cp = text[i];
        const int size = sizes.empty() ? s.fontSize : sizes.back();
        // Size 14 at scale 1.5 is rasterised at 21 pixels; the minimum of 1 keeps tiny scales from
        // asking for size 0.
        c.pixelSize = std::max(1, static_cast<int>(std::lround(static_cast<float>(size) * scale)));
        c.color = colors.empty() ? baseColor : colors.back();
        c.newline = cp == '\n';
        c.white = IsWhiteSpace(cp);
        const int style = baseStyle | (boldDepth > 0 ? kStyleBold : 0) | (italicDepth > 0 ? kStyleItalic : 0);
        // Line breaks and carriage returns keep a zero advance and get no glyph; only the line
        // feed starts a new line.
        if (c.newline || cp == '\r') {
            ++i;
            continue;
        }
        if (bitmap != nullptr) {
            const float k =
                static_cast<float>(c.pixelSize) / static_cast<float>(std::max(1, bitmap->fontSize()));
            const auto* bg = bitmap->GetGlyph(cp);
            if (bg != nullptr) {
                c.advance = bg->advance * k;
                c.left = bg->offset.x * k;
                // Takes the baseline to lie 0.8 of the line height below the line's top, with
                // offset.y measured down from that top. The ascender in the third pass uses the
                // same 0.8; the two must change together.
                c.top = bitmap->lineHeight() * 0.8f * k - bg->offset.y * k;
                c.width = bg->rect.width * k;
                c.height = bg->rect.height * k;
                c.uv = {bg->rect.x / bitmapTexW, bg->rect.y / bitmapTexH, bg->rect.width / bitmapTexW,
                        bg->rect.height / bitmapTexH};
            } else if (cp == '\t' || c.white) {
                // White space missing from a bitmap font still moves the pen: at 20 pixels a tab
                // takes 40 and a space 10. Other missing characters keep zero advance and size.
                c.advance = static_cast<float>(c.pixelSize) * (cp == '\t' ? 2.0f : 0.5f);
            }
        } else {
            // A tab is measured as four spaces.
            const GlyphMetrics& gm = fe.Glyph(chain_, cp == '\t' ? U' ' : cp, c.pixelSize, style);
            c.advance = gm.advance * (cp == '\t' ? 4.0f : 1.0f);
            c.left = static_cast<float>(gm.bearingX);
            c.top = static_cast<float>(gm.bearingY);
            c.width = static_cast<float>(gm.width);
            c.height = static_cast<float>(gm.height);
            c.uv = gm.uv;
        }
        if (cp == ' ') {
            spaceAdvance = c.advance;
        }
        ++i;
    }
    (void)spaceAdvance;

    // 2. Lines: explicit breaks, then wrapping at spaces or between CJK characters.
    struct Span {
        size_t start, end;  // [start, end)
    };
    // The spans follow one another without gaps and cover the whole text. A line feed belongs to
    // the line it ends.
    std::vector<Span> spans;
    const bool wrap = s.horizontalOverflow == HorizontalWrapMode::Wrap && s.generationExtents.x > 0;
    // The half pixel of tolerance keeps rounding from wrapping text that just fits.
    const float limit = s.generationExtents.x * scale + 0.5f;
    size_t lineStart = 0;
    float pen = 0;
    size_t breakPos = 0;  // where a new line may start (> lineStart), 0: none yet
    bool anyVisible = false;
    for (size_t i = 0; i < n; ++i) {
        const Glyphed& c = g[i];
        if (c.tag) {
            continue;
        }
        if (c.newline) {
            spans.push_back({lineStart, i + 1});
            lineStart = i + 1;
            pen = 0;
            breakPos = 0;
            anyVisible = false;
            continue;
        }
        // White space never starts a wrap, so trailing spaces may hang over the edge. Requiring
        // something visible on the line means a single glyph wider than the limit stays there
        // instead of producing empty lines without end.
        if (wrap && !c.white && anyVisible && pen + c.advance > limit) {
            // Breaks after the last white space, or inside the word if there was none. In "aaa
            // bbb" overflowing at index 6, breakPos is 4, so "aaa " stays and "bbb" moves down.
            size_t at = (breakPos > lineStart && breakPos <= i) ? breakPos : i;
            if (IsBreakAnywhere(text[i])) {
                at = std::max(at, i);
            }
            spans.push_back({lineStart, at});
            lineStart = at;
            pen = 0;
            anyVisible = false;
            // Characters between the break and i were already counted on the old line, so their
            // advances are added up again for the new one.
            for (size_t k = at; k < i; ++k) {
                if (!g[k].tag) {
                    pen += g[k].advance;
                    anyVisible = anyVisible || !g[k].white;
                }
            }
            breakPos = 0;
        }
        if (c.white) {
            breakPos = i + 1;
        } else {
            if (IsBreakAnywhere(text[i])) {
                // A break before the first character of a line would leave an empty line.
                if (i > lineStart) {
                    breakPos = std::max(breakPos, i);
                }
                breakPos = std::max(breakPos, i + 1);
            }
            anyVisible = true;
        }
        pen += c.advance;
    }
    // Pushed even when empty, so empty text has one line and text ending in a line feed has a
    // further blank one.
    spans.push_back({lineStart, n});

    // 3. Line metrics.
    struct LineBox {
        Span span;
        float height, ascender, width;
    };
    std::vector<LineBox> boxes;
    boxes.reserve(spans.size());
    // Line metrics come from the primary face only, so a glyph from a fallback font does not
    // change the line height.
    const int primary = bitmap != nullptr ? -1 : fe.PrimaryFace(chain_);
    float maxWidth = 0;
    for (const Span& sp : spans) {
        int px = 0;
        float width = 0, widthToInk = 0;
        for (size_t i = sp.start; i < sp.end; ++i) {
            if (g[i].tag || g[i].newline) {
                continue;
            }
            px = std::max(px, g[i].pixelSize);
            width += g[i].advance;
            if (!g[i].white) {
                // Trailing white space is left out of the width, so it does not shift centred or
                // right-aligned text: advances 10, 10 and a final space of 5 give 20.
                widthToInk = width;
            }
        }
        // A line with nothing but tags or a line feed takes its height from the base font size.
        if (px == 0) {
            px = std::max(1, static_cast<int>(std::lround(static_cast<float>(s.fontSize) * scale)));
        }
        LineBox b{sp, 0, 0, widthToInk};
        if (bitmap != nullptr) {
            const float k = static_cast<float>(px) / static_cast<float>(std::max(1, bitmap->fontSize()));
            b.height = static_cast<float>(bitmap->lineHeight()) * k;
            b.ascender = b.height * 0.8f;
        } else {
            FaceMetrics fm = fe.Metrics(primary, px);
            b.height = std::ceil(fm.lineHeight);
            b.ascender = std::round(fm.ascender);
        }
        maxWidth = std::max(maxWidth, b.width);
        boxes.push_back(b);
    }
    float total = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
        // Spacing applies between lines, not after the last: three lines of 20 at spacing 1.5 make
        // 30 + 30 + 20 = 80.
        total += i + 1 < boxes.size() ? boxes[i].height * s.lineSpacing : boxes[i].height;
    }
    Result result{maxWidth / scale, total / scale};
    if (!emit) {
        return result;
    }

    // 4. Placement and output.
    verts_.clear();
    lines_.clear();
    chars_.assign(n, UICharInfo{});
    visible_ = 0;
    const float extW = s.generationExtents.x * scale;
    const float extH = s.generationExtents.y * scale;
    // Output coordinates are relative to the pivot with y upwards: for a 200 by 100 area and pivot
    // 0.5, the left is -100 and the top 50.
    const float rectLeft = -s.pivot.x * extW;
    const float rectTop = -s.pivot.y * extH + extH;
    size_t shown = boxes.size();
    // Truncation drops whole lines from the first that does not fit. At height 50 and lines of 20,
    // two are shown, since the third would reach 60.
    if (s.verticalOverflow == VerticalWrapMode::Truncate && extH > 0) {
        float used = 0;
        shown = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (used + boxes[i].height > extH + 0.5f) {
                break;
            }
            used += boxes[i].height * s.lineSpacing;
            ++shown;
        }
    }
    float shownHeight = 0;
    for (size_t i = 0; i < shown; ++i) {
        shownHeight += i + 1 < shown ? boxes[i].height * s.lineSpacing : boxes[i].height;
    }
    // Only the shown lines count for alignment: 40 pixels of text in 100, centred, start 30 below
    // the top. Text taller than the area gives a negative gap, so centred text spills over both
    // edges. Rounding keeps lines on whole pixels.
    float lineTop = std::round(rectTop - (extH - shownHeight) * VerticalFactor(s.textAnchor));
    const float hf = HorizontalFactor(s.textAnchor);
    float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
    Vector2 lastCursor{rectLeft / scale, lineTop / scale};
    for (size_t li = 0; li < boxes.size(); ++li) {
        const LineBox& b = boxes[li];
        if (li >= shown) {
            for (size_t i = b.span.start; i < b.span.end; ++i) {
                // Characters of dropped lines get the last shown cursor position, so every index
                // of the text still has an entry.
                chars_[i].cursorPos = lastCursor;
            }
            continue;
        }
        UILineInfo info;
        info.startCharIdx = static_cast<int>(b.span.start);
        info.height = b.height / scale;
        info.topY = lineTop / scale;
        info.leading = li > 0 ? (b.height * s.lineSpacing - b.height) / scale : 0;
        lines_.push_back(info);
        const float baseline = lineTop - b.ascender;
        float x = std::round(rectLeft + (extW - b.width) * hf);
        for (size_t i = b.span.start; i < b.span.end; ++i) {
            const Glyphed& c = g[i];
            chars_[i].cursorPos = {x / scale, lineTop / scale};
            chars_[i].charWidth = c.tag ? 0 : c.advance / scale;
            lastCursor = chars_[i].cursorPos;
            if (c.tag || c.white || c.newline || text[i] == '\r') {
                if (!c.tag) {
                    x += c.advance;
                }
                continue;
            }
            // Only the drawn position is rounded; x keeps its fraction, so errors do not add up.
            // With advances of 7.4 the glyphs start at 0, 7 and 15.
            const float l = (std::round(x) + c.left) / scale;
            const float t = (baseline + c.top) / scale;
            const float r = l + c.width / scale;
            const float bt = t - c.height / scale;
            UIVertex v;
            v.color = c.color;
            const float u0 = c.uv.x, u1 = c.uv.x + c.uv.width;
            // Glyph uv counts y from the top of the texture, vertices from the bottom: y 0.25 and
            // height 0.5 become vTop 0.75 and vBottom 0.25.
            const float vTop = 1.0f - c.uv.y, vBottom = 1.0f - (c.uv.y + c.uv.height);
            // Each visible character yields four vertices in the order top left, top right, bottom
            // right, bottom left; code that builds triangles from them depends on this order.
            v.position = {l, t, 0};
            v.uv0 = {u0, vTop};
            verts_.push_back(v);
            v.position = {r, t, 0};
            v.uv0 = {u1, vTop};
            verts_.push_back(v);
            v.position = {r, bt, 0};
            v.uv0 = {u1, vBottom};
            verts_.push_back(v);
            v.position = {l, bt, 0};
            v.uv0 = {u0, vBottom};
            verts_.push_back(v);
            minX = std::min(minX, l);
            maxX = std::max(maxX, r);
            minY = std::min(minY, bt);
            maxY = std::max(maxY, t);
            ++visible_;
            x += c.advance;
        }
        lineTop -= b.height * s.lineSpacing;
    }
    // Without a visible glyph the bounds still hold their huge starting values, so an empty
    // rectangle is stored instead.
    extents_ = visible_ > 0 ? Rect{minX, minY, maxX - minX, maxY - minY} : Rect{};
    return result;
}

}  // namespace engine
