// Engine assets: the objects that bundles hold (texts, pictures, sprites, audio, fonts, materials,
// shaders, object templates and scenes), each named and destroyable, held by std::shared_ptr.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/Bytes.h"
#include "engine/core/Math.h"

namespace engine {

class AssetBundle;
class GameObject;

// The wanted type of a load: an asset's TypeName(), or "" / "Object" for any type.
using AssetTypeName = std::string_view;

class Asset : public std::enable_shared_from_this<Asset> {
  public:
    static constexpr const char* kTypeName = "Object";

    explicit Asset(std::string name);
    Asset(const Asset&) = delete;
    Asset& operator=(const Asset&) = delete;
    virtual ~Asset();

    const std::string& name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    virtual const char* TypeName() const { return kTypeName; }
    // Whether a load that asks for `type` may answer with this asset (its own type or a base).
    virtual bool IsA(AssetTypeName type) const;

    bool destroyed() const { return destroyed_; }
    // Marks the asset destroyed and frees its data; holders see destroyed() and drop it.
    void Destroy();

  protected:
    virtual void FreeData() {}

  private:
    std::string name_;
    bool destroyed_ = false;
};

// True when `wanted` is "" or "Object", or equals `type`.
bool AssetTypeMatches(AssetTypeName wanted, std::string_view type);

class TextAsset : public Asset {
  public:
    static constexpr const char* kTypeName = "TextAsset";
    TextAsset(std::string name, std::string data) : Asset(std::move(name)), data_(std::move(data)) {}
    const char* TypeName() const override { return kTypeName; }

    const std::string& text() const { return data_; }
    ByteView bytes() const { return AsBytes(data_); }

  protected:
    void FreeData() override;

  private:
    std::string data_;
};

// A decoded picture: RGBA8 pixels, rows from the top.
class Texture2D : public Asset {
  public:
    static constexpr const char* kTypeName = "Texture2D";
    Texture2D(std::string name, int width, int height, Bytes rgba);
    const char* TypeName() const override { return kTypeName; }

    // Decodes PNG or JPEG data. Throws std::runtime_error naming `name` on bad data.
    static std::shared_ptr<Texture2D> Decode(ByteView data, std::string name);

    int width() const { return width_; }
    int height() const { return height_; }
    const Bytes& pixels() const { return pixels_; }
    // The pixels with each colour channel multiplied by alpha (rounded to the nearest), made on
    // first use on the thread that draws; the pixels themselves when every one is opaque.
    const Bytes& premultipliedPixels() const;
    // The pixel at (x, y) from the top-left corner; throws std::out_of_range outside the picture.
    Color GetPixel(int x, int y) const;

  protected:
    void FreeData() override;

  private:
    int width_;
    int height_;
    Bytes pixels_;
    mutable Bytes premultiplied_;
    mutable bool premultipliedMade_ = false, opaque_ = false;
};

// A rectangle of a texture (in pixels) with a pivot (0..1 of the rectangle) and a 9-slice border.
class Sprite : public Asset {
  public:
    static constexpr const char* kTypeName = "Sprite";
    Sprite(std::string name, std::shared_ptr<Texture2D> texture, Rect rect, Vector2 pivot = {0.5f, 0.5f},
           Vector4 border = {});
    const char* TypeName() const override { return kTypeName; }

    // A sprite over the whole texture.
    static std::shared_ptr<Sprite> Create(std::shared_ptr<Texture2D> texture, std::string name = {});

    const std::shared_ptr<Texture2D>& texture() const { return texture_; }
    Rect rect() const { return rect_; }
    Vector2 pivot() const { return pivot_; }
    Vector4 border() const { return border_; }
    float pixelsPerUnit() const { return 100.0f; }

  protected:
    void FreeData() override;

  private:
    std::shared_ptr<Texture2D> texture_;
    Rect rect_;
    Vector2 pivot_;
    Vector4 border_;
};

// One texture holding many named sprites.
class SpriteAtlas : public Asset {
  public:
    static constexpr const char* kTypeName = "SpriteAtlas";
    SpriteAtlas(std::string name, std::shared_ptr<Texture2D> texture);
    const char* TypeName() const override { return kTypeName; }

    // Reads the atlas description (JSON):
    //   { "texture": "<texture entry>", "sprites": [ { "name": "icon", "rect": [x, y, w, h],
    //     "pivot": [0.5, 0.5], "border": [l, b, r, t] } ] }
    // `textureLoader` answers the named texture. Throws std::runtime_error on a bad description.
    static std::shared_ptr<SpriteAtlas> Parse(
        std::string_view json, std::string name,
        const std::function<std::shared_ptr<Texture2D>(std::string_view)>& textureLoader);

    const std::shared_ptr<Texture2D>& texture() const { return texture_; }
    void AddSprite(std::string spriteName, Rect rect, Vector2 pivot = {0.5f, 0.5f}, Vector4 border = {});
    // The sprite of that name, or nullptr. The same object is answered every time.
    std::shared_ptr<Sprite> GetSprite(std::string_view spriteName) const;
    int spriteCount() const { return static_cast<int>(sprites_.size()); }
    std::vector<std::string> GetSpriteNames() const;

  protected:
    void FreeData() override;

  private:
    std::shared_ptr<Texture2D> texture_;
    std::map<std::string, std::shared_ptr<Sprite>, std::less<>> sprites_;
};

// Decoded audio: interleaved 16-bit samples in memory, or, for a long clip, the Ogg Vorbis data
// itself, decoded block by block while the clip plays (see AudioClipReader).
class AudioClip : public Asset {
  public:
    static constexpr const char* kTypeName = "AudioClip";
    AudioClip(std::string name, int channels, int frequency, std::vector<std::int16_t> interleaved);
    // A streamed clip of `samples` frames over its Ogg Vorbis data.
    AudioClip(std::string name, int channels, int frequency, int samples, std::shared_ptr<const Bytes> ogg);
    const char* TypeName() const override { return kTypeName; }

    // Decodes Ogg Vorbis data; a clip longer than the "engine.audio.stream_min_seconds" setting
    // keeps the data and streams instead. Throws std::runtime_error naming `name` on bad data.
    static std::shared_ptr<AudioClip> DecodeOgg(ByteView data, std::string name);

    int channels() const { return channels_; }
    int frequency() const { return frequency_; }
    // Sample frames (samples per channel).
    int samples() const { return samples_; }
    float length() const { return frequency_ > 0 ? static_cast<float>(samples_) / frequency_ : 0.0f; }
    bool streamed() const { return ogg_ != nullptr; }
    // Empty for a streamed clip.
    const std::vector<std::int16_t>& pcm16() const { return pcm_; }
    const std::shared_ptr<const Bytes>& oggData() const { return ogg_; }
    // The interleaved samples as floats in [-1, 1] (a streamed clip is decoded for this).
    std::vector<float> GetData() const;

  protected:
    void FreeData() override;

  private:
    int channels_;
    int frequency_;
    int samples_;
    std::vector<std::int16_t> pcm_;
    std::shared_ptr<const Bytes> ogg_;
};

// Reads a clip's frames as interleaved floats from any position: converted from memory, or
// decoded from a streamed clip's data a block at a time. Holds the clip while it lives.
class AudioClipReader {
  public:
    explicit AudioClipReader(std::shared_ptr<const AudioClip> clip);
    ~AudioClipReader();
    AudioClipReader(const AudioClipReader&) = delete;
    AudioClipReader& operator=(const AudioClipReader&) = delete;

    // Reads up to `frames` frames into `out` (frames x channels floats); fewer only at the end.
    int Read(float* out, int frames);
    void Seek(long long frame);
    long long position() const { return position_; }
    const AudioClip& clip() const { return *clip_; }

  private:
    struct Decoder;
    std::shared_ptr<const AudioClip> clip_;
    std::unique_ptr<Decoder> decoder_;
    long long position_ = 0;
};

// A font by name and size. A "Font" entry holds JSON ({"name": "Arial", "size": 24}) or the bytes
// of a font file.
class Font : public Asset {
  public:
    static constexpr const char* kTypeName = "Font";
    Font(std::string name, int size = 14) : Asset(std::move(name)), size_(size) {}
    const char* TypeName() const override { return kTypeName; }

    static std::shared_ptr<Font> Parse(ByteView data, std::string name);

    int fontSize() const { return size_; }
    void SetFontSize(int size) { size_ = size; }
    // The family names the font asks for (the asset name when none is given).
    const std::vector<std::string>& fontNames() const { return fontNames_; }
    void SetFontNames(std::vector<std::string> names) { fontNames_ = std::move(names); }
    int lineHeight() const { return lineHeight_ > 0 ? lineHeight_ : size_; }
    void SetLineHeight(int h) { lineHeight_ = h; }
    const Bytes& data() const { return data_; }
    void SetData(Bytes data) { data_ = std::move(data); }

  protected:
    void FreeData() override;

  private:
    int size_;
    int lineHeight_ = 0;
    std::vector<std::string> fontNames_;
    Bytes data_;
};

// A bitmap font: glyph rectangles on a texture. Serves loads that ask for "Font" too.
//   { "size": 32, "lineHeight": 36, "texture": "<texture entry>",
//     "characters": [ { "char": "A" or "id": 65, "rect": [x, y, w, h], "advance": 20,
//                       "offset": [0, 0] } ] }
class BitmapFontSettings : public Font {
  public:
    static constexpr const char* kTypeName = "BitmapFont";
    struct Glyph {
        std::uint32_t codepoint = 0;
        Rect rect;
        float advance = 0;
        Vector2 offset;
    };
    explicit BitmapFontSettings(std::string name, int size = 14) : Font(std::move(name), size) {}
    const char* TypeName() const override { return kTypeName; }
    bool IsA(AssetTypeName type) const override;

    // `textureLoader` may be empty when the description names no texture.
    static std::shared_ptr<BitmapFontSettings> Parse(
        std::string_view json, std::string name,
        const std::function<std::shared_ptr<Texture2D>(std::string_view)>& textureLoader);

    const std::shared_ptr<Texture2D>& texture() const { return texture_; }
    void SetTexture(std::shared_ptr<Texture2D> texture) { texture_ = std::move(texture); }
    void AddGlyph(Glyph glyph) { glyphs_[glyph.codepoint] = glyph; }
    const Glyph* GetGlyph(std::uint32_t codepoint) const;
    int glyphCount() const { return static_cast<int>(glyphs_.size()); }

  protected:
    void FreeData() override;

  private:
    std::shared_ptr<Texture2D> texture_;
    std::map<std::uint32_t, Glyph> glyphs_;
};

// A shader by name. Built-in shaders are registered by name; shaders loaded from a bundle are
// found by name too while they are alive.
//   Shader entry: the shader name as text, or { "name": "Custom/X", "passes": 2,
//                 "properties": ["_Blur"] }
class Shader : public Asset {
  public:
    static constexpr const char* kTypeName = "Shader";
    explicit Shader(std::string name, int passCount = 1, std::vector<std::string> properties = {});
    const char* TypeName() const override { return kTypeName; }

    // A registered or loaded shader, or nullptr. Built-ins: "UI/Default", "Custom/UIGray",
    // "Custom/OutlineEx".
    static std::shared_ptr<Shader> Find(std::string_view name);
    // Registers (or replaces) a built-in shader and answers it.
    static std::shared_ptr<Shader> Register(std::string name, int passCount = 1,
                                            std::vector<std::string> properties = {});
    static void Unregister(std::string_view name);
    // Makes a loaded shader findable by name for as long as it lives.
    static void Track(const std::shared_ptr<Shader>& shader);

    static std::shared_ptr<Shader> Parse(ByteView data, std::string entryName);

    int passCount() const { return passCount_; }
    const std::vector<std::string>& properties() const { return properties_; }
    bool HasProperty(std::string_view property) const;
    // False for a placeholder made for a material whose shader could not be found.
    bool isSupported() const { return supported_; }
    void SetSupported(bool supported) { supported_ = supported; }

  private:
    int passCount_;
    std::vector<std::string> properties_;
    bool supported_ = true;
};

// A shader with named float, colour, vector and texture properties.
//   Material entry: { "shader": "UI/Default", "floats": { "_Blur": 1.5 },
//                     "colors": { "_Color": [1, 1, 1, 1] }, "vectors": { "_Clip": [0, 0, 1, 1] },
//                     "textures": { "_MainTex": "<texture entry>" }, "renderQueue": 3000 }
class Material : public Asset {
  public:
    static constexpr const char* kTypeName = "Material";
    Material(std::string name, std::shared_ptr<Shader> shader);
    const char* TypeName() const override { return kTypeName; }

    static std::shared_ptr<Material> Create(std::shared_ptr<Shader> shader, std::string name = {});
    // A new material with the same shader and properties (named like this one).
    std::shared_ptr<Material> Clone() const;

    static std::shared_ptr<Material> Parse(
        std::string_view json, std::string name,
        const std::function<std::shared_ptr<Texture2D>(std::string_view)>& textureLoader);

    const std::shared_ptr<Shader>& shader() const { return shader_; }
    void SetShader(std::shared_ptr<Shader> shader) { shader_ = std::move(shader); }
    int renderQueue() const { return renderQueue_; }
    void SetRenderQueue(int queue) { renderQueue_ = queue; }

    bool HasProperty(std::string_view property) const;
    void SetFloat(std::string_view property, float value);
    float GetFloat(std::string_view property) const;  // 0 when unset
    void SetInt(std::string_view property, int value) { SetFloat(property, static_cast<float>(value)); }
    int GetInt(std::string_view property) const { return static_cast<int>(GetFloat(property)); }
    void SetColor(std::string_view property, Color value);
    Color GetColor(std::string_view property) const;  // white when unset
    void SetVector(std::string_view property, Vector4 value);
    Vector4 GetVector(std::string_view property) const;  // zero when unset
    void SetTexture(std::string_view property, std::shared_ptr<Texture2D> texture);
    std::shared_ptr<Texture2D> GetTexture(std::string_view property) const;
    // "_Color" and "_MainTex".
    Color color() const { return GetColor("_Color"); }
    void SetColor(Color value) { SetColor("_Color", value); }
    std::shared_ptr<Texture2D> mainTexture() const { return GetTexture("_MainTex"); }
    void SetMainTexture(std::shared_ptr<Texture2D> texture) { SetTexture("_MainTex", std::move(texture)); }

  protected:
    void FreeData() override;

  private:
    std::shared_ptr<Shader> shader_;
    int renderQueue_ = -1;
    std::map<std::string, float, std::less<>> floats_;
    std::map<std::string, Color, std::less<>> colors_;
    std::map<std::string, Vector4, std::less<>> vectors_;
    std::map<std::string, std::shared_ptr<Texture2D>, std::less<>> textures_;
};

// A hierarchy of scene objects in the JSON object format of SceneFile, built on demand.
class GameObjectTemplate : public Asset {
  public:
    static constexpr const char* kTypeName = "GameObject";
    GameObjectTemplate(std::string name, nlohmann::json layout);
    const char* TypeName() const override { return kTypeName; }

    // Reads one object, an array of objects, or a document with an "objects" array.
    // Throws std::runtime_error naming `name` for text that is not such JSON.
    static std::shared_ptr<GameObjectTemplate> Parse(std::string_view json, std::string name);

    const nlohmann::json& layout() const { return layout_; }
    // Builds a copy under `parent` (null: the root of the active scene) and answers its root.
    // Throws std::runtime_error when the template is destroyed or names unknown components.
    GameObject* Instantiate(GameObject* parent = nullptr) const;

  protected:
    void FreeData() override;

  private:
    nlohmann::json layout_;
};

// A scene file's JSON; loaded through SceneLoader.
class SceneAsset : public Asset {
  public:
    static constexpr const char* kTypeName = "Scene";
    SceneAsset(std::string name, std::string text) : Asset(std::move(name)), text_(std::move(text)) {}
    const char* TypeName() const override { return kTypeName; }
    const std::string& text() const { return text_; }

  protected:
    void FreeData() override;

  private:
    std::string text_;
};

// How bundle entries become assets: one decoder per entry type. The built-in types are
// registered on first use; games may add their own.
class AssetTypes {
  public:
    // What a decoder gets: the entry's name and bytes, and a way to load other entries of the
    // same bundle (textures that atlases, materials and fonts refer to).
    struct Source {
        std::string_view name;
        ByteView data;
        std::function<std::shared_ptr<Asset>(std::string_view name, AssetTypeName type)> loadSibling;
    };
    using Decoder = std::function<std::shared_ptr<Asset>(const Source& source)>;

    // `serves` names further wanted types that entries of this type answer (a base type).
    static void Register(std::string entryType, Decoder decoder, std::vector<std::string> serves = {});
    static bool Has(std::string_view entryType);
    // Whether an entry of `entryType` answers a load that asks for `wanted`.
    static bool Serves(std::string_view entryType, AssetTypeName wanted);
    // Throws std::runtime_error for an unknown type or bad data.
    static std::shared_ptr<Asset> Decode(std::string_view entryType, const Source& source);
};

// The shared pointer cast with a check: nullptr when `asset` is not a T.
template <class T>
std::shared_ptr<T> AssetCast(const std::shared_ptr<Asset>& asset) {
    return std::dynamic_pointer_cast<T>(asset);
}

}  // namespace engine
