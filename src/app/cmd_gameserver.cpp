// moonport gameserver: serves the sample game's protocol on a TCP port until SIGINT or SIGTERM.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/Cli.h"
#include "app/Commands.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "net/GameServer.h"
#include "shell/Defaults.h"

namespace moonport::app {
namespace {

// Binds the command line to a shared options record and, when the verb runs, blocks the calling
// thread in the server's loop until a signal ends it. The signal handler reaches the server only
// through a global pointer, which is published before the handlers are installed. The exit status
// is 2 for refused settings, 1 for an exception and 0 after a requested stop.
struct GameServerOptions {
    std::string host = std::string(app_defaults::kHost);
    int port = app_defaults::kGameServerPort;
    SettingsOptions settings;
    LogOptions log;
};

// Not an owner: it points at the server on RunGameServer's stack. While it is null the handler
// does nothing.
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

int RunGameServer(const GameServerOptions& options);

Verb AddGameServerVerb(CLI::App& root) {
    auto o = std::make_shared<GameServerOptions>();
    CLI::App* cmd = AddVerbCommand(
        root, "gameserver", "serve the sample game protocol on a TCP port (SIGINT/SIGTERM stop it)",
        "Serves the sample game's protocol (login, echo, server pushes) on a TCP port, checking the\n"
        "length field, checksum and token of every client packet. Stops on SIGINT or SIGTERM.");
    cmd->add_option("--port", o->port, "the port to listen on (0: any free port, printed at start)")
        ->type_name("P")
        ->check(PortNumber());
    cmd->add_option("--host", o->host, "the address to listen on")->type_name("H");
    AddSettingsOptions(*cmd, o->settings);
    AddLogOptions(*cmd, o->log);
    // The action shares ownership of the record, so the fields bound to the options above outlive
    // this function.
    return {cmd, [o] { return RunGameServer(*o); }};
}

int RunGameServer(const GameServerOptions& options) {
    ApplyLogOptions(options.log);
    if (std::string problem = ApplySettings(options.settings); !problem.empty()) {
        return Fail(problem);
    }
    const std::string& host = options.host;
    const int port = options.port;

    // Log lines of the serving loop are delivered at once: it runs on this thread.
    engine::Log::SetMainThread();
    try {
        GameServer server;
        server.Listen(host, static_cast<int>(port));
        // Published before sigaction: a stop signal that found null here would be swallowed, and
        // Run would go on serving.
        g_server = &server;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        // The port is asked of the server, because with --port 0 the requested number is not the
        // one in use.
        std::printf("moonport gameserver: listening on %s:%d\n", host.c_str(), server.port());
        // Output to a pipe is buffered in blocks; without the flush a script waiting for the port
        // would see nothing while Run blocks.
        std::fflush(stdout);
        server.Run();
        // With the default actions back first, a second Ctrl+C during Stop ends the process at
        // once.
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
