// Wires the update phase into the program: the update manager, its hooks into the facade and
// the dialogs, and the headless answer to message boxes (a terminal prompt, or --yes / --no).
// Answered by --yes, a dialog shown again with the same text (a server check that keeps failing)
// is answered after a growing, capped pause; after the set number of repeats the run gives up:
// the dialog is declined and `UpdateGaveUp()` tells the program to exit non-zero.
#pragma once

#include <cstdio>
#include <string>

namespace moonport::app {

enum class DialogAnswer { Prompt, Yes, No };

// The dialogs are shown on `out` (standard output when null).
void InstallUpdatePhase(DialogAnswer answer, std::FILE* out = nullptr);

// The text of the dialog the headless run gave up on, or empty.
const std::string& UpdateGaveUp();

}  // namespace moonport::app
