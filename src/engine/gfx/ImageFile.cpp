/*
 * Saves pixels as PNG files and loads pictures back into render textures. Writing encodes fully in
 * memory, stores the bytes in a temporary file and renames it over the target, so a failed encode
 * or write leaves an earlier picture at that path untouched. Reading decodes through Texture2D and
 * copies the pixels into a new texture of the same size.
 */
#include "engine/gfx/ImageFile.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <stb/stb_image_write.h>

#include "engine/content/Asset.h"

namespace engine::render {
namespace {

// The encoder hands over its output through this callback; appending keeps the result right
// however many pieces arrive.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    auto* p = static_cast<unsigned char*>(data);
    out->insert(out->end(), p, p + size);
}

}  // namespace

// Sets stb's global compression level, which stays in force for later encodes elsewhere in the
// process.
void WritePng(const TextureView& view, const std::filesystem::path& path) {
    auto fail = [&path](const std::string& why) {
        return std::runtime_error("Failed to write picture '" + path.string() + "': " + why + ".");
    };
    if (!view) {
        throw fail("the image is empty");
    }
    // Fast compression: a frame's capture should not stall the frame loop for long.
    stbi_write_png_compression_level = 2;
    std::vector<unsigned char> png;
    // Only a starting capacity, one byte per pixel; the vector grows if the PNG is larger. The
    // cast makes the product size_t, not int.
    png.reserve(static_cast<std::size_t>(view.width) * view.height);
    // Expects four bytes per pixel and rows packed without padding: the stride is width * 4.
    if (stbi_write_png_to_func(AppendBytes, &png, view.width, view.height, 4, view.pixels, view.width * 4) ==
        0) {
        throw fail("the encoder failed");
    }
    std::error_code ec;
    // A bare file name has no parent to create. An error here is not checked, since opening the
    // file below then fails and throws.
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    auto temp = path;
    // Appends to the full name, "a.png" to "a.png.tmp", keeping the file in the target's directory
    // so the rename need not cross file systems. The inner block closes the stream before that
    // rename.
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        if (!out) {
            throw fail("the file could not be written");
        }
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        throw fail(ec.message());
    }
}

void WritePng(const RenderTexture& texture, const std::filesystem::path& path) {
    WritePng(texture.view(), path);
}

std::shared_ptr<RenderTexture> ReadPng(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Failed to read picture '" + path.string() +
                                 "': the file cannot be opened.");
    }
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto picture = Texture2D::Decode(data, path.filename().string());
    auto texture = std::make_shared<RenderTexture>(
        RenderTextureDescriptor{picture->width(), picture->height(), 0, FilterMode::Point}, picture->name());
    // The length comes from the new texture, so the decoded picture must hold at least that many
    // bytes in the same pixel layout.
    std::memcpy(texture->pixels(), picture->pixels().data(), texture->byteSize());
    return texture;
}

}  // namespace engine::render
