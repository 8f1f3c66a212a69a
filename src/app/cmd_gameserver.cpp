// moonport gameserver: serves the sample game's protocol on a TCP port until SIGINT or SIGTERM.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "net/GameServer.h"

namespace moonport::app {
namespace {

const char* kGameServerHelp =
    "usage: moonport gameserver --port P [options]\n"
    "\n"
    "Serves the sample game's protocol (login, echo, server pushes) on a TCP port, checking the\n"
    "length field, checksum and token of every client packet. Stops on SIGINT or SIGTERM.\n"
    "\n"
    "  --port P           the port to listen on (0: any free port, printed at start)\n"
    "  --host H           the address to listen on (default 127.0.0.1)\n"
    "  --keys FILE        read settings (DES key and IV, checksum prefix, limits) from a key=value file\n"
    "  --set KEY=VALUE    override a setting (for example net.token_window_seconds=60); may be repeated\n"
    "  --help             show this text\n";

std::atomic<GameServer*> g_server{nullptr};

extern "C" void OnStopSignal(int) {
    if (GameServer* server = g_server.load()) {
        server->RequestStop();
    }
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "moonport gameserver: %s\n", message.c_str());
    return 2;
}

}  // namespace

int RunGameServerCommand(int argc, char** argv) {
    std::string host = "127.0.0.1";
    long port = -1;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                throw std::invalid_argument(std::string(name) + " needs a value");
            }
            return argv[++i];
        };
        try {
            if (arg == "--help" || arg == "-h") {
                std::fputs(kGameServerHelp, stdout);
                return 0;
            } else if (arg == "--port") {
                char* end = nullptr;
                const char* text = value("--port");
                port = std::strtol(text, &end, 10);
                if (*text == '\0' || *end != '\0' || port < 0 || port > 65535) {
                    return Fail(std::string("--port takes a number in 0..65535, not '") + text + "'");
                }
            } else if (arg == "--host") {
                host = value("--host");
            } else if (arg == "--keys") {
                engine::BuildSettings::LoadFile(value("--keys"));
            } else if (arg == "--set") {
                const std::string kv = value("--set");
                const auto eq = kv.find('=');
                if (eq == std::string::npos || eq == 0) {
                    return Fail("--set takes KEY=VALUE, not '" + kv + "'");
                }
                engine::BuildSettings::Set(kv.substr(0, eq), kv.substr(eq + 1));
            } else {
                return Fail("unknown option '" + arg + "' (see moonport gameserver --help)");
            }
        } catch (const std::exception& e) {
            return Fail(e.what());
        }
    }
    if (port < 0) {
        return Fail("--port is required (see moonport gameserver --help)");
    }

    // Log lines of the serving loop are delivered at once: it runs on this thread.
    engine::Log::SetMainThread();
    try {
        GameServer server;
        server.Listen(host, static_cast<int>(port));
        g_server = &server;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        std::printf("moonport gameserver: listening on %s:%d\n", host.c_str(), server.port());
        std::fflush(stdout);
        server.Run();
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        g_server = nullptr;
        server.Stop();
        std::printf("moonport gameserver: stopped\n");
        return 0;
    } catch (const std::exception& e) {
        g_server = nullptr;
        std::fprintf(stderr, "moonport gameserver: %s\n", e.what());
        return 1;
    }
}

}  // namespace moonport::app
