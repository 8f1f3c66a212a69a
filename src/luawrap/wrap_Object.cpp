/*
 * Exposes engine assets to scripts through three read-only properties, computed from the asset at
 * each read.
 */
#include <string>

#include "engine/content/Asset.h"
#include "lua/bind/Binding.h"

namespace moonport {

// Engine assets as scripts see them: name and type, and the text of text assets.
const lua::bind::ClassInfo& WrapObject() {
    using D = lua::bind::Def<engine::Asset>;
    static const lua::bind::ClassInfo info = D::Class(
        "Object", {
                      D::ReadOnly("name", [](const engine::Asset& a) { return a.name(); }),
                      D::ReadOnly("type", [](const engine::Asset& a) { return std::string(a.TypeName()); }),
                      D::ReadOnly("text",
                                  [](const engine::Asset& a) -> std::optional<std::string> {
                                      // The property exists on all assets, so the kind is checked
                                      // at each read. An asset that is not a text asset yields no
                                      // value instead of an error, and a script can simply test
                                      // the result.
                                      if (auto* t = dynamic_cast<const engine::TextAsset*>(&a)) {
                                          return t->text();
                                      }
                                      return std::nullopt;
                                  }),
                  });
    return info;
}

}  // namespace moonport
