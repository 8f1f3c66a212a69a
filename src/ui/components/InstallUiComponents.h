// Makes the list, paging, guide and small behaviour components known to layouts under their
// type names. Safe to call more than once.
#pragma once

namespace moonport {

void InstallUiComponents();

}  // namespace moonport
