// The game's text element: the engine text extended by a localisation key (the element then shows
// the key's text in the current language and refreshes on every language change), a bitmap-font
// switch, and extra space between characters (glyphs moved along each line, keeping the line's
// alignment). Needs the localisation tables and the asset manager.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/widgets/Graphics.h"

namespace moonport {

class AssetRequest;

class TextEx : public engine::Text {
  public:
    // The rich-text tags that produce no glyph (kept as the layouts' authoring data; the
    // spacing step finds them with the toolkit's forward tag scanner, which matches the same
    // forms without a regular expression).
    static constexpr const char* kRichTextRegexPatterns =
        "<b>|</b>|<i>|</i>|<size=.*?>|</size>|<color=.*?>|</color>|<material=.*?>|</material>";

    std::string KeyString;
    bool IsOpenLocalize = false;
    float m_characterSpacing = 0;  // named as layouts and scripts give it

    // With IsOpenLocalize: the key's localised text (also stored as the element's text).
    const std::string& text() override;

    // Refresh from the language tables (subscribed while enabled and localised).
    void OnLocalize();
    // Loads "Assets/UI/BitMapFont/" + name + ".fontsettings" and uses it (no font when it is
    // missing or not a font). The previous font's request is given back.
    void SeleCtFont(const std::string& fontName);

    void OnPopulateMesh(engine::VertexHelper& vh) override;
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;

    // Adds "KeyString", "IsOpenLocalize" and "m_characterSpacing" to the text fields.
    void ApplyFields(const nlohmann::json& fields) override;
    const char* TypeName() const override { return "TextEx"; }
    engine::Component* CloneTo(engine::GameObject& owner) const override;

  private:
    void ApplyCharacterSpacing(engine::VertexHelper& vh);
    int localizeListener_ = 0;
    std::shared_ptr<AssetRequest> fontRequest_;
};

}  // namespace moonport
