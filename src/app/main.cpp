// moonport: the shell's command-line entry.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/Commands.h"

namespace {

void PrintUsage() {
    std::puts(
        "usage: moonport <command> [options]\n"
        "\n"
        "commands:\n"
        "  run         boot the shell from a package's first scene and run the frame loop\n"
        "  pack        build a content source tree into a package or a content-server tree\n"
        "  serve       serve a content directory over HTTP with byte ranges (SIGINT/SIGTERM stop it)\n"
        "  gameserver  serve the sample game protocol on a TCP port (SIGINT/SIGTERM stop it)\n"
        "  demo        run the sample game from sample/package end to end\n"
        "  lua-api     write the script API reference (docs/lua-api.md)\n"
        "  --help      show this text\n"
        "\n"
        "Each command takes --help for its options.");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage();
        return argc < 2 ? 2 : 0;
    }
    std::string verb = argv[1];
    if (verb == "run") {
        return moonport::app::RunCommand(argc - 2, argv + 2);
    }
    if (verb == "pack") {
        return moonport::app::RunPackCommand(argc - 2, argv + 2);
    }
    if (verb == "serve") {
        return moonport::app::RunServeCommand(argc - 2, argv + 2);
    }
    if (verb == "gameserver") {
        return moonport::app::RunGameServerCommand(argc - 2, argv + 2);
    }
    if (verb == "lua-api") {
        return moonport::app::LuaApiCommand(argc - 2, argv + 2);
    }
    if (verb == "demo") {
        return moonport::app::DemoCommand(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "moonport: unknown command '%s' (see moonport --help)\n", verb.c_str());
    return 2;
}
