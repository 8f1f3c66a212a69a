// The verbs of the moonport program; each takes the arguments after its own name.
#pragma once

namespace moonport::app {

int RunCommand(int argc, char** argv);
int DemoCommand(int argc, char** argv);
int RunGameServerCommand(int argc, char** argv);
int RunServeCommand(int argc, char** argv);
int RunPackCommand(int argc, char** argv);
int LuaApiCommand(int argc, char** argv);

}  // namespace moonport::app
