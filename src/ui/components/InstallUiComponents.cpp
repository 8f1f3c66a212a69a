/*
 * Runs the registration function of each component group, so that layouts can create those
 * components by their type names.
 */
#include "ui/components/InstallUiComponents.h"

#include "ui/components/Behaviours.h"
#include "ui/components/CircularScrollView.h"
#include "ui/components/GuideMask.h"
#include "ui/components/NestedScroll.h"

namespace moonport {

void InstallUiComponents() {
    CircularScrollView::RegisterCircularScrollViews();
    RegisterNestedScrolling();
    RegisterGuideMask();
    RegisterBehaviours();
}

}  // namespace moonport
