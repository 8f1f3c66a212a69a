// PNG output of render textures and pictures (stb_image_write), and reading one back.
#pragma once

#include <filesystem>

#include "engine/gfx/RenderTexture.h"

namespace engine::render {

// Writes the texture as an RGBA PNG. Throws std::runtime_error naming the path on failure.
void WritePng(const RenderTexture& texture, const std::filesystem::path& path);
void WritePng(const TextureView& view, const std::filesystem::path& path);
// Reads a PNG into a new render texture (point filtering). Throws std::runtime_error.
std::shared_ptr<RenderTexture> ReadPng(const std::filesystem::path& path);

}  // namespace engine::render
