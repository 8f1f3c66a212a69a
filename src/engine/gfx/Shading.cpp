/*
 * Keeps one process-wide table from shader name to passes and default render queue, and supplies
 * the kernels of the built-in shaders. Registering fills the table and also registers the engine's
 * shader when that is missing or has fewer passes. The lookups by name make sure the built-ins are
 * in, then read the same table. A pass's prepare step fills the context its fragment kernel reads,
 * so it has to run first.
 */
#include "engine/gfx/Shading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "engine/content/Asset.h"
#include "engine/gfx/PixelMath.h"

namespace engine {
namespace {

struct ShaderInfo {
    // Held by pointer so that a pass keeps its address when the vector grows: a result of Find
    // lasts until the same index is registered again.
    std::vector<std::unique_ptr<ShaderPass>> passes;
    int renderQueue = 2000;
};

std::map<std::string, ShaderInfo, std::less<>>& Registry() {
    static std::map<std::string, ShaderInfo, std::less<>> registry;
    return registry;
}

void EnsureBuiltins() {
    static bool done = false;
    if (!done) {
        // Set before the call, so a lookup made while the built-ins register returns at once
        // instead of recursing.
        done = true;
        ShaderPasses::RegisterBuiltins();
    }
}

}  // namespace

void ShaderPasses::Register(std::string_view shader, int index, ShaderPass pass, int renderQueue,
                            std::vector<std::string> properties) {
    if (index < 0 || index > 63) {
        throw std::invalid_argument("Failed to register pass " + std::to_string(index) + " of shader '" +
                                    std::string(shader) + "': the index is outside 0..63");
    }
    auto& registry = Registry();
    auto it = registry.find(shader);
    if (it == registry.end()) {
        it = registry.emplace(std::string(shader), ShaderInfo{}).first;
    }
    auto& info = it->second;
    // The queue belongs to the whole shader: the last pass registered decides it, even through the
    // default argument.
    info.renderQueue = renderQueue;
    if (static_cast<int>(info.passes.size()) <= index) {
        // Gaps stay null: registering index 2 first gives a pass count of 3, while Find answers
        // null for 0 and 1.
        info.passes.resize(index + 1);
    }
    info.passes[index] = std::make_unique<ShaderPass>(std::move(pass));
    auto existing = Shader::Find(shader);
    int passCount = static_cast<int>(info.passes.size());
    if (!existing || existing->passCount() < passCount) {
        if (existing && properties.empty()) {
            // A further pass given without properties carries the names already known into the new
            // registration.
            properties = existing->properties();
        }
        Shader::Register(std::string(shader), passCount, std::move(properties));
    }
}

const ShaderPass* ShaderPasses::Find(std::string_view shader, int index) {
    EnsureBuiltins();
    auto& registry = Registry();
    auto it = registry.find(shader);
    if (it == registry.end() || index < 0 || index >= static_cast<int>(it->second.passes.size())) {
        return nullptr;
    }
    return it->second.passes[index].get();
}

int ShaderPasses::PassCount(std::string_view shader) {
    EnsureBuiltins();
    auto it = Registry().find(shader);
    return it == Registry().end() ? 0 : static_cast<int>(it->second.passes.size());
}

int ShaderPasses::RenderQueue(std::string_view shader) {
    EnsureBuiltins();
    auto it = Registry().find(shader);
    return it == Registry().end() ? 2000 : it->second.renderQueue;
}

int ShaderPasses::RenderQueueOf(const Material& material) {
    // Zero is a queue of its own; only a negative value falls back to the shader's default.
    if (material.renderQueue() >= 0) {
        return material.renderQueue();
    }
    return material.shader() ? RenderQueue(material.shader()->name()) : 2000;
}

// ---- sampling -----------------------------------------------------------------------------

Float4 SamplePoint(const TextureView& t, float u, float v) {
    return t ? sampling::Point(t, u, v) : Float4{1, 1, 1, 1};
}

Float4 SampleBilinear(const TextureView& t, float u, float v) {
    return t ? sampling::Bilinear(t, u, v) : Float4{1, 1, 1, 1};
}

Float4 Sample(const TextureView& t, float u, float v) {
    return t.filter == FilterMode::Point ? SamplePoint(t, u, v) : SampleBilinear(t, u, v);
}

// ---- built-in shaders ---------------------------------------------------------------------

Float4 TexturedFragment(const FragmentInput& in, const ShaderContext& ctx) {
    // The tint is rounded to bytes before the texel multiplies it; without a texture it is the
    // result.
    pixel::Rgba s = pixel::FromColor(in.color * ctx.color);
    if (ctx.mainTexture) {
        const pixel::Texels texels(ctx.mainTexture);
        const pixel::Rgba texel = ctx.mainTexture.filter == FilterMode::Point
                                      ? pixel::SamplePoint(texels, in.texelX, in.texelY)
                                      : pixel::SampleBilinear(texels, in.texelX, in.texelY);
        s = pixel::Modulate(texel, s);
    }
    return Float4{static_cast<float>(s.c[0]), static_cast<float>(s.c[1]), static_cast<float>(s.c[2]),
                  static_cast<float>(s.c[3])} *
           (1.0f / 255.0f);
}

bool UsesTexturedFragment(const ShaderPass& pass) {
    using Kernel = Float4 (*)(const FragmentInput&, const ShaderContext&);
    // target() answers only for the exact stored type, so a lambda that merely calls
    // TexturedFragment gives null here and does not count as using it.
    const Kernel* k = pass.fragment.target<Kernel>();
    return k != nullptr && *k == &TexturedFragment;
}

void ShaderPasses::RegisterBuiltins() {
    auto prepareColor = [](ShaderContext& ctx) {
        if (ctx.material != nullptr) {
            ctx.color = ToFloat4(ctx.material->color());
        }
    };
    ShaderPass ui;
    ui.prepare = prepareColor;
    ui.fragment = &TexturedFragment;
    Register("UI/Default", 0, ui, 3000);
    Register("Unlit/Transparent", 0, ui, 3000);

    ShaderPass opaque = ui;
    opaque.blend = BlendMode::Opaque;
    opaque.zTest = true;
    opaque.zWrite = true;
    Register("Unlit/Texture", 0, opaque, 2000);

    ShaderPass copy;
    copy.blend = BlendMode::Opaque;
    copy.fragment = [](const FragmentInput& in, const ShaderContext& ctx) {
        return Sample(ctx.mainTexture, in.uv[0].x, in.uv[0].y);
    };
    copy.blit = [](const BlitContext& b) {
        // Equal sizes need no resampling, since each pixel centre falls on a texel centre; the
        // plain copy relies on both images sharing one tightly packed row layout.
        if (b.source.width == b.target->width() && b.source.height == b.target->height()) {
            std::memcpy(b.target->pixels(), b.source.pixels, b.target->byteSize());
            return;
        }
        RenderTexture& t = *b.target;
        for (int row = 0; row < t.height(); ++row) {
            std::uint8_t* out = t.row(row);
            // Rows run from the top but v from the bottom: with height 4, row 0 gives 0.875 and
            // row 3 gives 0.125.
            float v = 1.0f - (row + 0.5f) / t.height();
            for (int x = 0; x < t.width(); ++x) {
                // The added half makes the truncating cast round to nearest; white reaches 255.5,
                // which the clamp brings back to 255.
                Float4 c = Sample(b.source, (x + 0.5f) / t.width(), v) * 255.0f + 0.5f;
                for (int k = 0; k < 4; ++k) {
                    out[x * 4 + k] = static_cast<std::uint8_t>(std::clamp(c[k], 0.0f, 255.0f));
                }
            }
        }
    };
    Register("Hidden/BlitCopy", 0, copy, 2000);
}

}  // namespace engine
