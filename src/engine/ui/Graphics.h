// Interface elements that draw: the shared colour/material base and the text, image and raw
// image elements. Headless, they keep what would be drawn and count the rebuilds asked for.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/core/Component.h"
#include "engine/core/Math.h"

namespace engine {

class Canvas;
class Font;
class Material;
class Sprite;
class Texture2D;

class Graphic : public Component {
  public:
    Color color() const { return color_; }
    virtual void SetColor(Color value);
    // Null: the element draws with the default interface material.
    const std::shared_ptr<Material>& material() const { return material_; }
    virtual void SetMaterial(std::shared_ptr<Material> value);
    // The material the layout named, kept for whoever resolves names to assets.
    const std::string& materialName() const { return materialName_; }
    void SetMaterialName(std::string name) { materialName_ = std::move(name); }

    bool raycastTarget = true;

    // The nearest canvas above (this object included), or null.
    Canvas* canvas() const;

    // Mesh, layout and material rebuild requests; the counters let callers see that one was asked.
    virtual void SetVerticesDirty() { ++verticesDirty_; }
    virtual void SetLayoutDirty() { ++layoutDirty_; }
    virtual void SetMaterialDirty() { ++materialDirty_; }
    int verticesDirtyCount() const { return verticesDirty_; }
    int layoutDirtyCount() const { return layoutDirty_; }
    int materialDirtyCount() const { return materialDirty_; }

    // Reads "color", "material" and "raycastTarget" from a layout entry.
    virtual void ApplyFields(const nlohmann::json& fields);

    const char* TypeName() const override { return "Graphic"; }

  private:
    Color color_{1, 1, 1, 1};
    std::shared_ptr<Material> material_;
    std::string materialName_;
    int verticesDirty_ = 0;
    int layoutDirty_ = 0;
    int materialDirty_ = 0;
};

// Where a text sits in its rectangle, numbered row by row from the upper left.
enum class TextAnchor {
    UpperLeft = 0,
    UpperCenter = 1,
    UpperRight = 2,
    MiddleLeft = 3,
    MiddleCenter = 4,
    MiddleRight = 5,
    LowerLeft = 6,
    LowerCenter = 7,
    LowerRight = 8,
};

class Text : public Graphic {
  public:
    // What the element shows. Elements that compute their text (localised ones) override it
    // and may store the result; storedText() is the text as last set.
    virtual const std::string& text() { return text_; }
    const std::string& storedText() const { return text_; }
    // An empty value clears a non-empty text (mesh rebuild); a different value is stored (mesh
    // and layout rebuild); the same value changes nothing.
    virtual void SetText(std::string_view value);

    int fontSize() const { return fontSize_; }
    void SetFontSize(int size);
    TextAnchor alignment() const { return alignment_; }
    void SetAlignment(TextAnchor anchor);
    bool supportRichText() const { return richText_; }
    void SetSupportRichText(bool value);

    const std::shared_ptr<Font>& font() const { return font_; }
    void SetFont(std::shared_ptr<Font> font);
    // The font the layout named.
    const std::string& fontName() const { return fontName_; }
    void SetFontName(std::string name) { fontName_ = std::move(name); }

    // Adds "text", "fontSize", "alignment" (0..8 or a name such as "MiddleCenter"), "font" and
    // "richText" to the graphic fields.
    void ApplyFields(const nlohmann::json& fields) override;

    const char* TypeName() const override { return "Text"; }

  protected:
    // Stores a text without the rebuild rules of SetText (for computed texts).
    void StoreText(std::string value) { text_ = std::move(value); }

  private:
    std::string text_;
    int fontSize_ = 14;
    TextAnchor alignment_ = TextAnchor::UpperLeft;
    bool richText_ = true;
    std::shared_ptr<Font> font_;
    std::string fontName_;
};

class Image : public Graphic {
  public:
    const std::shared_ptr<Sprite>& sprite() const { return sprite_; }
    virtual void SetSprite(std::shared_ptr<Sprite> sprite);
    // The sprite the layout named.
    const std::string& spriteAssetName() const { return spriteAssetName_; }
    void SetSpriteAssetName(std::string name) { spriteAssetName_ = std::move(name); }

    // The shown share of a filled image, kept within 0..1.
    float fillAmount() const { return fillAmount_; }
    void SetFillAmount(float amount);

    // Adds "sprite" and "fillAmount" to the graphic fields.
    void ApplyFields(const nlohmann::json& fields) override;

    const char* TypeName() const override { return "Image"; }

  private:
    std::shared_ptr<Sprite> sprite_;
    std::string spriteAssetName_;
    float fillAmount_ = 1.0f;
};

class RawImage : public Graphic {
  public:
    const std::shared_ptr<Texture2D>& texture() const { return texture_; }
    void SetTexture(std::shared_ptr<Texture2D> texture);
    // The texture the layout named.
    const std::string& textureName() const { return textureName_; }
    void SetTextureName(std::string name) { textureName_ = std::move(name); }
    Rect uvRect() const { return uvRect_; }
    void SetUvRect(Rect rect);

    // Adds "texture" and "uvRect" [x, y, w, h] to the graphic fields.
    void ApplyFields(const nlohmann::json& fields) override;

    const char* TypeName() const override { return "RawImage"; }

  private:
    std::shared_ptr<Texture2D> texture_;
    std::string textureName_;
    Rect uvRect_{0, 0, 1, 1};
};

// Layout value readers shared by the interface components: a colour is [r, g, b] or
// [r, g, b, a] with components in 0..1, or "#RRGGBB" / "#RRGGBBAA". Throw std::runtime_error.
Color ReadColorValue(const nlohmann::json& value);
TextAnchor ReadTextAnchor(const nlohmann::json& value);

}  // namespace engine
