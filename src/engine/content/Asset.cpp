#include "engine/content/Asset.h"

#include <algorithm>
#include <stdexcept>

#include "engine/content/Resources.h"
#include "engine/content/SceneFile.h"

namespace engine {
namespace {

// Strict where the vector readers fall back: a missing rect arrives from the callers as JSON null
// and is refused here. Four elements that are not numbers raise a JSON error instead, which
// Describing() rewords.
Rect ReadRect(const nlohmann::json& v, std::string_view what) {
    if (!v.is_array() || v.size() != 4) {
        throw std::runtime_error(std::string(what) + " needs \"rect\": [x, y, width, height]");
    }
    return {v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v[3].get<float>()};
}

Vector2 ReadVector2(const nlohmann::json& node, const char* key, Vector2 fallback) {
    auto it = node.find(key);
    // Only the shape is forgiven. A missing key or a wrong length gives the fallback, but a
    // two-element array holding text still throws from get().
    if (it == node.end() || !it->is_array() || it->size() != 2) {
        return fallback;
    }
    return {(*it)[0].get<float>(), (*it)[1].get<float>()};
}

Vector4 ReadVector4(const nlohmann::json& v, Vector4 fallback) {
    if (!v.is_array() || v.size() != 4) {
        return fallback;
    }
    return {v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v[3].get<float>()};
}

nlohmann::json ParseJson(std::string_view text, std::string_view what, std::string_view name) {
    try {
        return nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        throw std::runtime_error("Failed to read " + std::string(what) + " '" + std::string(name) +
                                 "': " + e.what());
    }
}

// Runs `fn` and turns a JSON type or range error into a message naming the asset.
template <class Fn>
auto Describing(std::string_view what, std::string_view name, Fn&& fn) {
    // Catches JSON exceptions only; a std::runtime_error thrown inside fn, such as the one for a
    // missing texture, already has its message and passes unchanged.
    try {
        return fn();
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error("Failed to read " + std::string(what) + " '" + std::string(name) +
                                 "': " + e.what());
    }
}

// No "texture" string gives null and leaves the decision to the caller: atlases and bitmap fonts
// go on without one, DecodeSprite() refuses. A texture that is named but cannot be loaded throws,
// also when there is no loader.
std::shared_ptr<Texture2D> NamedTexture(
    const nlohmann::json& doc, std::string_view what, std::string_view name,
    const std::function<std::shared_ptr<Texture2D>(std::string_view)>& textureLoader) {
    auto it = doc.find("texture");
    if (it == doc.end() || !it->is_string()) {
        return nullptr;
    }
    std::string textureName = it->get<std::string>();
    std::shared_ptr<Texture2D> texture = textureLoader ? textureLoader(textureName) : nullptr;
    if (!texture) {
        throw std::runtime_error("Failed to read " + std::string(what) + " '" + std::string(name) +
                                 "': its texture '" + textureName + "' is missing");
    }
    return texture;
}

// Decodes one UTF-8 code point at the start of `text` (0 when empty or malformed).
std::uint32_t FirstCodepoint(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    auto b = static_cast<unsigned char>(text[0]);
    // The lead byte gives the number of bytes to follow: 0x41 needs 0, 0xC3 needs 1, 0xE2 needs 2,
    // 0xF0 needs 3. A stray continuation byte such as 0x80 matches no pattern and gives -1.
    int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    // Checked before the loop, so a text cut off inside a character is never read past its end.
    if (extra < 0 || text.size() < static_cast<std::size_t>(extra) + 1) {
        return 0;
    }
    // The mask drops the length bits of the lead byte. For C3 A9, 0xC3 & 0x1F is 3, and 3 << 6
    // joined with 0x29 gives 0xE9.
    std::uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[static_cast<std::size_t>(i)]) & 0x3F);
    }
    return cp;
}

// The folder goes first, so a dot in a folder name is not taken for an extension.
// "ui/star.big.png" gives "star.big", and ".cfg" stays whole because a dot at position 0 does not
// count.
std::string Stem(std::string_view name) {
    auto slash = name.find_last_of('/');
    if (slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    auto dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    return std::string(name);
}

}  // namespace

// --- Asset ---------------------------------------------------------------------------------------

Asset::Asset(std::string name) : name_(std::move(name)) {}

Asset::~Asset() = default;

bool Asset::IsA(AssetTypeName type) const {
    return AssetTypeMatches(type, TypeName());
}

void Asset::Destroy() {
    if (destroyed_) {
        return;
    }
    // Set before the data goes, so a second call, even one made while FreeData() runs, returns at
    // once.
    destroyed_ = true;
    FreeData();
    Resources::Forget(this);
}

bool AssetTypeMatches(AssetTypeName wanted, std::string_view type) {
    // An empty name or the base type's name accepts every type; anything else must match exactly.
    // Subtypes are not known here, so BitmapFontSettings::IsA() adds its own case for Font.
    return wanted.empty() || wanted == Asset::kTypeName || wanted == type;
}

void TextAsset::FreeData() {
    // Swapping with an empty string hands the memory back now; clear() may keep the capacity.
    std::string().swap(data_);
}

// --- Sprite and atlas ----------------------------------------------------------------------------

Sprite::Sprite(std::string name, std::shared_ptr<Texture2D> texture, Rect rect, Vector2 pivot, Vector4 border)
    : Asset(std::move(name)), texture_(std::move(texture)), rect_(rect), pivot_(pivot), border_(border) {}

std::shared_ptr<Sprite> Sprite::Create(std::shared_ptr<Texture2D> texture, std::string name) {
    if (!texture) {
        throw std::invalid_argument("Failed to create sprite '" + name + "': it has no texture");
    }
    if (name.empty()) {
        // The name and the full-size rect are both read from the texture before it is moved into
        // the sprite below.
        name = texture->name();
    }
    Rect whole{0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height())};
    return std::make_shared<Sprite>(std::move(name), std::move(texture), whole);
}

void Sprite::FreeData() {
    // Drops this sprite's share only; an atlas or other sprite on the same texture keeps it
    // loaded.
    texture_.reset();
}

SpriteAtlas::SpriteAtlas(std::string name, std::shared_ptr<Texture2D> texture)
    : Asset(std::move(name)), texture_(std::move(texture)) {}

std::shared_ptr<SpriteAtlas> SpriteAtlas::Parse(
    std::string_view json, std::string name,
    const std::function<std::shared_ptr<Texture2D>(std::string_view)>& textureLoader) {
    nlohmann::json doc = ParseJson(json, "sprite atlas", name);
    return Describing("sprite atlas", name, [&] {
        if (!doc.is_object()) {
            throw std::runtime_error("Failed to read sprite atlas '" + name + "': it is not a JSON object");
        }
        auto atlas =
            std::make_shared<SpriteAtlas>(name, NamedTexture(doc, "sprite atlas", name, textureLoader));
        // An atlas without "sprites" is valid and empty. Each listed sprite needs a name and a
        // rect; the pivot falls back to the middle and the border to an empty Vector4. One bad
        // sprite fails the whole atlas.
        if (auto it = doc.find("sprites"); it != doc.end()) {
            for (auto& s : *it) {
                std::string spriteName = s.at("name").get<std::string>();
                Vector4 border = s.contains("border") ? ReadVector4(s["border"], {}) : Vector4{};
                atlas->AddSprite(spriteName,
                                 ReadRect(s.value("rect", nlohmann::json()), "sprite '" + spriteName + "'"),
                                 ReadVector2(s, "pivot", {0.5f, 0.5f}), border);
            }
        }
        return atlas;
    });
}

void SpriteAtlas::AddSprite(std::string spriteName, Rect rect, Vector2 pivot, Vector4 border) {
    // The sprite takes a copy of the name before the name is moved into the key. A repeated name
    // replaces the earlier sprite in the atlas, while code already holding that one keeps it.
    auto sprite = std::make_shared<Sprite>(spriteName, texture_, rect, pivot, border);
    sprites_[std::move(spriteName)] = std::move(sprite);
}

std::shared_ptr<Sprite> SpriteAtlas::GetSprite(std::string_view spriteName) const {
    auto it = sprites_.find(spriteName);
    return it == sprites_.end() ? nullptr : it->second;
}

std::vector<std::string> SpriteAtlas::GetSpriteNames() const {
    std::vector<std::string> names;
    names.reserve(sprites_.size());
    for (auto& [n, s] : sprites_) {
        names.push_back(n);
    }
    return names;
}

void SpriteAtlas::FreeData() {
    for (auto& [n, s] : sprites_) {
        // Each sprite is destroyed, not just released, so one still held elsewhere reports
        // destroyed and lets go of the texture.
        s->Destroy();
    }
    sprites_.clear();
    texture_.reset();
}

// --- Fonts ---------------------------------------------------------------------------------------

std::shared_ptr<Font> Font::Parse(ByteView data, std::string name) {
    auto font = std::make_shared<Font>(name);
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    auto first = text.find_first_not_of(" \t\r\n");
    // The first character that is not blank decides: '{' means a JSON description, and anything
    // else, empty data included, is kept as raw font bytes with the asset name as its only font
    // name.
    if (first == std::string_view::npos || text[first] != '{') {
        font->SetData(Bytes(data.begin(), data.end()));
        font->SetFontNames({name});
        return font;
    }
    nlohmann::json doc = ParseJson(text, "font", name);
    Describing("font", name, [&] {
        font->SetFontSize(doc.value("size", font->fontSize()));
        font->SetLineHeight(doc.value("lineHeight", 0));
        // A "names" list wins; only without it does "name", or else the asset name, become the
        // single font name.
        if (auto it = doc.find("names"); it != doc.end()) {
            font->SetFontNames(it->get<std::vector<std::string>>());
        } else {
            font->SetFontNames({doc.value("name", name)});
        }
        return 0;
    });
    return font;
}

void Font::FreeData() {
    Bytes().swap(data_);
}

bool BitmapFontSettings::IsA(AssetTypeName type) const {
    // A bitmap font also answers to Font, so a check for the base type accepts it.
    return AssetTypeMatches(type, kTypeName) || type == Font::kTypeName;
}

std::shared_ptr<BitmapFontSettings> BitmapFontSettings::Parse(
    std::string_view json, std::string name,
    const std::function<std::shared_ptr<Texture2D>(std::string_view)>& textureLoader) {
    nlohmann::json doc = ParseJson(json, "bitmap font", name);
    return Describing("bitmap font", name, [&] {
        if (!doc.is_object()) {
            throw std::runtime_error("Failed to read bitmap font '" + name + "': it is not a JSON object");
        }
        auto font = std::make_shared<BitmapFontSettings>(name, doc.value("size", 14));
        font->SetLineHeight(doc.value("lineHeight", 0));
        font->SetFontNames({doc.value("name", name)});
        font->SetTexture(NamedTexture(doc, "bitmap font", name, textureLoader));
        if (auto it = doc.find("characters"); it != doc.end()) {
            for (auto& c : *it) {
                Glyph g;
                // "id" wins over "char". With "char" only the first character counts, so "AB" maps
                // to 65, and a character with neither key throws.
                if (c.contains("id")) {
                    g.codepoint = c["id"].get<std::uint32_t>();
                } else {
                    g.codepoint = FirstCodepoint(c.at("char").get<std::string>());
                }
                g.rect = ReadRect(c.value("rect", nlohmann::json()), "a character");
                // With no advance the pen moves by the glyph's own width: a 12-wide rect gives 12.
                g.advance = c.value("advance", g.rect.width);
                g.offset = ReadVector2(c, "offset", {});
                font->AddGlyph(g);
            }
        }
        return font;
    });
}

const BitmapFontSettings::Glyph* BitmapFontSettings::GetGlyph(std::uint32_t codepoint) const {
    auto it = glyphs_.find(codepoint);
    // Points into the glyph table, so the pointer must not be kept past FreeData() or the font
    // itself.
    return it == glyphs_.end() ? nullptr : &it->second;
}

void BitmapFontSettings::FreeData() {
    Font::FreeData();
    glyphs_.clear();
    texture_.reset();
}

// --- Shaders -------------------------------------------------------------------------------------

namespace {

// builtIn owns its shaders, while loaded only watches, so a loaded shader lives as long as
// something else holds it.
struct ShaderRegistry {
    std::map<std::string, std::shared_ptr<Shader>, std::less<>> builtIn;
    std::vector<std::weak_ptr<Shader>> loaded;
};

ShaderRegistry& Shaders() {
    static ShaderRegistry registry = [] {
        ShaderRegistry r;
        auto add = [&r](std::string name, int passes, std::vector<std::string> props) {
            auto shader = std::make_shared<Shader>(name, passes, std::move(props));
            r.builtIn[std::move(name)] = std::move(shader);
        };
        add("UI/Default", 1, {"_MainTex", "_Color", "_ClipRect"});
        add("Custom/UIGray", 1, {"_MainTex", "_Color", "_ClipRect"});
        add("Custom/OutlineEx", 1, {"_MainTex", "_Color", "_OutlineColor", "_OutlineWidth"});
        // Drawn by the render core's built-in kernels (engine/gfx/Shading.h).
        add("Unlit/Texture", 1, {"_MainTex", "_Color"});
        add("Unlit/Transparent", 1, {"_MainTex", "_Color"});
        add("Hidden/BlitCopy", 1, {"_MainTex"});
        return r;
    }();
    return registry;
}

}  // namespace

Shader::Shader(std::string name, int passCount, std::vector<std::string> properties)
    : Asset(std::move(name)), passCount_(passCount), properties_(std::move(properties)) {}

std::shared_ptr<Shader> Shader::Find(std::string_view name) {
    auto& reg = Shaders();
    // Built-in shaders come first, so a loaded shader with the same name is not reached.
    if (auto it = reg.builtIn.find(name); it != reg.builtIn.end()) {
        return it->second;
    }
    std::erase_if(reg.loaded, [](auto& w) {
        auto s = w.lock();
        return !s || s->destroyed();
    });
    // Newest first: after two loads of the same name the later one is returned, and the earlier
    // one again once the later is gone.
    for (auto it = reg.loaded.rbegin(); it != reg.loaded.rend(); ++it) {
        if (auto s = it->lock(); s && s->name() == name) {
            return s;
        }
    }
    return nullptr;
}

std::shared_ptr<Shader> Shader::Register(std::string name, int passCount,
                                         std::vector<std::string> properties) {
    auto shader = std::make_shared<Shader>(name, passCount, std::move(properties));
    Shaders().builtIn[std::move(name)] = shader;
    return shader;
}

// Touches registered names only; a loaded shader with the same name can then become the one Find()
// returns.
void Shader::Unregister(std::string_view name) {
    auto& builtIn = Shaders().builtIn;
    if (auto it = builtIn.find(name); it != builtIn.end()) {
        builtIn.erase(it);
    }
}

void Shader::Track(const std::shared_ptr<Shader>& shader) {
    if (shader) {
        // Stored weakly, so the caller must keep the shader for Find() to see it.
        Shaders().loaded.push_back(shader);
    }
}

std::shared_ptr<Shader> Shader::Parse(ByteView data, std::string entryName) {
    std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    auto first = text.find_first_not_of(" \t\r\n");
    // Three forms are accepted: blank data names the shader after its file, plain text is the name
    // itself with blanks trimmed, and JSON gives name, passes and properties.
    if (first == std::string_view::npos) {
        return std::make_shared<Shader>(Stem(entryName));
    }
    if (text[first] != '{') {
        auto last = text.find_last_not_of(" \t\r\n");
        return std::make_shared<Shader>(std::string(text.substr(first, last - first + 1)));
    }
    nlohmann::json doc = ParseJson(text, "shader", entryName);
    return Describing("shader", entryName, [&] {
        // Missing keys fall back to the file's stem, one pass and no properties; a key of the
        // wrong type throws and is reported with the entry name.
        return std::make_shared<Shader>(doc.value("name", Stem(entryName)), doc.value("passes", 1),
                                        doc.value("properties", std::vector<std::string>{}));
    });
}

bool Shader::HasProperty(std::string_view property) const {
    return std::find(properties_.begin(), properties_.end(), property) != properties_.end();
}

// --- Materials -----------------------------------------------------------------------------------

Material::Material(std::string name, std::shared_ptr<Shader> shader)
    : Asset(std::move(name)), shader_(std::move(shader)) {}

std::shared_ptr<Material> Material::Create(std::shared_ptr<Shader> shader, std::string name) {
    return std::make_shared<Material>(std::move(name), std::move(shader));
}

std::shared_ptr<Material> Material::Clone() const {
    // The property tables are copied, so edits to the copy do not reach this material. The shader
    // and textures are shared, not duplicated.
    auto copy = std::make_shared<Material>(name(), shader_);
    copy->renderQueue_ = renderQueue_;
    copy->floats_ = floats_;
    copy->colors_ = colors_;
    copy->vectors_ = vectors_;
    copy->textures_ = textures_;
    return copy;
}

std::shared_ptr<Material> Material::Parse(
    std::string_view json, std::string name,
    const std::function<std::shared_ptr<Texture2D>(std::string_view)>& textureLoader) {
    nlohmann::json doc = ParseJson(json, "material", name);
    return Describing("material", name, [&] {
        if (!doc.is_object()) {
            throw std::runtime_error("Failed to read material '" + name + "': it is not a JSON object");
        }
        std::string shaderName = doc.value("shader", std::string("UI/Default"));
        std::shared_ptr<Shader> shader = Shader::Find(shaderName);
        if (!shader) {
            // An unknown shader does not fail the material. It gets a new shader of that name
            // marked unsupported, which is not tracked, so Find() will not return it, and the
            // material keeps it even if the real one is loaded later.
            shader = std::make_shared<Shader>(shaderName);
            shader->SetSupported(false);
        }
        auto material = std::make_shared<Material>(doc.value("name", name), std::move(shader));
        material->SetRenderQueue(doc.value("renderQueue", -1));
        if (auto it = doc.find("floats"); it != doc.end()) {
            for (auto& [k, v] : it->items()) {
                material->SetFloat(k, v.get<float>());
            }
        }
        if (auto it = doc.find("colors"); it != doc.end()) {
            for (auto& [k, v] : it->items()) {
                // A color of the wrong shape becomes four ones, while a vector falls back to an
                // empty Vector4.
                Vector4 c = ReadVector4(v, {1, 1, 1, 1});
                material->SetColor(k, Color{c.x, c.y, c.z, c.w});
            }
        }
        if (auto it = doc.find("vectors"); it != doc.end()) {
            for (auto& [k, v] : it->items()) {
                material->SetVector(k, ReadVector4(v, {}));
            }
        }
        if (auto it = doc.find("textures"); it != doc.end()) {
            for (auto& [k, v] : it->items()) {
                std::string textureName = v.get<std::string>();
                auto texture = textureLoader ? textureLoader(textureName) : nullptr;
                if (!texture) {
                    throw std::runtime_error("Failed to read material '" + name + "': its texture '" +
                                             textureName + "' is missing");
                }
                material->SetTexture(k, std::move(texture));
            }
        }
        return material;
    });
}

bool Material::HasProperty(std::string_view property) const {
    // True for a value set here and for a property the shader merely declares, so a getter may
    // still return its default after this says yes.
    return floats_.contains(property) || colors_.contains(property) || vectors_.contains(property) ||
           textures_.contains(property) || (shader_ && shader_->HasProperty(property));
}

void Material::SetFloat(std::string_view property, float value) {
    // Each kind has its own table: setting a float leaves a color of the same name in place, and
    // setting the same property twice keeps the last value.
    floats_.insert_or_assign(std::string(property), value);
}

float Material::GetFloat(std::string_view property) const {
    auto it = floats_.find(property);
    return it == floats_.end() ? 0.0f : it->second;
}

void Material::SetColor(std::string_view property, Color value) {
    colors_.insert_or_assign(std::string(property), value);
}

Color Material::GetColor(std::string_view property) const {
    auto it = colors_.find(property);
    return it == colors_.end() ? Color{} : it->second;
}

void Material::SetVector(std::string_view property, Vector4 value) {
    vectors_.insert_or_assign(std::string(property), value);
}

Vector4 Material::GetVector(std::string_view property) const {
    auto it = vectors_.find(property);
    return it == vectors_.end() ? Vector4{} : it->second;
}

void Material::SetTexture(std::string_view property, std::shared_ptr<Texture2D> texture) {
    // A null texture is stored too, so HasProperty() then finds the name while GetTexture()
    // returns null.
    textures_.insert_or_assign(std::string(property), std::move(texture));
}

std::shared_ptr<Texture2D> Material::GetTexture(std::string_view property) const {
    auto it = textures_.find(property);
    return it == textures_.end() ? nullptr : it->second;
}

void Material::FreeData() {
    floats_.clear();
    colors_.clear();
    vectors_.clear();
    textures_.clear();
}

// --- Templates and scenes ------------------------------------------------------------------------

GameObjectTemplate::GameObjectTemplate(std::string name, nlohmann::json layout)
    : Asset(std::move(name)), layout_(std::move(layout)) {}

std::shared_ptr<GameObjectTemplate> GameObjectTemplate::Parse(std::string_view json, std::string name) {
    nlohmann::json doc = ParseJson(json, "object template", name);
    if (doc.is_object() && doc.contains("objects")) {
        // Unwraps {"objects": ...}. The copy is finished before doc, which owns the source, is
        // overwritten.
        doc = nlohmann::json(doc["objects"]);
    }
    // The empty check is needed because all_of is true for an empty range: [] would pass without
    // it. [{}] is accepted and [{}, 3] is not.
    bool ok = doc.is_object() || (doc.is_array() && !doc.empty() &&
                                  std::all_of(doc.begin(), doc.end(), [](auto& o) { return o.is_object(); }));
    if (!ok) {
        throw std::runtime_error("Failed to read object template '" + name +
                                 "': it is neither an object nor an array of objects");
    }
    return std::make_shared<GameObjectTemplate>(std::move(name), std::move(doc));
}

GameObject* GameObjectTemplate::Instantiate(GameObject* parent) const {
    // FreeData() leaves a null layout, so a destroyed template is refused here before the scene
    // code sees it.
    if (destroyed()) {
        throw std::runtime_error("Failed to instantiate '" + name() + "': the template has been destroyed.");
    }
    return SceneFile::Instantiate(layout_, parent, name());
}

void GameObjectTemplate::FreeData() {
    layout_ = nlohmann::json();
}

void SceneAsset::FreeData() {
    std::string().swap(text_);
}

// --- Entry decoders ------------------------------------------------------------------------------

namespace {

struct TypeInfo {
    AssetTypes::Decoder decoder;
    // Other types that a load may ask for and still be given this entry. Serves() reads it;
    // Decode() does not.
    std::vector<std::string> serves;
};

std::string_view AsText(ByteView data) {
    // A view, not a copy: it is valid only while the bytes are, so decoders that keep the text
    // build a std::string from it.
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

bool LooksLikeJsonObject(ByteView data) {
    std::string_view text = AsText(data);
    auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '{';
}

std::function<std::shared_ptr<Texture2D>(std::string_view)> TextureLoader(const AssetTypes::Source& src) {
    // Holds src by reference, so the loader must not outlive the decode call it was made for.
    return [&src](std::string_view textureName) -> std::shared_ptr<Texture2D> {
        if (!src.loadSibling) {
            return nullptr;
        }
        return AssetCast<Texture2D>(src.loadSibling(textureName, Texture2D::kTypeName));
    };
}

std::shared_ptr<Asset> DecodeSprite(const AssetTypes::Source& src) {
    std::string name(src.name);
    // A sprite entry is either a picture, which becomes its own texture and a sprite over all of
    // it, or JSON that points to a texture.
    if (!LooksLikeJsonObject(src.data)) {
        return Sprite::Create(Texture2D::Decode(src.data, Stem(name)), Stem(name));
    }
    nlohmann::json doc = ParseJson(AsText(src.data), "sprite", name);
    return Describing("sprite", name, [&]() -> std::shared_ptr<Asset> {
        auto texture = NamedTexture(doc, "sprite", name, TextureLoader(src));
        if (!texture) {
            throw std::runtime_error("Failed to read sprite '" + name + "': it names no \"texture\"");
        }
        Rect rect = doc.contains("rect") ? ReadRect(doc["rect"], "sprite")
                                         : Rect{0, 0, static_cast<float>(texture->width()),
                                                static_cast<float>(texture->height())};
        Vector4 border = doc.contains("border") ? ReadVector4(doc["border"], {}) : Vector4{};
        return std::make_shared<Sprite>(Stem(name), texture, rect, ReadVector2(doc, "pivot", {0.5f, 0.5f}),
                                        border);
    });
}

std::map<std::string, TypeInfo, std::less<>>& Types() {
    static std::map<std::string, TypeInfo, std::less<>> types = [] {
        std::map<std::string, TypeInfo, std::less<>> t;
        t[TextAsset::kTypeName] = {[](const AssetTypes::Source& s) -> std::shared_ptr<Asset> {
                                       return std::make_shared<TextAsset>(Stem(s.name),
                                                                          std::string(AsText(s.data)));
                                   },
                                   {}};
        // A picture entry answers sprite loads too; the bundle makes the sprite over the texture.
        t[Texture2D::kTypeName] = {[](const AssetTypes::Source& s) -> std::shared_ptr<Asset> {
                                       return Texture2D::Decode(s.data, Stem(s.name));
                                   },
                                   {Sprite::kTypeName}};
        // Sprite entries answer texture loads and, above, texture entries answer sprite loads,
        // though each decoder still makes its own type.
        t[Sprite::kTypeName] = {DecodeSprite, {Texture2D::kTypeName}};
        t[SpriteAtlas::kTypeName] = {[](const AssetTypes::Source& s) -> std::shared_ptr<Asset> {
                                         return SpriteAtlas::Parse(AsText(s.data), Stem(s.name),
                                                                   TextureLoader(s));
                                     },
                                     {}};
        t[AudioClip::kTypeName] = {[](const AssetTypes::Source& s) -> std::shared_ptr<Asset> {
                                       return AudioClip::DecodeOgg(s.data, Stem(s.name));
                                   },
                                   {}};
        t[Font::kTypeName] = {[](const AssetTypes::Source& s) -> std::shared_ptr<Asset> {
                                  return Font::Parse(s.data, Stem(s.name));
                              },
                              {}};
        t[BitmapFontSettings::kTypeName] = {[](const AssetTypes::Source& s) -> std::shared_ptr<Asset> {
                                                return BitmapFontSettings::Parse(AsText(s.data), Stem(s.name),
                                                                                 TextureLoader(s));
                                            },
                                            {Font::kTypeName}};
        t[Material::kTypeName] = {[](const AssetTypes::Source& s) -> std::shared_ptr<Asset> {
                                      return Material::Parse(AsText(s.data), Stem(s.name), TextureLoader(s));
                                  },
                                  {}};
        t[Shader::kTypeName] = {[](const AssetTypes::Source& s) -> std::shared_ptr<Asset> {
                                    // Gets the full entry name because Shader::Parse() strips it
                                    // itself. Tracking is what lets later materials find the
                                    // shader by name.
                                    auto shader = Shader::Parse(s.data, std::string(s.name));
                                    Shader::Track(shader);
                                    return shader;
                                },
                                {}};
        t[GameObjectTemplate::kTypeName] = {[](const AssetTypes::Source& s) -> std::shared_ptr<Asset> {
                                                return GameObjectTemplate::Parse(AsText(s.data),
                                                                                 Stem(s.name));
                                            },
                                            {}};
        t[SceneAsset::kTypeName] = {[](const AssetTypes::Source& s) -> std::shared_ptr<Asset> {
                                        return std::make_shared<SceneAsset>(Stem(s.name),
                                                                            std::string(AsText(s.data)));
                                    },
                                    {}};
        return t;
    }();
    return types;
}

}  // namespace

void AssetTypes::Register(std::string entryType, Decoder decoder, std::vector<std::string> serves) {
    // An entry type already in the table, built-in ones included, gets the new decoder and list in
    // full.
    Types()[std::move(entryType)] = {std::move(decoder), std::move(serves)};
}

bool AssetTypes::Has(std::string_view entryType) {
    return Types().find(entryType) != Types().end();
}

bool AssetTypes::Serves(std::string_view entryType, AssetTypeName wanted) {
    // Tested before the table, so even an unregistered type serves its own name. A wanted Font is
    // served by a bitmap font entry through the list, but not the reverse.
    if (AssetTypeMatches(wanted, entryType)) {
        return true;
    }
    auto it = Types().find(entryType);
    if (it == Types().end()) {
        return false;
    }
    auto& serves = it->second.serves;
    return std::find(serves.begin(), serves.end(), wanted) != serves.end();
}

std::shared_ptr<Asset> AssetTypes::Decode(std::string_view entryType, const Source& source) {
    auto it = Types().find(entryType);
    if (it == Types().end()) {
        throw std::runtime_error("its type '" + std::string(entryType) + "' is not a known asset type");
    }
    auto asset = it->second.decoder(source);
    // Checked here so that callers never receive null, whatever a registered decoder returns.
    if (!asset) {
        throw std::runtime_error("the decoder for '" + std::string(entryType) + "' gave nothing");
    }
    return asset;
}

}  // namespace engine
