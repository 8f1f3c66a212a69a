// The script class "SceneScroll": the progress (0..1) that moves the layers below it, their
// range, and UpdateProgress (by range x progress, or by a given offset).
#include "lua/bind/Binding.h"
#include "ui/components/NestedScroll.h"

namespace moonport {

const lua::bind::ClassInfo& WrapSceneScroll() {
    using S = SceneScroll;
    using D = lua::bind::Def<S, engine::Component>;
    static const lua::bind::ClassInfo info =
        D::Class("SceneScroll", {
                                    D::Field("progress", &S::progress),
                                    D::ReadOnly("range", [](const S& s) { return s.range; }),
                                    D::Method(
                                        "UpdateProgress", [](S& s) { s.UpdateProgress(); },
                                        [](S& s, float offset) { s.UpdateProgress(offset); }),
                                });
    return info;
}

}  // namespace moonport
