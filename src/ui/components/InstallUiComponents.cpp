#include "ui/components/InstallUiComponents.h"

#include "ui/components/CircularScrollView.h"

namespace moonport {

void InstallUiComponents() {
    CircularScrollView::RegisterCircularScrollViews();
}

}  // namespace moonport
