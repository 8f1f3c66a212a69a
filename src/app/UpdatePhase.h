// Wires the update phase into the program: the update manager, its hooks into the facade and
// the dialogs, and the headless answer to message boxes (a terminal prompt, or --yes / --no).
#pragma once

namespace moonport::app {

enum class DialogAnswer { Prompt, Yes, No };

void InstallUpdatePhase(DialogAnswer answer);

}  // namespace moonport::app
