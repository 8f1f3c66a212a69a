// Interface elements that draw: the graphic base (colour, material, raycast target, the mesh it
// builds and the mesh effects that rewrite it), and the text, image and raw image elements.
// Meshes are rebuilt once per frame, only for elements that changed (see CanvasUpdate.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/core/Component.h"
#include "engine/core/Math.h"
#include "engine/gfx/RenderTexture.h"
#include "engine/widgets/TextGenerator.h"
#include "engine/widgets/UIVertex.h"

namespace engine {

class Camera;
class Canvas;
class RenderTexture;
class Font;
class Material;
class Sprite;
class Texture2D;

class Graphic : public Component {
  public:
    Graphic();
    ~Graphic() override;

    Color color() const { return color_; }
    virtual void SetColor(Color value);
    // Null: the element draws with the default interface material.
    const std::shared_ptr<Material>& material() const { return material_; }
    virtual void SetMaterial(std::shared_ptr<Material> value);
    // The material the layout named, kept for whoever resolves names to assets.
    const std::string& materialName() const { return materialName_; }
    void SetMaterialName(std::string name) { materialName_ = std::move(name); }
    // The picture the mesh's uv0 refers to (null: plain white).
    virtual std::shared_ptr<Texture2D> mainTexture() const { return nullptr; }
    // The pixels the rasteriser samples: mainTexture()'s, or a render texture's.
    virtual TextureView mainTextureView() const;

    bool raycastTarget = true;
    // Added to the rectangle when hit testing (left, bottom, right, top; positive shrinks).
    Vector4 raycastPadding{};

    // The nearest canvas above (this object included), or null.
    Canvas* canvas() const;
    // Units of the rectangle per screen pixel of its canvas (1 without a canvas).
    float pixelsPerUnit() const;

    // Mesh, layout and material rebuild requests; the counters let callers see that one was asked.
    virtual void SetVerticesDirty();
    virtual void SetLayoutDirty() { ++layoutDirty_; }
    virtual void SetMaterialDirty() { ++materialDirty_; }
    void SetAllDirty() {
        SetVerticesDirty();
        SetLayoutDirty();
        SetMaterialDirty();
    }
    int verticesDirtyCount() const { return verticesDirty_; }
    int layoutDirtyCount() const { return layoutDirty_; }
    int materialDirtyCount() const { return materialDirty_; }

    // Builds the mesh when it is dirty or the rectangle changed size: OnPopulateMesh, then the
    // enabled mesh effects on this object in component order. Returns whether it rebuilt.
    bool Rebuild();
    // The mesh as last built, in the rectangle's local space.
    const VertexHelper& mesh() const { return mesh_; }
    // How many times the mesh was built.
    int rebuildCount() const { return rebuilds_; }
    // Fills vh with this element's own geometry.
    virtual void OnPopulateMesh(VertexHelper& vh);

    // Whether the screen point hits this element: inside its rectangle (with padding) and
    // accepted by every raycast filter on this object and above it up to its canvas.
    virtual bool Raycast(Vector2 screenPoint, const Camera* eventCamera) const;

    // Reads "color", "material", "raycastTarget" from a layout entry.
    virtual void ApplyFields(const nlohmann::json& fields);

    void Awake() override;
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;

    const char* TypeName() const override { return "Graphic"; }

  protected:
    // The settings every graphic has (colour, material, hit testing), for CloneTo.
    void CopyGraphicTo(Graphic& copy) const;

  private:
    Color color_{1, 1, 1, 1};
    std::shared_ptr<Material> material_;
    std::string materialName_;
    int verticesDirty_ = 0;
    int layoutDirty_ = 0;
    int materialDirty_ = 0;
    bool meshDirty_ = true;
    Rect builtRect_{};
    VertexHelper mesh_;
    int rebuilds_ = 0;
};

// Components on a graphic's object that rewrite its mesh after it is built (outlines, gradients,
// character spacing); applied in component order.
class BaseMeshEffect : public Component {
  public:
    virtual void ModifyMesh(VertexHelper& vh) = 0;
    // The graphic on the same object, or null.
    Graphic* graphic() const;
    void OnEnable() override;
    void OnDisable() override;
    const char* TypeName() const override { return "BaseMeshEffect"; }
};

// Components that veto hits on their object and everything below it.
class RaycastFilter {
  public:
    virtual ~RaycastFilter() = default;
    virtual bool IsRaycastLocationValid(Vector2 screenPoint, const Camera* eventCamera) = 0;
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
    FontStyle fontStyle() const { return fontStyle_; }
    void SetFontStyle(FontStyle style);
    float lineSpacing() const { return lineSpacing_; }
    void SetLineSpacing(float spacing);
    HorizontalWrapMode horizontalOverflow() const { return horizontalOverflow_; }
    void SetHorizontalOverflow(HorizontalWrapMode mode);
    VerticalWrapMode verticalOverflow() const { return verticalOverflow_; }
    void SetVerticalOverflow(VerticalWrapMode mode);

    const std::shared_ptr<Font>& font() const { return font_; }
    void SetFont(std::shared_ptr<Font> font);
    // The font the layout named.
    const std::string& fontName() const { return fontName_; }
    void SetFontName(std::string name) { fontName_ = std::move(name); }

    // The settings for a rectangle of `extents`, at the canvas's scale.
    TextGenerationSettings GetGenerationSettings(Vector2 extents) const;
    // The generator of the last mesh build (its lines and characters), and the one used for
    // measuring.
    TextGenerator& cachedTextGenerator() { return generator_; }
    TextGenerator& cachedTextGeneratorForLayout() { return layoutGenerator_; }
    float preferredWidth();
    float preferredHeight();

    std::shared_ptr<Texture2D> mainTexture() const override;
    void OnPopulateMesh(VertexHelper& vh) override;

    // Adds "text", "fontSize", "alignment" (0..8 or a name such as "MiddleCenter"), "font",
    // "richText", "fontStyle", "lineSpacing", "horizontalOverflow" ("Wrap"/"Overflow") and
    // "verticalOverflow" ("Truncate"/"Overflow") to the graphic fields.
    void ApplyFields(const nlohmann::json& fields) override;

    const char* TypeName() const override { return "Text"; }
    Component* CloneTo(GameObject& owner) const override;

  protected:
    // The text settings (and the graphic's), for the CloneTo of texts.
    void CopyTextTo(Text& copy) const;
    // Stores a text without the rebuild rules of SetText (for computed texts).
    void StoreText(std::string value) { text_ = std::move(value); }

  private:
    std::string text_;
    int fontSize_ = 14;
    TextAnchor alignment_ = TextAnchor::UpperLeft;
    bool richText_ = true;
    FontStyle fontStyle_ = FontStyle::Normal;
    float lineSpacing_ = 1;
    HorizontalWrapMode horizontalOverflow_ = HorizontalWrapMode::Wrap;
    VerticalWrapMode verticalOverflow_ = VerticalWrapMode::Truncate;
    std::shared_ptr<Font> font_;
    std::string fontName_;
    TextGenerator generator_;
    TextGenerator layoutGenerator_;
};

enum class ImageType { Simple = 0, Sliced = 1, Tiled = 2, Filled = 3 };
enum class FillMethod { Horizontal = 0, Vertical = 1, Radial360 = 4 };

class Image : public Graphic {
  public:
    const std::shared_ptr<Sprite>& sprite() const { return sprite_; }
    virtual void SetSprite(std::shared_ptr<Sprite> sprite);
    // The sprite the layout named.
    const std::string& spriteAssetName() const { return spriteAssetName_; }
    void SetSpriteAssetName(std::string name) { spriteAssetName_ = std::move(name); }

    ImageType type() const { return type_; }
    void SetType(ImageType type);
    FillMethod fillMethod() const { return fillMethod_; }
    void SetFillMethod(FillMethod method);
    // Horizontal: 0 fills from the left, 1 from the right; vertical: 0 from the bottom.
    int fillOrigin() const { return fillOrigin_; }
    void SetFillOrigin(int origin);
    // The shown share of a filled image, kept within 0..1.
    float fillAmount() const { return fillAmount_; }
    void SetFillAmount(float amount);
    bool fillCenter = true;
    bool preserveAspect = false;

    std::shared_ptr<Texture2D> mainTexture() const override;
    void OnPopulateMesh(VertexHelper& vh) override;

    // Adds "sprite", "type" ("Simple", "Sliced", "Filled" or 0..3), "fillMethod",
    // "fillOrigin", "fillAmount", "fillCenter" and "preserveAspect" to the graphic fields.
    void ApplyFields(const nlohmann::json& fields) override;

    const char* TypeName() const override { return "Image"; }
    Component* CloneTo(GameObject& owner) const override;

  protected:
    // The picture settings (and the graphic's), for the CloneTo of images.
    void CopyImageTo(Image& copy) const;

  private:
    std::shared_ptr<Sprite> sprite_;
    std::string spriteAssetName_;
    ImageType type_ = ImageType::Simple;
    FillMethod fillMethod_ = FillMethod::Horizontal;
    int fillOrigin_ = 0;
    float fillAmount_ = 1.0f;
};

class RawImage : public Graphic {
  public:
    const std::shared_ptr<Texture2D>& texture() const { return texture_; }
    void SetTexture(std::shared_ptr<Texture2D> texture);
    // A render texture shown instead of the texture (a camera's target, say).
    const std::shared_ptr<RenderTexture>& renderTexture() const { return renderTexture_; }
    void SetRenderTexture(std::shared_ptr<RenderTexture> texture);
    TextureView mainTextureView() const override;
    // The texture the layout named.
    const std::string& textureName() const { return textureName_; }
    void SetTextureName(std::string name) { textureName_ = std::move(name); }
    Rect uvRect() const { return uvRect_; }
    void SetUvRect(Rect rect);

    std::shared_ptr<Texture2D> mainTexture() const override { return texture_; }
    void OnPopulateMesh(VertexHelper& vh) override;

    // Adds "texture" and "uvRect" [x, y, w, h] to the graphic fields.
    void ApplyFields(const nlohmann::json& fields) override;

    const char* TypeName() const override { return "RawImage"; }
    Component* CloneTo(GameObject& owner) const override;

  private:
    std::shared_ptr<Texture2D> texture_;
    std::shared_ptr<RenderTexture> renderTexture_;
    std::string textureName_;
    Rect uvRect_{0, 0, 1, 1};
};

// Layout value readers shared by the interface components: a colour is [r, g, b] or
// [r, g, b, a] with components in 0..1, or "#RRGGBB" / "#RRGGBBAA". Throw std::runtime_error.
Color ReadColorValue(const nlohmann::json& value);
TextAnchor ReadTextAnchor(const nlohmann::json& value);

}  // namespace engine
