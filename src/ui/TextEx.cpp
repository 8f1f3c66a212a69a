/*
 * Extends the engine's text element with text looked up by key, selectable bitmap fonts and extra
 * space between characters. While enabled, a localised element listens for the language refresh
 * and looks its key up again. Spacing is applied to the finished mesh by moving glyph quads
 * sideways, so it depends on the line data and stored text matching that mesh.
 */
#include "ui/TextEx.h"

#include <vector>

#include "assets/Assets.h"
#include "engine/content/Asset.h"
#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/widgets/FontEngine.h"
#include "engine/widgets/RichText.h"
#include "ui/Defaults.h"
#include "ui/Localization.h"

namespace moonport {

// A localised element looks its key up on each call and stores the result before returning it, so
// reading the text also updates it.
const std::string& TextEx::text() {
    if (IsOpenLocalize) {
        StoreText(Localization::Get(KeyString));
    }
    return storedText();
}

void TextEx::OnLocalize() {
    if (IsOpenLocalize) {
        SetText(Localization::Get(KeyString));
    }
}

void TextEx::OnEnable() {
    engine::Text::OnEnable();
    // An id of 0 means not registered, so enabling twice adds one listener. IsOpenLocalize is read
    // here, so turning it on later takes effect at the next enabling. The listener goes through a
    // handle and does nothing once the element is gone.
    if (IsOpenLocalize && localizeListener_ == 0) {
        engine::Handle<engine::Component> self(static_cast<engine::Component*>(this));
        localizeListener_ = LocalizationManager::OnLocalize.AddListener([self] {
            if (auto* t = dynamic_cast<TextEx*>(self.get())) {
                t->OnLocalize();
            }
        });
    }
}

void TextEx::OnDisable() {
    if (localizeListener_ != 0) {
        LocalizationManager::OnLocalize.RemoveListener(localizeListener_);
        localizeListener_ = 0;
    }
    engine::Text::OnDisable();
}

void TextEx::OnDestroy() {
    // Does nothing when OnDisable has already removed the listener and set the id to 0.
    if (localizeListener_ != 0) {
        LocalizationManager::OnLocalize.RemoveListener(localizeListener_);
        localizeListener_ = 0;
    }
    if (fontRequest_) {
        Assets::UnloadAsset(fontRequest_);
        fontRequest_.reset();
    }
    engine::Text::OnDestroy();
}

// Loads the new font before giving back the old request, so choosing the same font again does not
// release it in between. A failed load passes a null font to SetFont.
void TextEx::SeleCtFont(const std::string& fontName) {
    auto request = Assets::LoadAsset(std::string(ui::kBitmapFontPrefix) + fontName + ui::kBitmapFontExtension,
                                     engine::Font::kTypeName);
    std::shared_ptr<engine::Font> font;
    if (request) {
        font = engine::AssetCast<engine::Font>(request->asset);
    }
    // The font in use keeps its request; the one it replaces is given back.
    if (fontRequest_) {
        Assets::UnloadAsset(fontRequest_);
    }
    fontRequest_ = std::move(request);
    SetFont(std::move(font));
}

void TextEx::OnPopulateMesh(engine::VertexHelper& vh) {
    engine::Text::OnPopulateMesh(vh);
    if (m_characterSpacing != 0) {
        ApplyCharacterSpacing(vh);
    }
}

// Relies on the mesh having six vertices per visible character, in text order; whitespace and
// rich-text tags are taken to have no quad.
void TextEx::ApplyCharacterSpacing(engine::VertexHelper& vh) {
    std::vector<engine::UIVertex> stream;
    vh.GetUIVertexStream(stream);
    const auto& lines = cachedTextGenerator().lines();
    const std::u32string chars = engine::DecodeUtf8(storedText());
    const int anchor = static_cast<int>(alignment());
    float f = 0;
    if (anchor < 0 || anchor > 8) {
        engine::Log::Error("Invalid Convertions Here!");
    } else {
        // Anchors come in rows of three, so the remainder 0, 1 or 2 gives 0 for left, 0.5 for
        // centre and 1 for right.
        f = (anchor % 3) * 0.5f;
    }
    size_t glyphBase = 0;
    for (size_t li = 0; li < lines.size(); ++li) {
        const size_t start = static_cast<size_t>(lines[li].startCharIdx);
        // A line ends where the next begins, the last one at the end of the text; empty lines are
        // skipped.
        const size_t end =
            li + 1 < lines.size() ? static_cast<size_t>(lines[li + 1].startCharIdx) : chars.size();
        if (start >= end || start >= chars.size()) {
            continue;
        }
        const std::u32string_view line(chars.data() + start, std::min(end, chars.size()) - start);
        std::vector<bool> marked(line.size(), false);
        if (supportRichText()) {
            for (const auto& m : engine::ScanRichTags(line)) {
                for (int k = 0; k < m.length; ++k) {
                    marked[static_cast<size_t>(m.start + k)] = true;
                }
            }
        }
        size_t n = 0;
        for (size_t i = 0; i < line.size(); ++i) {
            if (!marked[i] && !engine::IsWhiteSpace(line[i])) {
                ++n;
            }
        }
        for (size_t j = 0; j < n; ++j) {
            // Spreads the glyphs and shifts the line back by its alignment. With spacing 4 and
            // three glyphs, centred text moves by -6, -2 and 2, left-aligned text by 0, 4 and 8.
            const float offset =
                m_characterSpacing * static_cast<float>(j) - f * (m_characterSpacing * static_cast<float>(n));
            for (size_t v = 0; v < 6; ++v) {
                const size_t index = (glyphBase + j) * 6 + v;
                // The mesh may hold fewer quads than the text has characters.
                if (index < stream.size()) {
                    stream[index].position.x += offset;
                }
            }
        }
        // Counts the glyphs of the lines so far, which is where the next line's quads start.
        glyphBase += n;
    }
    vh.Clear();
    vh.AddUIVertexTriangleStream(stream);
}

void TextEx::ApplyFields(const nlohmann::json& fields) {
    engine::Text::ApplyFields(fields);
    engine::ReadField(fields, "KeyString", KeyString);
    engine::ReadField(fields, "IsOpenLocalize", IsOpenLocalize);
    engine::ReadField(fields, "m_characterSpacing", m_characterSpacing);
}

// The listener id and font request are not copied: each element releases its own, and a shared one
// would be given back twice.
engine::Component* TextEx::CloneTo(engine::GameObject& owner) const {
    auto* copy = owner.AddComponent<TextEx>();
    CopyTextTo(*copy);
    copy->KeyString = KeyString;
    copy->IsOpenLocalize = IsOpenLocalize;
    copy->m_characterSpacing = m_characterSpacing;
    return copy;
}

}  // namespace moonport
