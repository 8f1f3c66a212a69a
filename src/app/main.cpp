// moonport: the shell's command-line entry. Verbs are added as their subsystems land.
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void PrintUsage() {
    std::puts(
        "usage: moonport <command> [options]\n"
        "\n"
        "commands:\n"
        "  demo        run the sample game end to end\n"
        "  --help      show this text");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage();
        return argc < 2 ? 2 : 0;
    }
    std::string verb = argv[1];
    if (verb == "demo") {
        std::puts("moonport demo: the shell boots once the boot subsystem is built.");
        return 0;
    }
    std::fprintf(stderr, "moonport: unknown command '%s' (see moonport --help)\n", verb.c_str());
    return 2;
}
