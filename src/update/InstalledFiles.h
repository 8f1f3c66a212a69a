// What is installed in an update directory, seen as files: the installed version list, the
// mark of an install under way and the repair of one that was cut off.
#pragma once

#include <string>
#include <vector>

#include "updatestore/VFile.h"

namespace moonport::installed {

// The installed list ("ver" of the update directory). A missing one is an empty list (a fresh
// installation whose package carries no resource version); a damaged one is logged and read as
// empty too, so that the update fetches everything again instead of failing on every start.
// Either way the table of Versions (updateData_ with update, else baseData_) is left empty.
std::vector<VFile> LoadList(const std::string& path, bool update);

// The mark of an install under way: written before downloads start replacing files, removed
// once the installed list describes what they brought.
std::string MarkerPath(const std::string& updatePath);
// Writes the mark; a failure is logged (the install goes on unmarked).
void Mark(const std::string& updatePath);
void Unmark(const std::string& updatePath);

// After an install that was cut off (the mark is there): each record of the installed list
// takes the length and hash of the file that is there (a loose file, else the disk's entry when
// withDisk), so the list never lies; then the mark goes. Nothing happens without the mark.
void RepairInterrupted(const std::string& updatePath, bool withDisk);

}  // namespace moonport::installed
