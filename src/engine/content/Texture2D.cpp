/*
 * Turns PNG or JPEG bytes into a texture of RGBA pixels, four bytes each, and hands those out
 * plain or with colour multiplied by alpha. Decoding goes from cheap checks to costly ones:
 * length, Huffman tables, header and size limit, and only then the pixels, which reach the
 * constructor. The multiplied copy is made on first request and kept until the data is freed.
 */
#include <climits>
#include <stdexcept>
#include <string>

#include "engine/content/Asset.h"
#include "engine/content/ContentDefaults.h"
#include "engine/core/BuildSettings.h"

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace engine {
namespace {

// The JPEG decoder takes the code counts of a Huffman table as they come and writes one entry
// per code into tables of 256, so a table that claims more codes writes past them. Walks the
// segments as the decoder does (entropy-coded data is skipped up to the next marker) and says
// which table is too large, or nothing.
std::string OversizedHuffmanTable(ByteView d) {
    if (d.size() < 2 || d[0] != 0xFF || d[1] != 0xD8) {
        return {};  // not a JPEG
    }
    // Thanks to the zeros, a table cut off by the end of the data counts as having no codes there,
    // and the walk still ends.
    auto at = [&d](std::size_t i) -> unsigned { return i < d.size() ? d[i] : 0; };  // zeros past the end
    std::size_t p = 2;
    while (p + 1 < d.size()) {
        const unsigned marker = d[p + 1];
        if (d[p] != 0xFF || marker == 0xFF) {
            ++p;  // entropy-coded bytes, or fill before a marker
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            p += 2;  // a stuffed byte, or a marker without a length
            continue;
        }
        if (marker == 0xD9) {
            break;  // end of the picture
        }
        // Big-endian, and it counts its own two bytes but not the marker, hence the 2 subtracted
        // below and the 2 added when stepping to the next segment. Even a length of 0 moves p
        // forward.
        const std::size_t length = (at(p + 2) << 8) | at(p + 3);
        if (marker == 0xC4) {
            long remaining = static_cast<long>(length) - 2;
            std::size_t q = p + 4;
            while (remaining > 0) {
                unsigned codes = 0;
                for (std::size_t i = 1; i <= 16; ++i) {
                    codes += at(q + i);
                }
                if (codes > 256) {
                    return "a Huffman table claims " + std::to_string(codes) + " codes, more than 256";
                }
                // One segment may hold several tables. Each has one id byte, 16 counts and one
                // byte per code, so a table with 12 codes takes 29 bytes.
                q += 17 + codes;
                remaining -= static_cast<long>(17 + codes);
            }
        }
        p += 2 + length;
    }
    return {};
}

}  // namespace

Texture2D::Texture2D(std::string name, int width, int height, Bytes rgba)
    : Asset(std::move(name)), width_(width), height_(height), pixels_(std::move(rgba)) {
    // The signs are tested before the casts, which would turn a negative side into a huge one. A
    // 2x3 picture needs exactly 24 bytes.
    if (width_ < 0 || height_ < 0 ||
        pixels_.size() != static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4) {
        // The parameter has been moved from and hides the accessor, so the message needs
        // this->name().
        throw std::invalid_argument("Failed to create texture '" + this->name() +
                                    "': the pixel data does not match its size");
    }
}

std::shared_ptr<Texture2D> Texture2D::Decode(ByteView data, std::string name) {
    // Builds the exception without throwing it. It reads name by reference, so name may be moved
    // away only after the last check.
    auto fail = [&name](const std::string& reason) {
        return std::runtime_error("Failed to decode texture '" + name + "': " + reason + ".");
    };
    if (data.empty()) {
        throw fail("the data is empty");
    }
    // The decoder takes the length as an int.
    if (data.size() > static_cast<std::size_t>(INT_MAX)) {
        throw fail("the data is too large");
    }
    int len = static_cast<int>(data.size());
    int w = 0, h = 0, comp = 0;
    // Before the decoder reads any table (its header pass reads them too).
    if (std::string problem = OversizedHuffmanTable(data); !problem.empty()) {
        throw fail("the picture is damaged (" + problem + ")");
    }
    if (stbi_info_from_memory(data.data(), len, &w, &h, &comp) == 0) {
        throw fail(std::string("not a PNG or JPEG picture (") + stbi_failure_reason() + ")");
    }
    // The header alone gives the size, so an oversized picture is refused before memory for its
    // pixels is allocated.
    long long maxSide =
        BuildSettings::GetInt(content_defaults::kMaxTextureSideSetting, content_defaults::kMaxTextureSide);
    if (w <= 0 || h <= 0 || w > maxSide || h > maxSide) {
        throw fail("its size " + std::to_string(w) + "x" + std::to_string(h) + " is outside 1.." +
                   std::to_string(maxSide));
    }
    // The final 4 asks for RGBA whatever the file holds; comp still reports the file's own channel
    // count.
    stbi_uc* pixels = stbi_load_from_memory(data.data(), len, &w, &h, &comp, 4);
    if (pixels == nullptr) {
        throw fail(std::string("the picture is damaged (") + stbi_failure_reason() + ")");
    }
    std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    Bytes rgba(pixels, pixels + size);
    stbi_image_free(pixels);
    return std::make_shared<Texture2D>(std::move(name), w, h, std::move(rgba));
}

Color Texture2D::GetPixel(int x, int y) const {
    // The empty test matters after FreeData, which drops the pixels but leaves width and height as
    // they were.
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || pixels_.empty()) {
        throw std::out_of_range("Failed to read pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                ") of texture '" + name() + "': it is outside the picture");
    }
    // Rows follow each other without padding: in a picture 4 wide, pixel (1, 2) starts at byte (2
    // * 4 + 1) * 4 = 36.
    std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 4;
    return {pixels_[i] / 255.0f, pixels_[i + 1] / 255.0f, pixels_[i + 2] / 255.0f, pixels_[i + 3] / 255.0f};
}

// An opaque picture needs no second copy, so the result is then pixels_ itself. Either way the
// reference is to a member, and FreeData empties what it refers to.
const Bytes& Texture2D::premultipliedPixels() const {
    if (!premultipliedMade_) {
        premultipliedMade_ = true;
        opaque_ = true;
        for (std::size_t i = 3; i < pixels_.size(); i += 4) {
            if (pixels_[i] != 255) {
                opaque_ = false;
                break;
            }
        }
        if (!opaque_) {
            premultiplied_.resize(pixels_.size());
            for (std::size_t i = 0; i < pixels_.size(); i += 4) {
                const unsigned a = pixels_[i + 3];
                for (int k = 0; k < 3; ++k) {
                    // Adding 127 rounds to nearest: 200 at alpha 130 gives 26127 / 255 = 102,
                    // where plain division would give 101.
                    premultiplied_[i + k] = static_cast<std::uint8_t>((pixels_[i + k] * a + 127) / 255);
                }
                premultiplied_[i + 3] = static_cast<std::uint8_t>(a);
            }
        }
    }
    return opaque_ ? pixels_ : premultiplied_;
}

void Texture2D::FreeData() {
    // Swapping with a temporary releases the memory, which clear() need not do. Resetting the flag
    // makes a later premultipliedPixels call scan again and return the empty pixels.
    Bytes().swap(pixels_);
    Bytes().swap(premultiplied_);
    premultipliedMade_ = false;
}

}  // namespace engine
