/*
 * Turns interface elements into triangle meshes and tests whether a screen point hits them. Layout
 * entries and callers change an element through setters, which ignore equal values and otherwise
 * raise the dirty counters. Rebuild then compares the dirty flag and the rectangle with the last
 * build, has the element fill its VertexHelper through OnPopulateMesh, and lets the enabled mesh
 * effects on the same object rewrite the result. An element is registered with CanvasUpdate while
 * it is enabled. Asset names read from a layout are only stored as text here; the pointers to
 * fonts, sprites, textures and materials are set separately.
 */
#include "engine/widgets/Graphics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "engine/content/Asset.h"
#include "engine/content/SceneFile.h"
#include "engine/core/Bytes.h"
#include "engine/core/GameObject.h"
#include "engine/widgets/Canvas.h"
#include "engine/widgets/CanvasUpdate.h"

namespace engine {
namespace {

// The position in this table is the TextAnchor value, because ReadTextAnchor casts the index. The
// order must therefore follow the enumeration: index 4 is MiddleCenter.
constexpr std::array<const char*, 9> kAnchorNames = {
    "UpperLeft",   "UpperCenter", "UpperRight",  "MiddleLeft", "MiddleCenter",
    "MiddleRight", "LowerLeft",   "LowerCenter", "LowerRight",
};

int HexDigit(char c) {
    // HexDigitValue gives a negative number for a character that is no hexadecimal digit, so a bad
    // colour text ends in an exception instead of a wrong channel.
    if (const int value = HexDigitValue(c); value >= 0)
        return value;
    throw std::runtime_error(std::string("the colour text has the non-hexadecimal character '") + c + "'");
}

// An enumeration field given as a number or one of its names.
template <class E, size_t N>
E ReadEnum(const nlohmann::json& value, const std::array<std::pair<const char*, E>, N>& names,
           const char* what) {
    if (value.is_number_integer()) {
        int n = value.get<int>();
        // Numbers are matched against the enumerator values, not the position in the table. For
        // the fill methods 4 gives Radial360, while 2 matches nothing and reaches the throw below.
        for (auto& [name, e] : names) {
            if (static_cast<int>(e) == n) {
                return e;
            }
        }
    } else if (value.is_string()) {
        // Names must match exactly, case included. A value that is neither an integer nor a
        // string, such as 1.5 or true, also ends in the throw.
        for (auto& [name, e] : names) {
            if (value.get<std::string>() == name) {
                return e;
            }
        }
    }
    throw std::runtime_error(std::string("unknown ") + what + " " + value.dump());
}

void AddQuad(VertexHelper& vh, Vector2 min, Vector2 max, Vector2 uvMin, Vector2 uvMax, Color32 color) {
    // Indices are relative to the vertices already present, so several quads can share one mesh,
    // as the nine cells of a sliced image do. The corners run bottom left, top left, top right,
    // bottom right, and the two triangles share the diagonal between the first and third.
    int start = vh.currentVertCount();
    vh.AddVert({min.x, min.y, 0}, color, {uvMin.x, uvMin.y});
    vh.AddVert({min.x, max.y, 0}, color, {uvMin.x, uvMax.y});
    vh.AddVert({max.x, max.y, 0}, color, {uvMax.x, uvMax.y});
    vh.AddVert({max.x, min.y, 0}, color, {uvMax.x, uvMin.y});
    vh.AddTriangle(start, start + 1, start + 2);
    vh.AddTriangle(start + 2, start + 3, start);
}

// The sprite's rectangle as uv (v from the bottom; sprite rectangles count rows from the top).
void SpriteUv(const Sprite* sprite, Vector2& uvMin, Vector2& uvMax) {
    // The whole picture is the default, kept when there is no sprite, no texture or a texture
    // without size, which also avoids a division by zero below.
    uvMin = {0, 0};
    uvMax = {1, 1};
    if (sprite == nullptr || !sprite->texture()) {
        return;
    }
    const float w = static_cast<float>(sprite->texture()->width());
    const float h = static_cast<float>(sprite->texture()->height());
    Rect r = sprite->rect();
    if (w <= 0 || h <= 0) {
        return;
    }
    // Rows count from the top but v from the bottom, so the rectangle's lower edge gives the
    // smaller v. In a 100 x 200 texture the rectangle x 10, y 20, 30 wide, 40 high gives u 0.1 to
    // 0.4 and v 0.7 to 0.9.
    uvMin = {r.x / w, 1.0f - (r.y + r.height) / h};
    uvMax = {(r.x + r.width) / w, 1.0f - r.y / h};
}

}  // namespace

Color ReadColorValue(const nlohmann::json& value) {
    // Array components are taken as they are, without clamping to 0..1. An array of another length
    // falls through to the exception at the end.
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
                // Two digits make one channel: "#FF8000" gives 255/255 = 1, 128/255 = about 0.5
                // and 0, with alpha 1 because the two alpha digits are absent.
                auto channel = [&](size_t at) {
                    return (HexDigit(s[at]) * 16 + HexDigit(s[at + 1])) / 255.0f;
                };
                return {channel(1), channel(3), channel(5), s.size() == 9 ? channel(7) : 1.0f};
            }
        }
    }
    throw std::runtime_error("a colour is [r, g, b], [r, g, b, a] or \"#RRGGBB[AA]\", not " + value.dump());
}

TextAnchor ReadTextAnchor(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        int n = value.get<int>();
        // The range check has to come before the cast, since a cast alone would accept a number
        // that names no anchor.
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

// --- Graphic ---

Graphic::Graphic() = default;

Graphic::~Graphic() {
    // CanvasUpdate is handed the raw pointer, so it must be dropped before the object's memory
    // goes. OnDisable and OnDestroy unregister as well, so Unregister can run several times for
    // one graphic.
    CanvasUpdate::Unregister(this);
}

void Graphic::Awake() {
    // Mesh building and hit testing both read transform().rect(), so the object's transform is
    // made a rectangle one first.
    transform().MakeRect();
}

void Graphic::OnEnable() {
    CanvasUpdate::Register(this);
    // Forces a build at the next Rebuild even if nothing changed while the element was disabled.
    // The flag is set directly, so verticesDirtyCount() does not grow.
    meshDirty_ = true;
}

void Graphic::OnDisable() {
    CanvasUpdate::Unregister(this);
}

void Graphic::OnDestroy() {
    CanvasUpdate::Unregister(this);
}

void Graphic::SetColor(Color value) {
    if (value == color_) {
        return;
    }
    color_ = value;
    // The colour is written into every vertex by the OnPopulateMesh versions for pictures and into
    // the generation settings for text, so a new colour needs a new mesh.
    SetVerticesDirty();
}

void Graphic::SetMaterial(std::shared_ptr<Material> value) {
    if (value == material_) {
        return;
    }
    material_ = std::move(value);
    // The mesh holds no reference to the material, so the vertices stay as they are and only the
    // material counter grows.
    SetMaterialDirty();
}

TextureView Graphic::mainTextureView() const {
    auto tex = mainTexture();
    return tex ? ViewOf(*tex) : TextureView{};
}

void Graphic::SetVerticesDirty() {
    // The counter only grows and is for observers; the flag is what Rebuild reads and clears. Many
    // calls between two rebuilds therefore cost one build.
    ++verticesDirty_;
    meshDirty_ = true;
}

Canvas* Graphic::canvas() const {
    // Looked up on each call and not cached, so moving the object under another canvas takes
    // effect at once.
    return gameObject() == nullptr ? nullptr : gameObject()->GetComponentInParent<Canvas>(true);
}

float Graphic::pixelsPerUnit() const {
    Canvas* c = canvas();
    return c != nullptr ? c->scaleFactor() : 1.0f;
}

bool Graphic::Rebuild() {
    // Without an object there is no transform to ask, so an empty rectangle stands in.
    Rect r = gameObject() != nullptr ? transform().rect() : Rect{};
    if (!meshDirty_ && r == builtRect_) {
        return false;
    }
    // The flag is cleared before the mesh is filled, so a SetVerticesDirty made during
    // OnPopulateMesh or by an effect is kept and leads to another build at the next call.
    meshDirty_ = false;
    builtRect_ = r;
    mesh_.Clear();
    OnPopulateMesh(mesh_);
    if (gameObject() != nullptr) {
        // Effects work on the mesh left by the one before, so the order of the components on the
        // object changes the result. Destroyed components can still be in the list and are
        // skipped.
        for (auto& c : gameObject()->components()) {
            auto* effect = dynamic_cast<BaseMeshEffect*>(c.get());
            if (effect != nullptr && !c->destroyed() && c->enabled()) {
                effect->ModifyMesh(mesh_);
            }
        }
    }
    ++rebuilds_;
    return true;
}

void Graphic::OnPopulateMesh(VertexHelper& vh) {
    Rect r = transform().rect();
    AddQuad(vh, {r.x, r.y}, {r.x + r.width, r.y + r.height}, {0, 0}, {1, 1}, Color32::From(color_));
}

bool Graphic::Raycast(Vector2 screenPoint, const Camera* eventCamera) const {
    if (gameObject() == nullptr) {
        return false;
    }
    Vector2 local;
    // The rectangle lives in local space, so the screen point is converted first; when the
    // conversion fails the element counts as not hit.
    if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(transform(), screenPoint, eventCamera,
                                                                  local)) {
        return false;
    }
    Rect r = transform().rect();
    // Each padding side moves its edge inwards. With x = 0, width 100, left padding 10 and right
    // padding 20, local x from 10 to 80 hits, both ends included; a negative padding widens the
    // area.
    if (local.x < r.x + raycastPadding.x || local.x > r.x + r.width - raycastPadding.z ||
        local.y < r.y + raycastPadding.y || local.y > r.y + r.height - raycastPadding.w) {
        return false;
    }
    // One refusing filter is enough to reject the hit. The walk starts at this object and goes up
    // to the topmost parent, and disabled or destroyed filters have no say. The raycastTarget
    // switch is not looked at here, so callers must check it themselves.
    for (GameObject* g = gameObject(); g != nullptr; g = g->parent()) {
        for (auto& c : g->components()) {
            if (c->destroyed() || !c->enabled()) {
                continue;
            }
            if (auto* filter = dynamic_cast<RaycastFilter*>(c.get())) {
                if (!filter->IsRaycastLocationValid(screenPoint, eventCamera)) {
                    return false;
                }
            }
        }
    }
    return true;
}

void Graphic::CopyGraphicTo(Graphic& copy) const {
    // Goes through the virtual setters, so a copy whose class overrides them runs its own version.
    // The material is shared between both elements, not duplicated.
    copy.SetColor(color_);
    copy.SetMaterial(material_);
    copy.materialName_ = materialName_;
    copy.raycastTarget = raycastTarget;
    copy.raycastPadding = raycastPadding;
}

void Text::CopyTextTo(Text& copy) const {
    CopyGraphicTo(copy);
    // Takes the stored text, not text(), so an element that computes its text passes on what was
    // last set. The fields are written past the setters, which is why SetAllDirty has to follow.
    // The two generators are not copied; the copy fills its own.
    copy.text_ = text_;
    copy.fontSize_ = fontSize_;
    copy.alignment_ = alignment_;
    copy.richText_ = richText_;
    copy.fontStyle_ = fontStyle_;
    copy.lineSpacing_ = lineSpacing_;
    copy.horizontalOverflow_ = horizontalOverflow_;
    copy.verticalOverflow_ = verticalOverflow_;
    copy.font_ = font_;
    copy.fontName_ = fontName_;
    copy.SetAllDirty();
}

Component* Text::CloneTo(GameObject& owner) const {
    // Creates a plain Text. A class derived from it needs its own CloneTo, using CopyTextTo for
    // the shared part, or its clones lose the derived type.
    auto* copy = owner.AddComponent<Text>();
    CopyTextTo(*copy);
    return copy;
}

void Image::CopyImageTo(Image& copy) const {
    CopyGraphicTo(copy);
    copy.sprite_ = sprite_;
    copy.spriteAssetName_ = spriteAssetName_;
    copy.type_ = type_;
    // The fill amount was already clamped by SetFillAmount in the source, so it can be copied
    // directly. The closing SetAllDirty also covers fillCenter and preserveAspect, which are plain
    // fields without setters.
    copy.fillMethod_ = fillMethod_;
    copy.fillOrigin_ = fillOrigin_;
    copy.fillAmount_ = fillAmount_;
    copy.fillCenter = fillCenter;
    copy.preserveAspect = preserveAspect;
    copy.SetAllDirty();
}

Component* Image::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<Image>();
    CopyImageTo(*copy);
    return copy;
}

Component* RawImage::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<RawImage>();
    CopyGraphicTo(*copy);
    // Both elements share the same texture and render texture, so new contents in a render texture
    // appear in the original and in the copy.
    copy->texture_ = texture_;
    copy->renderTexture_ = renderTexture_;
    copy->textureName_ = textureName_;
    copy->uvRect_ = uvRect_;
    copy->SetAllDirty();
    return copy;
}

void Graphic::ApplyFields(const nlohmann::json& fields) {
    // A missing or null entry leaves the current colour, so a layout lists only what differs. The
    // derived ApplyFields versions follow the same rule.
    if (auto it = fields.find("color"); it != fields.end() && !it->is_null()) {
        SetColor(ReadColorValue(*it));
    }
    ReadField(fields, "material", materialName_);
    ReadField(fields, "raycastTarget", raycastTarget);
}

Graphic* BaseMeshEffect::graphic() const {
    return gameObject() != nullptr ? gameObject()->GetComponent<Graphic>() : nullptr;
}

void BaseMeshEffect::OnEnable() {
    // Rebuild applies enabled effects only, so switching one on or off changes the mesh although
    // the graphic itself did not change. Without a graphic on the object there is nothing to mark.
    if (Graphic* g = graphic()) {
        g->SetVerticesDirty();
    }
}

void BaseMeshEffect::OnDisable() {
    if (Graphic* g = graphic()) {
        g->SetVerticesDirty();
    }
}

// --- Text ---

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
    // A separate string is built first, so a view that points into text_ itself stays readable
    // until the copy is complete.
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

void Text::SetAlignment(TextAnchor anchor) {
    if (anchor == alignment_) {
        return;
    }
    alignment_ = anchor;
    // Only the mesh is marked; the layout counter stays, unlike for a change of font, size or
    // style.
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

void Text::SetFontStyle(FontStyle style) {
    if (style != fontStyle_) {
        fontStyle_ = style;
        SetVerticesDirty();
        SetLayoutDirty();
    }
}

void Text::SetLineSpacing(float spacing) {
    if (spacing != lineSpacing_) {
        lineSpacing_ = spacing;
        SetVerticesDirty();
        SetLayoutDirty();
    }
}

void Text::SetHorizontalOverflow(HorizontalWrapMode mode) {
    if (mode != horizontalOverflow_) {
        horizontalOverflow_ = mode;
        SetVerticesDirty();
        SetLayoutDirty();
    }
}

void Text::SetVerticalOverflow(VerticalWrapMode mode) {
    if (mode != verticalOverflow_) {
        verticalOverflow_ = mode;
        SetVerticesDirty();
        SetLayoutDirty();
    }
}

void Text::SetFont(std::shared_ptr<Font> font) {
    if (font == font_) {
        return;
    }
    font_ = std::move(font);
    SetVerticesDirty();
    SetLayoutDirty();
}

TextGenerationSettings Text::GetGenerationSettings(Vector2 extents) const {
    TextGenerationSettings s;
    s.font = font_;
    s.color = color();
    s.fontSize = fontSize_;
    s.lineSpacing = lineSpacing_;
    s.richText = richText_;
    // The scale comes from the canvas above at the moment of the call, so the settings are to be
    // made fresh for each use and not kept.
    s.scaleFactor = pixelsPerUnit();
    s.fontStyle = fontStyle_;
    s.textAnchor = alignment_;
    s.horizontalOverflow = horizontalOverflow_;
    s.verticalOverflow = verticalOverflow_;
    s.generationExtents = extents;
    // Without an object the centre serves as the pivot.
    s.pivot = gameObject() != nullptr ? transform().pivot() : Vector2{0.5f, 0.5f};
    return s;
}

float Text::preferredWidth() {
    // Measuring uses its own generator, so the lines, characters and vertices of the drawn text in
    // generator_ are left alone.
    return layoutGenerator_.GetPreferredWidth(text(), GetGenerationSettings({0, 0}));
}

float Text::preferredHeight() {
    Rect r = transform().rect();
    // The height is measured for the current width of the rectangle, so the width has to be
    // settled before this is asked.
    return layoutGenerator_.GetPreferredHeight(text(), GetGenerationSettings({r.width, 0}));
}

std::shared_ptr<Texture2D> Text::mainTexture() const {
    // This is the texture of the generator that OnPopulateMesh fills, so it belongs to the last
    // built mesh and not to a measurement.
    return generator_.texture();
}

void Text::OnPopulateMesh(VertexHelper& vh) {
    Rect r = transform().rect();
    // text() is virtual and may compute and store its result, so it is asked once and the same
    // string is used for the whole build.
    const std::string& shown = text();
    generator_.Populate(shown, GetGenerationSettings({r.width, r.height}));
    const auto& verts = generator_.verts();
    // Four vertices make one character quad. Testing i + 3 keeps the unsigned arithmetic correct
    // for an empty list, and an incomplete group at the end is left out: 10 vertices give two
    // quads.
    for (size_t i = 0; i + 3 < verts.size(); i += 4) {
        UIVertex quad[4] = {verts[i], verts[i + 1], verts[i + 2], verts[i + 3]};
        vh.AddUIVertexQuad(quad);
    }
}

void Text::ApplyFields(const nlohmann::json& fields) {
    Graphic::ApplyFields(fields);
    // The setters compare with the current value, so a repeated entry requests no rebuild. A value
    // of the wrong kind throws, and the fields read before it stay applied.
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
    static constexpr std::array<std::pair<const char*, FontStyle>, 4> kStyles = {
        {{"Normal", FontStyle::Normal},
         {"Bold", FontStyle::Bold},
         {"Italic", FontStyle::Italic},
         {"BoldAndItalic", FontStyle::BoldAndItalic}}};
    if (auto it = fields.find("fontStyle"); it != fields.end() && !it->is_null()) {
        SetFontStyle(ReadEnum(*it, kStyles, "font style"));
    }
    if (auto it = fields.find("lineSpacing"); it != fields.end() && !it->is_null()) {
        SetLineSpacing(it->get<float>());
    }
    static constexpr std::array<std::pair<const char*, HorizontalWrapMode>, 2> kH = {
        {{"Wrap", HorizontalWrapMode::Wrap}, {"Overflow", HorizontalWrapMode::Overflow}}};
    if (auto it = fields.find("horizontalOverflow"); it != fields.end() && !it->is_null()) {
        SetHorizontalOverflow(ReadEnum(*it, kH, "horizontal overflow"));
    }
    static constexpr std::array<std::pair<const char*, VerticalWrapMode>, 2> kV = {
        {{"Truncate", VerticalWrapMode::Truncate}, {"Overflow", VerticalWrapMode::Overflow}}};
    if (auto it = fields.find("verticalOverflow"); it != fields.end() && !it->is_null()) {
        SetVerticalOverflow(ReadEnum(*it, kV, "vertical overflow"));
    }
    ReadField(fields, "font", fontName_);
}

// --- Image ---

void Image::SetSprite(std::shared_ptr<Sprite> sprite) {
    if (sprite == sprite_) {
        return;
    }
    sprite_ = std::move(sprite);
    SetVerticesDirty();
    SetLayoutDirty();
}

void Image::SetType(ImageType type) {
    if (type != type_) {
        type_ = type;
        SetVerticesDirty();
    }
}

void Image::SetFillMethod(FillMethod method) {
    if (method != fillMethod_) {
        fillMethod_ = method;
        SetVerticesDirty();
    }
}

void Image::SetFillOrigin(int origin) {
    if (origin != fillOrigin_) {
        fillOrigin_ = origin;
        SetVerticesDirty();
    }
}

void Image::SetFillAmount(float amount) {
    // Clamping comes before the comparison, so setting 1.2 on a full image changes nothing and
    // causes no rebuild.
    amount = std::clamp(amount, 0.0f, 1.0f);
    if (amount == fillAmount_) {
        return;
    }
    fillAmount_ = amount;
    SetVerticesDirty();
}

std::shared_ptr<Texture2D> Image::mainTexture() const {
    return sprite_ ? sprite_->texture() : nullptr;
}

void Image::OnPopulateMesh(VertexHelper& vh) {
    Rect r = transform().rect();
    const Color32 col = Color32::From(color());
    Vector2 uvMin, uvMax;
    SpriteUv(sprite_.get(), uvMin, uvMax);
    Vector2 min{r.x, r.y};
    Vector2 max{r.x + r.width, r.y + r.height};
    // The heights are checked because both ratios divide by them.
    if (preserveAspect && sprite_ && sprite_->rect().height > 0 && r.height > 0) {
        const float spriteRatio = sprite_->rect().width / sprite_->rect().height;
        const float rectRatio = r.width / r.height;
        // A sprite wider in proportion than the rectangle keeps the full width and loses height;
        // otherwise it keeps the height. The pivot shares out the space left over: a square sprite
        // in a 200 x 100 rectangle becomes 100 wide, and pivot x 0.5 moves it 50 to the right,
        // while pivot 0 keeps it at the left edge.
        if (spriteRatio > rectRatio) {
            float h = r.width / spriteRatio;
            min.y += (r.height - h) * transform().pivot().y;
            max.y = min.y + h;
        } else {
            float w = r.height * spriteRatio;
            min.x += (r.width - w) * transform().pivot().x;
            max.x = min.x + w;
        }
    }
    // A sliced image without a sprite or texture has no border to use and is drawn as the plain
    // quad at the end.
    if (type_ == ImageType::Sliced && sprite_ && sprite_->texture()) {
        // Nine cells: the border keeps its size in units (one sprite pixel per unit at scale 1).
        const Vector4 b = sprite_->border();  // left, bottom, right, top in sprite pixels
        const float tw = static_cast<float>(sprite_->texture()->width());
        const float th = static_cast<float>(sprite_->texture()->height());
        float bl = b.x, bb = b.y, br = b.z, bt = b.w;
        const float w = max.x - min.x, h = max.y - min.y;
        // Opposite borders that do not fit are shrunk by the same factor so they meet without
        // overlapping. With width 30 and borders of 20 and 20 the factor is 0.75, giving 15 each
        // and no middle column.
        if (bl + br > w && bl + br > 0) {
            float k = w / (bl + br);
            bl *= k;
            br *= k;
        }
        if (bb + bt > h && bb + bt > 0) {
            float k = h / (bb + bt);
            bb *= k;
            bt *= k;
        }
        const float xs[4] = {min.x, min.x + bl, max.x - br, max.x};
        const float ys[4] = {min.y, min.y + bb, max.y - bt, max.y};
        // The texture coordinates use the original border, not the shrunk one, so a corner
        // squeezed into less space still shows its whole part of the sprite.
        const float us[4] = {uvMin.x, uvMin.x + b.x / tw, uvMax.x - b.z / tw, uvMax.x};
        const float vs[4] = {uvMin.y, uvMin.y + b.y / th, uvMax.y - b.w / th, uvMax.y};
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 3; ++x) {
                if (!fillCenter && x == 1 && y == 1) {
                    continue;
                }
                // Columns or rows without extent, from a zero border or shrunk borders that meet,
                // add no quads.
                if (xs[x + 1] - xs[x] <= 0 || ys[y + 1] - ys[y] <= 0) {
                    continue;
                }
                AddQuad(vh, {xs[x], ys[y]}, {xs[x + 1], ys[y + 1]}, {us[x], vs[y]}, {us[x + 1], vs[y + 1]},
                        col);
            }
        }
        return;
    }
    if (type_ == ImageType::Filled) {
        // Nothing to show: the mesh, cleared by Rebuild, stays empty.
        if (fillAmount_ <= 0) {
            return;
        }
        if (fillMethod_ == FillMethod::Horizontal || fillMethod_ == FillMethod::Vertical) {
            const bool horizontal = fillMethod_ == FillMethod::Horizontal;
            const float a = fillAmount_;
            if (horizontal) {
                // The rectangle and the texture coordinates are cut by the same share, so the
                // picture is cropped, not squeezed. For width 100 and amount 0.25, origin 0 shows
                // 0 to 25 with the first quarter of u; any other origin shows 75 to 100 with the
                // last quarter.
                const float cut = (max.x - min.x) * a, ucut = (uvMax.x - uvMin.x) * a;
                if (fillOrigin_ == 0) {
                    max.x = min.x + cut;
                    uvMax.x = uvMin.x + ucut;
                } else {
                    min.x = max.x - cut;
                    uvMin.x = uvMax.x - ucut;
                }
            } else {
                const float cut = (max.y - min.y) * a, vcut = (uvMax.y - uvMin.y) * a;
                if (fillOrigin_ == 0) {
                    max.y = min.y + cut;
                    uvMax.y = uvMin.y + vcut;
                } else {
                    min.y = max.y - cut;
                    uvMin.y = uvMax.y - vcut;
                }
            }
            AddQuad(vh, min, max, uvMin, uvMax, col);
            return;
        }
        // Radial: a fan from the centre, clockwise from the top, over fillAmount of the turn.
        const Vector2 c{(min.x + max.x) / 2, (min.y + max.y) / 2};
        const Vector2 uc{(uvMin.x + uvMax.x) / 2, (uvMin.y + uvMax.y) / 2};
        // A full turn has 64 steps and a part has its share, rounded up: amount 0.25 gives 16
        // triangles, amount 0.3 gives 20. The fill origin plays no part in the radial fill.
        const int steps = std::max(1, static_cast<int>(std::ceil(64 * fillAmount_)));
        auto edge = [&](float angle, Vector2& p, Vector2& uv) {
            // the point of the rectangle's border in direction `angle` (0 = up, clockwise)
            float dx = std::sin(angle), dy = std::cos(angle);
            float hx = (max.x - min.x) / 2, hy = (max.y - min.y) / 2;
            // The ray leaves the rectangle at whichever side it reaches first, hence the smaller
            // distance. The huge value stands for a side it runs parallel to and avoids dividing
            // by zero: straight up in a 100 x 50 rectangle gives min(1e30, 25) = 25, the middle of
            // the top edge.
            float t = std::min(dx != 0 ? hx / std::abs(dx) : 1e30f, dy != 0 ? hy / std::abs(dy) : 1e30f);
            p = {c.x + dx * t, c.y + dy * t};
            // The border point's relative place in the rectangle picks the texture coordinate, so
            // the picture is not distorted. A rectangle without extent uses the middle instead of
            // dividing zero by zero.
            float fx = hx > 0 ? (p.x - min.x) / (max.x - min.x) : 0.5f;
            float fy = hy > 0 ? (p.y - min.y) / (max.y - min.y) : 0.5f;
            uv = {uvMin.x + (uvMax.x - uvMin.x) * fx, uvMin.y + (uvMax.y - uvMin.y) * fy};
        };
        const int centre = vh.currentVertCount();
        vh.AddVert({c.x, c.y, 0}, col, uc);
        // Runs to steps inclusive, since n triangles need n + 1 border points.
        for (int i = 0; i <= steps; ++i) {
            float angle = 6.2831853f * fillAmount_ * static_cast<float>(i) / static_cast<float>(steps);
            Vector2 p, uv;
            edge(angle, p, uv);
            vh.AddVert({p.x, p.y, 0}, col, uv);
            if (i > 0) {
                // The border point of step i has index centre + 1 + i, so this joins the centre
                // with the previous point and the one just added. At i = 0 there is no previous
                // point yet.
                vh.AddTriangle(centre, centre + i, centre + i + 1);
            }
        }
        return;
    }
    AddQuad(vh, min, max, uvMin, uvMax, col);
}

void Image::ApplyFields(const nlohmann::json& fields) {
    Graphic::ApplyFields(fields);
    ReadField(fields, "sprite", spriteAssetName_);
    static constexpr std::array<std::pair<const char*, ImageType>, 4> kTypes = {
        {{"Simple", ImageType::Simple},
         {"Sliced", ImageType::Sliced},
         {"Tiled", ImageType::Tiled},
         {"Filled", ImageType::Filled}}};
    if (auto it = fields.find("type"); it != fields.end() && !it->is_null()) {
        SetType(ReadEnum(*it, kTypes, "image type"));
    }
    static constexpr std::array<std::pair<const char*, FillMethod>, 3> kFill = {
        {{"Horizontal", FillMethod::Horizontal},
         {"Vertical", FillMethod::Vertical},
         {"Radial360", FillMethod::Radial360}}};
    if (auto it = fields.find("fillMethod"); it != fields.end() && !it->is_null()) {
        SetFillMethod(ReadEnum(*it, kFill, "fill method"));
    }
    // Read as a plain number without a range check; OnPopulateMesh only tells 0 from everything
    // else.
    if (auto it = fields.find("fillOrigin"); it != fields.end() && !it->is_null()) {
        SetFillOrigin(it->get<int>());
    }
    if (auto it = fields.find("fillAmount"); it != fields.end() && !it->is_null()) {
        SetFillAmount(it->get<float>());
    }
    ReadField(fields, "fillCenter", fillCenter);
    ReadField(fields, "preserveAspect", preserveAspect);
}

// --- RawImage ---

void RawImage::SetTexture(std::shared_ptr<Texture2D> texture) {
    if (texture == texture_) {
        return;
    }
    texture_ = std::move(texture);
    SetVerticesDirty();
    SetMaterialDirty();
}

void RawImage::SetRenderTexture(std::shared_ptr<RenderTexture> texture) {
    if (texture == renderTexture_) {
        return;
    }
    renderTexture_ = std::move(texture);
    SetVerticesDirty();
    SetMaterialDirty();
}

TextureView RawImage::mainTextureView() const {
    // The render texture takes precedence over the texture, and setting it back to null brings the
    // texture back. mainTexture() is not affected and still returns the texture.
    if (renderTexture_) {
        return renderTexture_->view();
    }
    return Graphic::mainTextureView();
}

void RawImage::SetUvRect(Rect rect) {
    if (rect == uvRect_) {
        return;
    }
    uvRect_ = rect;
    SetVerticesDirty();
}

void RawImage::OnPopulateMesh(VertexHelper& vh) {
    Rect r = transform().rect();
    // The uv rectangle is used without clamping, and its y belongs to the bottom edge. A negative
    // size mirrors the picture: x 1 with width -1 runs u from 1 down to 0.
    AddQuad(vh, {r.x, r.y}, {r.x + r.width, r.y + r.height}, {uvRect_.x, uvRect_.y},
            {uvRect_.x + uvRect_.width, uvRect_.y + uvRect_.height}, Color32::From(color()));
}

void RawImage::ApplyFields(const nlohmann::json& fields) {
    Graphic::ApplyFields(fields);
    ReadField(fields, "texture", textureName_);
    if (auto it = fields.find("uvRect"); it != fields.end() && !it->is_null()) {
        if (!it->is_array() || it->size() != 4) {
            throw std::runtime_error("a uvRect is [x, y, width, height], not " + it->dump());
        }
        // All four numbers are read before the setter runs, so an element that is not a number
        // throws and leaves the old rectangle whole.
        SetUvRect(
            {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>(), (*it)[3].get<float>()});
    }
}

}  // namespace engine
