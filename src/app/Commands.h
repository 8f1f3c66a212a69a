// The verbs of the moonport program. Each Add function adds its subcommand (with its options)
// to the root and answers what runs it.
#pragma once

#include "app/Cli.h"

namespace moonport::app {

Verb AddRunVerb(CLI::App& root);
Verb AddPackVerb(CLI::App& root);
Verb AddServeVerb(CLI::App& root);
Verb AddGameServerVerb(CLI::App& root);
Verb AddDemoVerb(CLI::App& root);
Verb AddSettingsVerb(CLI::App& root);
Verb AddKeygenVerb(CLI::App& root);
Verb AddLuaApiVerb(CLI::App& root);
Verb AddTestLuaVerb(CLI::App& root);
Verb AddVerifyVerb(CLI::App& root);
Verb AddNewVerb(CLI::App& root);

}  // namespace moonport::app
