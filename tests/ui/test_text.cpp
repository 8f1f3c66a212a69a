// Text layout with real fonts: glyph quads, lines and characters for Latin and Chinese text,
// rich-text tags, wrapping and the preferred sizes.
#include <gtest/gtest.h>

#include <string>

#include "engine/widgets/FontEngine.h"
#include "engine/widgets/RichText.h"
#include "engine/widgets/TextGenerator.h"

namespace {

using engine::TextGenerationSettings;
using engine::TextGenerator;

TextGenerationSettings Settings(float w, float h, int size = 20) {
    TextGenerationSettings s;
    s.fontSize = size;
    s.generationExtents = {w, h};
    s.pivot = {0, 1};  // output relative to the top-left corner
    return s;
}

TEST(TextGeneration, LatinAndChineseLinesHaveRealMetrics) {
    struct Case {
        const char* text;
        int visible;  // quads
        int codepoints;
    };
    const Case cases[] = {
        {"Hello world", 10, 11},
        {"你好，世界", 5, 5},
        {"Mix 中文 and Latin", 13, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextGenerator gen;
        ASSERT_TRUE(gen.Populate(c.text, Settings(1000, 100)));
        EXPECT_EQ(gen.characterCountVisible(), c.visible);
        EXPECT_EQ(gen.vertexCount(), 4 * c.visible);
        EXPECT_EQ(gen.characterCount(), c.codepoints);
        ASSERT_EQ(gen.lineCount(), 1);
        // Every glyph has ink: its quad has a size and lies inside the line.
        for (int i = 0; i < gen.vertexCount(); i += 4) {
            const auto& tl = gen.verts()[static_cast<size_t>(i)].position;
            const auto& br = gen.verts()[static_cast<size_t>(i + 2)].position;
            EXPECT_GT(br.x, tl.x);
            EXPECT_GT(tl.y, br.y);
            EXPECT_LE(tl.y, 0.5f);
            EXPECT_GE(br.y, -gen.lines()[0].height - 0.5f);
        }
        // Characters advance left to right.
        for (int i = 1; i < gen.characterCount(); ++i) {
            EXPECT_GT(gen.characters()[static_cast<size_t>(i)].cursorPos.x,
                      gen.characters()[static_cast<size_t>(i - 1)].cursorPos.x);
        }
    }
    // A Chinese glyph of a 20-pixel font is about 20 pixels wide (the fall-back font), a Latin
    // 'l' much narrower.
    TextGenerator zh, l;
    zh.Populate("中", Settings(1000, 100));
    l.Populate("l", Settings(1000, 100));
    EXPECT_NEAR(zh.characters()[0].charWidth, 20.0f, 1.0f);
    EXPECT_LT(l.characters()[0].charWidth, 8.0f);
    EXPECT_GT(l.characters()[0].charWidth, 3.0f);
}

TEST(TextGeneration, TagsAndWhiteSpaceGiveNoQuadsAndPositionsCountCodePoints) {
    TextGenerator gen;
    const std::string text = "<color=#ff0000>红色</color> <b>粗</b>\n第二行";
    ASSERT_TRUE(gen.Populate(text, Settings(1000, 200)));
    EXPECT_EQ(gen.characterCountVisible(), 6);  // 红 色 粗 第 二 行
    EXPECT_EQ(gen.vertexCount(), 24);
    ASSERT_EQ(gen.lineCount(), 2);
    // "<color=#ff0000>" is 15 code points, 红色 2, "</color>" 8, " " 1, "<b>" 3, 粗 1, "</b>" 4, "\n" 1.
    EXPECT_EQ(gen.lines()[1].startCharIdx, 35);
    EXPECT_EQ(gen.characterCount(), 38);
    EXPECT_EQ(gen.verts()[0].color, (engine::Color32{255, 0, 0, 255}));
    EXPECT_EQ(gen.verts()[8].color, (engine::Color32{255, 255, 255, 255}));

    // Without rich text the tags are plain characters.
    auto plain = Settings(1000, 200);
    plain.richText = false;
    TextGenerator raw;
    raw.Populate("<b>x</b>", plain);
    EXPECT_EQ(raw.characterCountVisible(), 8);
}

TEST(TextGeneration, LongRichTextScansWithoutRecursion) {
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        text += "<b>x</b>";
    }
    auto tags = engine::ScanRichTags(engine::DecodeUtf8(text));
    EXPECT_EQ(tags.size(), 400000u);
    TextGenerator gen;
    auto s = Settings(0, 0);
    s.horizontalOverflow = engine::HorizontalWrapMode::Overflow;
    s.verticalOverflow = engine::VerticalWrapMode::Overflow;
    ASSERT_TRUE(gen.Populate(text, s));
    EXPECT_EQ(gen.characterCountVisible(), 200000);
}

TEST(TextGeneration, WrapsAlignsAndMeasures) {
    TextGenerator gen;
    const char* text = "alpha beta gamma delta";
    const float oneLine = gen.GetPreferredWidth(text, Settings(0, 0));
    EXPECT_GT(oneLine, 100.0f);
    // Half the width wraps at spaces into more lines; the preferred height grows with them.
    auto narrow = Settings(oneLine / 2, 1000);
    gen.Populate(text, narrow);
    EXPECT_GE(gen.lineCount(), 2);
    for (const auto& line : gen.lines()) {
        EXPECT_NE(std::string(text)[static_cast<size_t>(line.startCharIdx)], ' ');
    }
    const float h1 = gen.GetPreferredHeight(text, Settings(1000, 0));
    const float h2 = gen.GetPreferredHeight(text, narrow);
    EXPECT_NEAR(h2, h1 * gen.lineCount(), 1.0f);
    // Chinese wraps between any two characters.
    TextGenerator zh;
    zh.Populate("一二三四五六七八九十", Settings(105, 1000));
    EXPECT_EQ(zh.lineCount(), 2);
    EXPECT_EQ(zh.lines()[1].startCharIdx, 5);
    // Truncation keeps the lines that fit.
    auto tiny = Settings(105, 30);
    zh.Populate("一二三四五六七八九十", tiny);
    EXPECT_EQ(zh.lineCount(), 1);
    EXPECT_EQ(zh.characterCountVisible(), 5);

    // Right alignment ends the line at the right edge; centre puts it in the middle.
    auto right = Settings(300, 50);
    right.textAnchor = engine::TextAnchor::UpperRight;
    TextGenerator r;
    r.Populate("right", right);
    EXPECT_NEAR(r.rectExtents().x + r.rectExtents().width, 300.0f, 3.0f);
    auto centre = Settings(300, 50);
    centre.textAnchor = engine::TextAnchor::MiddleCenter;
    TextGenerator c;
    c.Populate("centre", centre);
    const auto e = c.rectExtents();
    EXPECT_NEAR(e.x + e.width / 2, 150.0f, 3.0f);
    EXPECT_NEAR(e.y + e.height / 2, -25.0f, 4.0f);
}

TEST(TextGeneration, GlyphInkSitsInItsQuad) {
    TextGenerator gen;
    gen.Populate("W", Settings(100, 100, 32));
    ASSERT_EQ(gen.vertexCount(), 4);
    auto& atlas = engine::FontEngine::Instance().atlas();
    const auto& v = gen.verts();
    // uv0 of the top-left and bottom-right corners bound the glyph's cell in the atlas.
    const int x0 = static_cast<int>(v[0].uv0.x * atlas.size());
    const int x1 = static_cast<int>(v[2].uv0.x * atlas.size());
    const int y0 = static_cast<int>((1 - v[0].uv0.y) * atlas.size());
    const int y1 = static_cast<int>((1 - v[2].uv0.y) * atlas.size());
    int inside = 0, edge = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            inside += atlas.At(x, y) > 128;
        }
    }
    for (int x = x0; x < x1; ++x) {
        edge += atlas.At(x, y1);  // the row below the cell is the gap
    }
    EXPECT_GT(inside, 50);
    EXPECT_EQ(edge, 0);
}

}  // namespace
