// The script class "TextEx" (a Text): the localisation key and switch, character spacing, the
// localisation refresh and the bitmap-font switch.
#include <string>

#include "lua/bind/Binding.h"
#include "ui/TextEx.h"

namespace moonport {

// Names engine::Text as the base class and still declares "text" again, so that reads and writes
// are resolved on TextEx and use its own text and SetText where it declares them.
const lua::bind::ClassInfo& WrapTextEx() {
    using D = lua::bind::Def<TextEx, engine::Text>;
    static const lua::bind::ClassInfo info = D::Class(
        "TextEx", {
                      D::Property(
                          "text", [](TextEx& t) { return t.text(); },
                          [](TextEx& t, const std::string& value) { t.SetText(value); }),
                      D::Field("KeyString", &TextEx::KeyString),
                      D::Field("IsOpenLocalize", &TextEx::IsOpenLocalize),
                      D::Property(
                          "m_characterSpacing", [](const TextEx& t) { return t.m_characterSpacing; },
                          [](TextEx& t, float s) {
                              // The spacing is a plain member, so storing it alone tells nobody
                              // that it changed.
                              t.m_characterSpacing = s;
                              // Marks the geometry as out of date after the new value is stored,
                              // so a rebuild uses the new spacing.
                              t.SetVerticesDirty();
                          }),
                      D::Method("OnLocalize", [](TextEx& t) { t.OnLocalize(); }),
                      D::Method("SeleCtFont", [](TextEx& t, const std::string& name) { t.SeleCtFont(name); }),
                  });
    return info;
}

}  // namespace moonport
