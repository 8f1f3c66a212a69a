// The integer pixel arithmetic of the interface kernel, one pixel at a time: 8-bit channels,
// premultiplied colour, products rounded to the nearest level, bilinear weights of 1/128 texel.
// The rasteriser's fast paths compute the same numbers four pixels at a time; these are the
// definitions (and the paths without SIMD).
//
// Sample positions are 16.16 fixed point in texels, x from the left and y from the top row,
// texel centres at i + 0.5.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/gfx/RenderTexture.h"
#include "engine/gfx/Shading.h"

namespace engine::pixel {

// a * b / 255 rounded to the nearest, for a and b in 0..255.
constexpr unsigned Mul(unsigned a, unsigned b) {
    const unsigned t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

struct Rgba {
    std::uint8_t c[4];
};

inline Rgba Load(const std::uint8_t* p) {
    Rgba v;
    std::memcpy(v.c, p, 4);
    return v;
}

inline Rgba Premultiply(Rgba v) {
    const unsigned a = v.c[3];
    return {{static_cast<std::uint8_t>(Mul(v.c[0], a)), static_cast<std::uint8_t>(Mul(v.c[1], a)),
             static_cast<std::uint8_t>(Mul(v.c[2], a)), v.c[3]}};
}

// Channel by channel product (a colour applied to a texel, both premultiplied).
inline Rgba Modulate(Rgba t, Rgba m) {
    Rgba out;
    for (int k = 0; k < 4; ++k) {
        out.c[k] = static_cast<std::uint8_t>(Mul(t.c[k], m.c[k]));
    }
    return out;
}

// A float channel as the rasteriser stores it: clamp(v * 255 + 0.5, 0, 255) truncated (NaN: 0).
inline std::uint8_t ToByte(float v) {
    float x = v * 255.0f + 0.5f;
    x = x > 0.0f ? x : 0.0f;
    x = x < 255.0f ? x : 255.0f;
    return static_cast<std::uint8_t>(static_cast<int>(x));
}

// A straight colour (0..1 per channel) as premultiplied bytes.
inline Rgba FromColor(Float4 c) {
    return Premultiply({{ToByte(c[0]), ToByte(c[1]), ToByte(c[2]), ToByte(c[3])}});
}

// The texels the interface kernel reads: premultiplied, from the view's premultiplied copy or
// premultiplied as they are read.
struct Texels {
    const std::uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    bool premultiplied = false;

    explicit Texels(const TextureView& v)
        : pixels(v.premultiplied != nullptr ? v.premultiplied : v.pixels),
          width(v.width),
          height(v.height),
          premultiplied(v.premultiplied != nullptr) {}

    const std::uint8_t* At(int x, int y) const {
        return pixels + (static_cast<std::size_t>(y) * width + x) * 4;
    }
    Rgba Read(int x, int y) const {
        const Rgba t = Load(At(x, y));
        return premultiplied ? t : Premultiply(t);
    }
};

constexpr int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : (hi < v ? hi : v);
}

inline Rgba SamplePoint(const Texels& t, std::int32_t x, std::int32_t y) {
    return t.Read(Clamp(x >> 16, 0, t.width - 1), Clamp(y >> 16, 0, t.height - 1));
}

// Bilinear between the four texel centres around the position, weights in 1/128 texel, the
// weighted sum truncated (like pixman's, so a flat area stays exactly flat), edges clamped.
inline Rgba SampleBilinear(const Texels& t, std::int32_t x, std::int32_t y) {
    x -= 0x8000;
    y -= 0x8000;
    const int ix = x >> 16, iy = y >> 16;
    const unsigned wx = (static_cast<unsigned>(x) >> 9) & 127, wy = (static_cast<unsigned>(y) >> 9) & 127;
    const int x0 = Clamp(ix, 0, t.width - 1), x1 = Clamp(ix + 1, 0, t.width - 1);
    const int y0 = Clamp(iy, 0, t.height - 1), y1 = Clamp(iy + 1, 0, t.height - 1);
    const Rgba a = t.Read(x0, y0), b = t.Read(x1, y0), c = t.Read(x0, y1), d = t.Read(x1, y1);
    Rgba out;
    for (int k = 0; k < 4; ++k) {
        const unsigned top = a.c[k] * (128 - wx) + b.c[k] * wx;
        const unsigned bottom = c.c[k] * (128 - wx) + d.c[k] * wx;
        out.c[k] = static_cast<std::uint8_t>((top * (128 - wy) + bottom * wy) >> 14);
    }
    return out;
}

// A premultiplied fragment onto the pixel: over it (alpha), in its place (opaque) or added to it.
inline void Blend(std::uint8_t* dst, Rgba s, BlendMode mode) {
    const Rgba d = Load(dst);
    Rgba out = s;
    if (mode == BlendMode::Alpha) {
        const unsigned keep = 255 - s.c[3];
        for (int k = 0; k < 4; ++k) {
            const unsigned v = s.c[k] + Mul(d.c[k], keep);
            out.c[k] = static_cast<std::uint8_t>(v < 255 ? v : 255);
        }
    } else if (mode == BlendMode::Additive) {
        for (int k = 0; k < 3; ++k) {
            const unsigned v = d.c[k] + s.c[k];
            out.c[k] = static_cast<std::uint8_t>(v < 255 ? v : 255);
        }
        out.c[3] = static_cast<std::uint8_t>(d.c[3] + Mul(s.c[3], 255 - d.c[3]));
    }
    std::memcpy(dst, out.c, 4);
}

}  // namespace engine::pixel
