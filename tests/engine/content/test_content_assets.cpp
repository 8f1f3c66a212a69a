// Asset decoding: pictures, audio, atlases, shaders and materials, and clear errors for bad data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ContentFixture.h"
#include "engine/content/Asset.h"
#include "engine/content/SilentOgg.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

using namespace engine;

namespace moonport::test {
namespace {

// Builds a w by h RGBA gradient, red = x * 40 and green = y * 40 with blue fixed at 200, and
// encodes it in memory. The casts keep the low eight bits, so colours wrap from column or row 7 on
// (7 * 40 = 280 becomes 24). Tests that compare red or green must stay below that.
Bytes Encode(int w, int h, bool jpeg) {
    Bytes rgba;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            rgba.insert(rgba.end(),
                        {static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(y * 40), 200, 255});
        }
    }
    Bytes out;
    // The lambda captures nothing, so it converts to the plain function pointer stb expects, and
    // the output buffer travels through context instead. It appends because stb may deliver one
    // picture in several calls.
    auto sink = [](void* context, void* data, int size) {
        auto* bytes = static_cast<Bytes*>(context);
        auto* p = static_cast<std::uint8_t*>(data);
        bytes->insert(bytes->end(), p, p + size);
    };
    // The last argument means different things: quality 100 for JPEG, the row stride in bytes for
    // PNG.
    int ok = jpeg ? stbi_write_jpg_to_func(sink, &out, w, h, 4, rgba.data(), 100)
                  : stbi_write_png_to_func(sink, &out, w, h, 4, rgba.data(), w * 4);
    // An EXPECT, because gtest's ASSERT macros need a function that returns void. After a failed
    // encode the caller still gets whatever bytes were written.
    EXPECT_NE(ok, 0);
    return out;
}

}  // namespace

// This wrapper and MakeJpeg sit outside the unnamed namespace, so they have external linkage and
// other test sources can link to them. Encode stays private to this one.
Bytes MakePng(int w, int h) {
    return Encode(w, h, false);
}

Bytes MakeJpeg(int w, int h) {
    return Encode(w, h, true);
}

namespace {

TEST(ContentDecodeTest, DecodesPicturesAndRefusesBadOnes) {
    auto png = Texture2D::Decode(MakePng(4, 3), "icon");
    EXPECT_EQ(png->width(), 4);
    EXPECT_EQ(png->height(), 3);
    EXPECT_EQ(png->pixels().size(), 4u * 3u * 4u);
    // The gradient gives 2 * 40 = 80 and 1 * 40 = 40 here. PNG is lossless, so the colours are
    // compared exactly.
    EXPECT_EQ(png->GetPixel(2, 1), (Color{80 / 255.0f, 40 / 255.0f, 200 / 255.0f, 1}));
    // Valid columns are 0 to 3. Column 4 must throw and not run on into the first pixel of the
    // next row.
    EXPECT_THROW(png->GetPixel(4, 0), std::out_of_range);

    auto jpeg = Texture2D::Decode(MakeJpeg(16, 16), "photo");
    EXPECT_EQ(jpeg->width(), 16);
    // The tolerance of 0.05 is about 13 of 255 levels around the encoded blue of 200.
    EXPECT_NEAR(jpeg->GetPixel(0, 0).b, 200 / 255.0f, 0.05f);  // lossy

    Bytes truncated = MakePng(4, 3);
    // Half of the file still holds the PNG signature, so the data is recognised as a PNG and must
    // fail as damaged, not as an unknown format.
    truncated.resize(truncated.size() / 2);
    // A Huffman table that claims more than 256 codes: the decoder once wrote past its tables.
    Bytes oversized = MakeJpeg(16, 16);
    // FF C4 is the JPEG marker that opens a Huffman table segment.
    const Bytes dht = {0xFF, 0xC4};
    auto table = std::search(oversized.begin(), oversized.end(), dht.begin(), dht.end());
    ASSERT_NE(table, oversized.end());
    // From the marker, 2 marker bytes, 2 length bytes and 1 table id byte come first, so the
    // counts lie at offsets 5 to 20. Setting each to 255 claims 16 * 255 = 4080 codes, the number
    // in the expected message.
    std::fill(table + 5, table + 21, 0xFF);  // the 16 code counts of the segment's first table
    const std::vector<std::pair<Bytes, std::string>> bad = {{Bytes{}, "the data is empty"},
                                                            {ToBytes("not a picture"), "not a PNG or JPEG"},
                                                            {truncated, "damaged"},
                                                            {oversized, "a Huffman table claims 4080 codes"}};
    for (const auto& [bytes, reason] : bad) {
        // A try block takes the place of EXPECT_THROW because the message is checked too.
        // ADD_FAILURE doesn't throw, so the remaining inputs still run.
        try {
            Texture2D::Decode(bytes, "broken");
            ADD_FAILURE() << "decoded bad data: " << reason;
        } catch (const std::runtime_error& e) {
            // rfind with start position 0 can only match at the beginning, so this is a prefix
            // test. The reason may stand anywhere in the text.
            EXPECT_EQ(std::string(e.what()).rfind("Failed to decode texture 'broken': ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
}

TEST(ContentDecodeTest, DecodesOggVorbisAndRefusesBadData) {
    for (int channels : {1, 2}) {
        auto clip = AudioClip::DecodeOgg(SilentOgg::Encode(channels, 22050, 1000), "beep");
        EXPECT_EQ(clip->name(), "beep");
        EXPECT_EQ(clip->channels(), channels);
        EXPECT_EQ(clip->frequency(), 22050);
        EXPECT_EQ(clip->samples(), 1000);
        EXPECT_NEAR(clip->length(), 1000.0f / 22050.0f, 1e-6);
        // samples() counts per channel, so stereo data holds 2000 values for 1000 samples. Index
        // 500 below is in range for both layouts.
        EXPECT_EQ(clip->GetData().size(), 1000u * static_cast<unsigned>(channels));
        EXPECT_EQ(clip->GetData()[500], 0.0f);
    }
    Bytes damaged = SilentOgg::Encode(1, 8000, 10);
    // An Ogg page starts with the bytes "OggS", so changing the first one destroys the capture
    // pattern.
    damaged[0] = 'X';
    // A comment count far beyond the packet once made the decoder crash while cleaning up.
    Bytes hugeComments = SilentOgg::Encode(1, 8000, 10);
    // In a Vorbis comment header the 32-bit comment count follows directly after the vendor
    // string. Finding the string therefore locates the count, and four 0xFF bytes turn it into
    // 4294967295.
    std::string_view vendor = "engine silence";
    auto at = std::search(hugeComments.begin(), hugeComments.end(), vendor.begin(), vendor.end());
    ASSERT_NE(at, hugeComments.end());
    std::fill(at + static_cast<std::ptrdiff_t>(vendor.size()),
              at + static_cast<std::ptrdiff_t>(vendor.size()) + 4, 0xFF);
    for (const Bytes& bad : {Bytes{}, ToBytes("OggS but not really"), damaged, hugeComments}) {
        try {
            AudioClip::DecodeOgg(bad, "noise");
            ADD_FAILURE() << "decoded bad data";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Failed to decode audio clip 'noise': ", 0), 0u)
                << e.what();
        }
    }
}

TEST(ContentDecodeTest, AtlasesMaterialsAndShaders) {
    auto texture = Texture2D::Decode(MakePng(8, 8), "atlas");
    // Knows one name and gives null for others, so the same loader serves both the good atlas and
    // the "gone.png" case.
    auto loader = [&](std::string_view name) { return name == "atlas.png" ? texture : nullptr; };
    auto atlas = SpriteAtlas::Parse(R"({"texture": "atlas.png", "sprites": [
        {"name": "btn", "rect": [0, 0, 4, 4], "border": [1, 1, 1, 1]},
        {"name": "dot", "rect": [4, 4, 2, 2], "pivot": [0, 1]}]})",
                                    "common", loader);
    EXPECT_EQ(atlas->spriteCount(), 2);
    ASSERT_NE(atlas->GetSprite("dot"), nullptr);
    EXPECT_EQ(atlas->GetSprite("dot")->rect(), (Rect{4, 4, 2, 2}));
    EXPECT_EQ(atlas->GetSprite("dot")->pivot(), (Vector2{0, 1}));
    EXPECT_EQ(atlas->GetSprite("btn")->border(), (Vector4{1, 1, 1, 1}));
    EXPECT_EQ(atlas->GetSprite("btn")->texture(), texture);
    EXPECT_EQ(atlas->GetSprite("missing"), nullptr);
    EXPECT_THROW(SpriteAtlas::Parse(R"({"texture": "gone.png"})", "x", loader), std::runtime_error);
    // Here the atlas names no texture and its sprite has no rect, which must throw as well and not
    // yield an empty sprite.
    EXPECT_THROW(SpriteAtlas::Parse(R"({"sprites": [{"name": "a"}]})", "x", loader), std::runtime_error);

    for (const char* name : {"UI/Default", "Custom/UIGray", "Custom/OutlineEx"}) {
        ASSERT_NE(Shader::Find(name), nullptr) << name;
    }
    EXPECT_EQ(Shader::Find("Custom/DualBlur"), nullptr);
    // The lookup just before shows the name was free, so the next match can only come from
    // Register. Unregister must end the lookup even though blur is still in scope, and it keeps
    // the entry from reaching later tests in the process.
    auto blur = Shader::Register("Custom/DualBlur", 2, {"_Blur"});
    EXPECT_EQ(Shader::Find("Custom/DualBlur"), blur);
    Shader::Unregister("Custom/DualBlur");
    EXPECT_EQ(Shader::Find("Custom/DualBlur"), nullptr);
    {
        auto loaded = Shader::Parse(ToBytes(R"({"name": "Custom/Flare", "passes": 1})"), "Flare.shader");
        // Track makes a parsed shader findable without keeping it alive: when loaded goes out of
        // scope with this block, the name must stop resolving.
        Shader::Track(loaded);
        EXPECT_EQ(Shader::Find("Custom/Flare"), loaded);
    }
    EXPECT_EQ(Shader::Find("Custom/Flare"), nullptr) << "a loaded shader is found only while it lives";

    // An unknown shader name doesn't fail the parse. The material keeps the name with a shader
    // that reports itself unsupported, and its colours, vectors and textures are still read.
    auto material = Material::Parse(R"({"shader": "Custom/Missing", "colors": {"_Color": [0.5, 0.5, 0.5, 1]},
                                        "vectors": {"_Clip": [1, 2, 3, 4]}, "textures": {"_MainTex": "atlas.png"}})",
                                    "grey", loader);
    EXPECT_FALSE(material->shader()->isSupported());
    EXPECT_EQ(material->shader()->name(), "Custom/Missing");
    EXPECT_EQ(material->color(), (Color{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(material->GetVector("_Clip"), (Vector4{1, 2, 3, 4}));
    // The clone gets a new shader and a new float. The texture has to survive the shader change,
    // and the original must show neither edit.
    auto copy = material->Clone();
    copy->SetShader(Shader::Find("Custom/OutlineEx"));
    copy->SetFloat("_OutlineWidth", 2);
    EXPECT_EQ(copy->mainTexture(), texture);
    EXPECT_EQ(material->shader()->name(), "Custom/Missing");
    EXPECT_FALSE(material->HasProperty("_OutlineWidth"));
    EXPECT_THROW(Material::Parse("{ nope", "bad", loader), std::runtime_error);
}

}  // namespace
}  // namespace moonport::test
