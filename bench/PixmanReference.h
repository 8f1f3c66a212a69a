// The reference renderer for the rasteriser benchmarks: pixman through its public API, drawing
// into the same RGBA8 bytes (rows from the top) as a render texture. Pixman works on
// premultiplied pixels; `Premultiply` gives it the same texels the rasteriser reads.
#pragma once

#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace bench {

// Straight RGBA8 to premultiplied, each channel rounded to the nearest.
inline std::vector<std::uint32_t> Premultiply(const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint32_t> out(rgba.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t* p = &rgba[i * 4];
        const unsigned a = p[3];
        auto mul = [a](unsigned c) { return (c * a + 127) / 255; };
        out[i] = mul(p[0]) | mul(p[1]) << 8 | mul(p[2]) << 16 | a << 24;
    }
    return out;
}

class PixmanTarget {
  public:
    PixmanTarget(std::uint8_t* pixels, int width, int height)
        : width_(width),
          height_(height),
          image_(pixman_image_create_bits(PIXMAN_a8b8g8r8, width, height,
                                          reinterpret_cast<std::uint32_t*>(pixels), width * 4)) {}
    ~PixmanTarget() { pixman_image_unref(image_); }
    PixmanTarget(const PixmanTarget&) = delete;
    PixmanTarget& operator=(const PixmanTarget&) = delete;

    int height() const { return height_; }
    pixman_image_t* image() const { return image_; }

  private:
    int width_, height_;
    pixman_image_t* image_;
};

// A premultiplied picture to draw from, with its filter and (for scaled draws) the scale from
// target pixels to texels.
class PixmanSource {
  public:
    PixmanSource(std::vector<std::uint32_t> premultiplied, int width, int height)
        : texels_(std::move(premultiplied)),
          width_(width),
          height_(height),
          image_(pixman_image_create_bits(PIXMAN_a8b8g8r8, width, height, texels_.data(), width * 4)) {
        pixman_image_set_repeat(image_, PIXMAN_REPEAT_PAD);
    }
    ~PixmanSource() { pixman_image_unref(image_); }
    PixmanSource(const PixmanSource&) = delete;
    PixmanSource& operator=(const PixmanSource&) = delete;

    // Drawn over `w` x `h` target pixels, bilinear.
    void ScaleTo(int w, int h) {
        pixman_transform_t t;
        // (Rounded to the nearest 1/65536, as the rasteriser rounds its steps.)
        auto fixed = [](double v) { return static_cast<pixman_fixed_t>(std::lround(v * 65536.0)); };
        pixman_transform_init_scale(&t, fixed(static_cast<double>(width_) / w),
                                    fixed(static_cast<double>(height_) / h));
        pixman_image_set_transform(image_, &t);
        pixman_image_set_filter(image_, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    }
    // Drawn texel for pixel.
    void OneToOne() {
        pixman_image_set_transform(image_, nullptr);
        pixman_image_set_filter(image_, PIXMAN_FILTER_NEAREST, nullptr, 0);
    }
    pixman_image_t* image() const { return image_; }

  private:
    std::vector<std::uint32_t> texels_;
    int width_, height_;
    pixman_image_t* image_;
};

// Composites `source` over the rectangle (x, y from the bottom-left, like the rasteriser's
// pixels) of `target`.
inline void PixmanOver(const PixmanTarget& target, pixman_image_t* source, int x, int y, int w, int h) {
    pixman_image_composite32(PIXMAN_OP_OVER, source, nullptr, target.image(), 0, 0, 0, 0, x,
                             target.height() - y - h, w, h);
}

// A solid colour, straight r, g, b, a in 0..1, as pixman's premultiplied fill.
inline pixman_image_t* PixmanSolid(float r, float g, float b, float a) {
    auto channel = [a](float c) { return static_cast<std::uint16_t>(c * a * 65535.0f + 0.5f); };
    const pixman_color_t color{channel(r), channel(g), channel(b),
                               static_cast<std::uint16_t>(a * 65535.0f + 0.5f)};
    return pixman_image_create_solid_fill(&color);
}

}  // namespace bench
