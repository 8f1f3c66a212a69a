/*
 * Holds the state of the drawable interface elements and the readers for their layout values. Most
 * setters follow one pattern: compare with the stored value, return if equal, otherwise store it
 * and raise the rebuild requests that the change needs. ApplyFields passes values through these
 * setters, so loading a layout counts rebuilds just as code does. Materials, fonts, sprites and
 * textures are only stored as names there; the objects themselves come in through their own
 * setters.
 */
#include "engine/ui/Graphics.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/ui/Canvas.h"

namespace engine {
namespace {

// The order must match the numbers of TextAnchor, because ReadTextAnchor casts the index found
// here: "MiddleCenter" is at 4.
constexpr std::array<const char*, 9> kAnchorNames = {
    "UpperLeft",   "UpperCenter", "UpperRight",  "MiddleLeft", "MiddleCenter",
    "MiddleRight", "LowerLeft",   "LowerCenter", "LowerRight",
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    throw std::runtime_error(std::string("the colour text has the non-hexadecimal character '") + c + "'");
}

}  // namespace

// Array components are taken as they are, without clamping, and a missing alpha means opaque. Text
// of the wrong length or without '#' falls through to the final throw.
Color ReadColorValue(const nlohmann::json& value) {
    if (value.is_array() && (value.size() == 3 || value.size() == 4)) {
        Color c;
        c.r = value[0].get<float>();
        c.g = value[1].get<float>();
        c.b = value[2].get<float>();
        c.a = value.size() == 4 ? value[3].get<float>() : 1.0f;
        return c;
    }
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        if (s.size() == 7 || s.size() == 9) {
            if (s[0] == '#') {
                // Joins two digits into a byte and scales it to 0..1. "#FF8000" gives 255/255 = 1,
                // 128/255 = about 0.5 and 0, with alpha 1.
                auto channel = [&](size_t at) {
                    return (HexDigit(s[at]) * 16 + HexDigit(s[at + 1])) / 255.0f;
                };
                return {channel(1), channel(3), channel(5), s.size() == 9 ? channel(7) : 1.0f};
            }
        }
    }
    throw std::runtime_error("a colour is [r, g, b], [r, g, b, a] or \"#RRGGBB[AA]\", not " + value.dump());
}

// Numbers outside 0..8, unknown names and fractional numbers such as 4.0 all reach the throw at
// the end. Names must match exactly, including case.
TextAnchor ReadTextAnchor(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        int n = value.get<int>();
        if (n >= 0 && n < static_cast<int>(kAnchorNames.size())) {
            return static_cast<TextAnchor>(n);
        }
    } else if (value.is_string()) {
        const std::string s = value.get<std::string>();
        for (size_t i = 0; i < kAnchorNames.size(); ++i) {
            if (s == kAnchorNames[i]) {
                return static_cast<TextAnchor>(i);
            }
        }
    }
    throw std::runtime_error("an alignment is 0..8 or an anchor name such as \"MiddleCenter\", not " +
                             value.dump());
}

void Graphic::SetColor(Color value) {
    if (value == color_) {
        return;
    }
    color_ = value;
    SetVerticesDirty();
}

// Compares pointers, so changing a material's contents in place asks for no rebuild.
void Graphic::SetMaterial(std::shared_ptr<Material> value) {
    if (value == material_) {
        return;
    }
    material_ = std::move(value);
    SetMaterialDirty();
}

Canvas* Graphic::canvas() const {
    return gameObject() == nullptr ? nullptr : gameObject()->GetComponentInParent<Canvas>(true);
}

// A missing or null colour leaves the current one. SetColor is virtual, so a derived element's
// version also sees colours from a layout.
void Graphic::ApplyFields(const nlohmann::json& fields) {
    if (auto it = fields.find("color"); it != fields.end() && !it->is_null()) {
        SetColor(ReadColorValue(*it));
    }
    ReadField(fields, "material", materialName_);
    ReadField(fields, "raycastTarget", raycastTarget);
}

// Compares with the stored text_, not with the virtual text(). Going from "ab" to empty raises the
// vertex count by one and leaves the layout count as it was.
void Text::SetText(std::string_view value) {
    if (value.empty()) {
        if (text_.empty()) {
            return;
        }
        text_.clear();
        SetVerticesDirty();
        return;
    }
    if (text_ == value) {
        return;
    }
    text_ = std::string(value);
    SetVerticesDirty();
    SetLayoutDirty();
}

void Text::SetFontSize(int size) {
    if (size == fontSize_) {
        return;
    }
    fontSize_ = size;
    SetVerticesDirty();
    SetLayoutDirty();
}

// Asks for the mesh only, whereas the size, font and rich text setters ask for layout as well.
void Text::SetAlignment(TextAnchor anchor) {
    if (anchor == alignment_) {
        return;
    }
    alignment_ = anchor;
    SetVerticesDirty();
}

void Text::SetSupportRichText(bool value) {
    if (value == richText_) {
        return;
    }
    richText_ = value;
    SetVerticesDirty();
    SetLayoutDirty();
}

void Text::SetFont(std::shared_ptr<Font> font) {
    if (font == font_) {
        return;
    }
    font_ = std::move(font);
    SetVerticesDirty();
    SetLayoutDirty();
}

// The base fields are applied first. Absent or null entries keep their values, and a value equal
// to the current one raises nothing: a fontSize of 14 on a new Text has no effect. A bad value
// throws midway, with the earlier fields already applied.
void Text::ApplyFields(const nlohmann::json& fields) {
    Graphic::ApplyFields(fields);
    if (auto it = fields.find("text"); it != fields.end() && !it->is_null()) {
        SetText(it->get<std::string>());
    }
    if (auto it = fields.find("fontSize"); it != fields.end() && !it->is_null()) {
        SetFontSize(it->get<int>());
    }
    if (auto it = fields.find("alignment"); it != fields.end() && !it->is_null()) {
        SetAlignment(ReadTextAnchor(*it));
    }
    if (auto it = fields.find("richText"); it != fields.end() && !it->is_null()) {
        SetSupportRichText(it->get<bool>());
    }
    ReadField(fields, "font", fontName_);
}

void Image::SetSprite(std::shared_ptr<Sprite> sprite) {
    if (sprite == sprite_) {
        return;
    }
    sprite_ = std::move(sprite);
    SetVerticesDirty();
    SetLayoutDirty();
}

void Image::SetFillAmount(float amount) {
    // Clamping before the comparison means that 1.5 on a full image counts as 1 and asks for no
    // rebuild.
    amount = std::clamp(amount, 0.0f, 1.0f);
    if (amount == fillAmount_) {
        return;
    }
    fillAmount_ = amount;
    SetVerticesDirty();
}

void Image::ApplyFields(const nlohmann::json& fields) {
    Graphic::ApplyFields(fields);
    ReadField(fields, "sprite", spriteAssetName_);
    if (auto it = fields.find("fillAmount"); it != fields.end() && !it->is_null()) {
        SetFillAmount(it->get<float>());
    }
}

// Asks for mesh and material, unlike Image::SetSprite, which asks for mesh and layout.
void RawImage::SetTexture(std::shared_ptr<Texture2D> texture) {
    if (texture == texture_) {
        return;
    }
    texture_ = std::move(texture);
    SetVerticesDirty();
    SetMaterialDirty();
}

void RawImage::SetUvRect(Rect rect) {
    if (rect == uvRect_) {
        return;
    }
    uvRect_ = rect;
    SetVerticesDirty();
}

void RawImage::ApplyFields(const nlohmann::json& fields) {
    Graphic::ApplyFields(fields);
    ReadField(fields, "texture", textureName_);
    if (auto it = fields.find("uvRect"); it != fields.end() && !it->is_null()) {
        // The shape is checked before any element is read, so a wrong count is reported with the
        // whole value and uvRect_ stays unchanged.
        if (!it->is_array() || it->size() != 4) {
            throw std::runtime_error("a uvRect is [x, y, width, height], not " + it->dump());
        }
        SetUvRect(
            {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>(), (*it)[3].get<float>()});
    }
}

}  // namespace engine
