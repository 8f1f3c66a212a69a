// moonport demo: runs the sample game from the repository's sample package on the desktop
// path, with a fresh data directory.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <memory>
#include "app/Commands.h"

#include "app/ChildProcess.h"

namespace moonport::app {
namespace fs = std::filesystem;

int DemoCommand(int argc, char** argv) {
    std::string sample = "sample/package";
    std::string data = "build/demo-data";
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::puts(
                "usage: moonport demo [--sample DIR] [--data DIR]\n"
                "\n"
                "Runs the sample game (default sample/package) with a fresh data directory\n"
                "(default build/demo-data) until the game ends itself.");
            return 0;
        }
        if (a == "--sample" && i + 1 < argc) {
            sample = argv[++i];
        } else if (a == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else {
            std::fprintf(stderr, "moonport demo: unknown option '%s'\n", a.c_str());
            return 2;
        }
    }
    std::error_code ec;
    fs::remove_all(data, ec);
    // The sample game talks to a game server on loopback; the demo runs one for it.
    int gamePort = 0;
    std::unique_ptr<ChildProcess> gameServer;
    try {
        gameServer = std::make_unique<ChildProcess>(std::vector<std::string>{"gameserver", "--port", "0"});
        gamePort = PortFromLine(gameServer->WaitForLine("listening on"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "moonport demo: cannot start the game server: %s\n", e.what());
        return 1;
    }
    std::printf("moonport demo: game server on 127.0.0.1:%d\n", gamePort);
    std::fflush(stdout);
    std::vector<std::string> args = {
        "--package", sample,     "--data", data,    "--platform",
        "windows",   "--frames", "1200",   "--set", "otherParam=127.0.0.1:" + std::to_string(gamePort)};
    std::vector<char*> raw;
    for (auto& s : args) {
        raw.push_back(s.data());
    }
    int status = RunCommand(static_cast<int>(raw.size()), raw.data());
    int serverStatus = gameServer->Stop();
    std::printf("moonport demo: %s; game server stopped (status %d)\n",
                status == 0 ? "the game ran to its end" : "the game failed", serverStatus);
    return status;
}

}  // namespace moonport::app
