// The script class "ScrollPageControl": the page operations (SetBtnList, OnPointerDown,
// OnPointerUp, OnButtonClick with a 1-based page), ScrollUpCall (told the 1-based page after a
// drag), the current page and the sensitivity.
#include "lua/bind/Binding.h"
#include "luawrap/UiCallbacks.h"
#include "ui/components/NestedScroll.h"

namespace moonport {

const lua::bind::ClassInfo& WrapScrollPageControl() {
    using P = ScrollPageControl;
    using D = lua::bind::Def<P, engine::Component>;
    static const lua::bind::ClassInfo info = D::Class(
        "ScrollPageControl", {
                                 D::Method("SetBtnList", [](P& p, int pages) { p.SetBtnList(pages); }),
                                 D::Method("OnPointerDown", [](P& p) { p.OnPointerDown(); }),
                                 D::Method("OnPointerUp", [](P& p) { p.OnPointerUp(); }),
                                 D::Method("OnButtonClick", [](P& p, int page) { p.OnButtonClick(page); }),
                                 MOONPORT_CALLBACK_PROPERTY(D, P, ScrollUpCall, int),
                                 D::Field("curNum", &P::curNum),
                                 D::Field("scrollSensitivity", &P::scrollSensitivity),
                                 D::ReadOnly("loogNum", [](const P& p) { return p.loogNum; }),
                                 D::ReadOnly("btnList", [](const P& p) { return p.btnList; }),
                             });
    return info;
}

}  // namespace moonport
