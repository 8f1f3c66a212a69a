// Render textures (RGBA8 colour, rows from the top, with an optional float depth plane), the
// read-only view that samplers take of any picture, shader property ids, global textures, and
// the temporary-texture pool addressed by property id.
//
// Coordinates: pixel (x, y) counts from the bottom-left corner, y up, like screen points; the
// byte rows are stored from the top (row = height - 1 - y), as PNG files want them. Texture
// coordinates (u, v) run 0..1 from the bottom-left corner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Math.h"

namespace engine {

class Texture2D;

enum class FilterMode { Point, Bilinear };

struct RenderTextureDescriptor {
    int width = 0;
    int height = 0;
    // 0: no depth plane; anything else gives one float per pixel.
    int depthBufferBits = 0;
    FilterMode filterMode = FilterMode::Bilinear;
    bool operator==(const RenderTextureDescriptor&) const = default;
};

// A read-only look at RGBA8 pixels (straight alpha), rows from the top.
struct TextureView {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    FilterMode filter = FilterMode::Bilinear;
    // The same pixels with each colour multiplied by alpha (rounded), when the owner keeps such
    // a copy (textures do; the interface kernel premultiplies other pictures as it reads them).
    const std::uint8_t* premultiplied = nullptr;
    explicit operator bool() const { return pixels != nullptr && width > 0 && height > 0; }
};

TextureView ViewOf(const Texture2D& texture, FilterMode filter = FilterMode::Bilinear);

class RenderTexture {
  public:
    RenderTexture(const RenderTextureDescriptor& descriptor, std::string name = {});

    const std::string& name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    int width() const { return descriptor_.width; }
    int height() const { return descriptor_.height; }
    const RenderTextureDescriptor& descriptor() const { return descriptor_; }
    FilterMode filterMode() const { return descriptor_.filterMode; }
    void SetFilterMode(FilterMode mode) { descriptor_.filterMode = mode; }
    bool hasDepth() const { return !depth_.empty(); }

    // Changes the size (contents are lost) without giving memory back.
    void Resize(int width, int height);

    std::uint8_t* pixels() { return pixels_.data(); }
    const std::uint8_t* pixels() const { return pixels_.data(); }
    std::size_t byteSize() const { return pixels_.size(); }
    // One byte row, counted from the top.
    std::uint8_t* row(int fromTop) {
        return pixels_.data() + static_cast<std::size_t>(fromTop) * width() * 4;
    }
    float* depth() { return depth_.empty() ? nullptr : depth_.data(); }

    TextureView view() const { return {pixels_.data(), width(), height(), descriptor_.filterMode}; }

    void Clear(Color color);
    // Far plane: 1.
    void ClearDepth(float value = 1.0f);
    // The pixel at (x, y) from the bottom-left corner, 0..1 per channel; transparent black outside.
    Color GetPixel(int x, int y) const;
    void SetPixel(int x, int y, Color color);

  private:
    RenderTextureDescriptor descriptor_;
    std::string name_;
    std::vector<std::uint8_t> pixels_;
    std::vector<float> depth_;
};

// Shader property ids: one small integer per name, stable for the process.
class ShaderProperty {
  public:
    static int ToID(std::string_view name);
    // The name of an id, or "" for an id never handed out.
    static const std::string& Name(int id);
};

// Textures that every shader can read by property id. A global holds its texture, so a
// temporary texture released while bound stays intact until the global moves on.
class GlobalTextures {
  public:
    static void Set(int id, std::shared_ptr<RenderTexture> texture);
    static void Set(int id, std::shared_ptr<Texture2D> texture);
    static void Clear(int id);
    // An empty view when nothing is bound.
    static TextureView Get(int id);
    static std::shared_ptr<RenderTexture> GetRenderTexture(int id);
    static void SetFloat(int id, float value);
    static float GetFloat(int id);  // 0 when unset
    static void Reset();
};

// Temporary render textures by property id. Released textures are kept for reuse by a later
// request with the same descriptor once nobody else holds them (a global texture, say).
class TemporaryTextures {
  public:
    struct Stats {
        int active = 0;  // requested and not yet released
        int pooled = 0;  // kept for reuse
        long long created = 0;
        long long reused = 0;
        int peakActive = 0;
    };

    // The texture of `id`, made or reused; asking again for an id still held answers it as it
    // is when the descriptor matches, else replaces it.
    static RenderTexture& Get(int id, const RenderTextureDescriptor& descriptor);
    static RenderTexture* Find(int id);
    static std::shared_ptr<RenderTexture> FindShared(int id);
    // Releasing an id that is not held does nothing.
    static void Release(int id);
    static Stats stats();
    // Called once a frame is done: textures still held are released, with one warning naming
    // them. Returns how many there were.
    static int EndFrame();
    // Drops everything (tests).
    static void Reset();
};

}  // namespace engine
