// moonport serve: a static content server for development, answering single byte ranges, until
// SIGINT or SIGTERM. Production serves the same tree from any HTTP server or CDN.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <chrono>
#include <sstream>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "app/Cli.h"
#include "app/Commands.h"
#include "shell/Defaults.h"

namespace moonport::app {
namespace fs = std::filesystem;
namespace {

struct ServeOptions {
    std::string dir;
    std::string host = std::string(app_defaults::kHost);
    int port = app_defaults::kServePort;
    bool quiet = false;
    long rate = 0;
    std::string clientConfig;
};

constexpr std::size_t kReadBlock = 64 * 1024;
constexpr time_t kKeepAliveSeconds = 2;
// Requests served on one connection before it is closed.
constexpr std::size_t kKeepAliveRequests = 1000000;

int Fail(const std::string& message) {
    std::fprintf(stderr, "moonport serve: %s\n", message.c_str());
    return 2;
}

std::string ContentType(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".json") {
        return "application/json";
    }
    if (ext == ".txt") {
        return "text/plain; charset=utf-8";
    }
    if (ext == ".html") {
        return "text/html; charset=utf-8";
    }
    return "application/octet-stream";
}

// The file a URL path names under root, or nothing when it does not name a regular file inside
// root (parent steps, links that lead out of the tree, directories).
std::optional<fs::path> Resolve(const fs::path& root, const std::string& urlPath) {
    if (urlPath.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    fs::path relative = fs::path(urlPath).relative_path();
    for (const auto& part : relative) {
        if (part == "..") {
            return std::nullopt;
        }
    }
    std::error_code ec;
    fs::path full = fs::canonical(root / relative, ec);
    if (ec || !fs::is_regular_file(full, ec)) {
        return std::nullopt;
    }
    auto [rootEnd, fullIt] = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
    if (rootEnd != root.end()) {
        return std::nullopt;
    }
    return full;
}

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

enum class RangeAnswer { Whole, Part, Unsatisfiable };

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n" against a file of `size` bytes. Several
// ranges, or a unit other than bytes, are answered with the whole file, as the protocol allows.
RangeAnswer ParseRange(std::string_view header, std::uint64_t size, ByteRange& out) {
    constexpr std::string_view kUnit = "bytes=";
    if (header.substr(0, kUnit.size()) != kUnit || header.find(',') != std::string_view::npos) {
        return RangeAnswer::Whole;
    }
    header.remove_prefix(kUnit.size());
    const auto dash = header.find('-');
    if (dash == std::string_view::npos) {
        return RangeAnswer::Whole;
    }
    auto number = [](std::string_view text, std::uint64_t& value) {
        if (text.empty() || text.size() > 19 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        value = std::stoull(std::string(text));
        return true;
    };
    const std::string_view first = header.substr(0, dash);
    const std::string_view last = header.substr(dash + 1);
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (first.empty()) {
        if (!number(last, b)) {
            return RangeAnswer::Whole;
        }
        if (b == 0 || size == 0) {
            return RangeAnswer::Unsatisfiable;
        }
        out.length = std::min(b, size);
        out.start = size - out.length;
        return RangeAnswer::Part;
    }
    if (!number(first, a) || (!last.empty() && (!number(last, b) || b < a))) {
        return RangeAnswer::Whole;
    }
    if (a >= size) {
        return RangeAnswer::Unsatisfiable;
    }
    const std::uint64_t end = last.empty() ? size - 1 : std::min(b, size - 1);
    out.start = a;
    out.length = end - a + 1;
    return RangeAnswer::Part;
}

void ServeFile(const fs::path& root, const httplib::Request& req, httplib::Response& res, long rate) {
    const auto path = Resolve(root, req.path);
    if (!path) {
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
    }
    std::error_code ec;
    const std::uint64_t size = fs::file_size(*path, ec);
    auto file = std::make_shared<std::ifstream>(*path, std::ios::binary);
    if (ec || !*file) {
        res.status = 500;
        res.set_content("cannot read the file\n", "text/plain");
        return;
    }
    ByteRange range{0, size};
    res.status = 200;
    if (req.has_header("Range")) {
        switch (ParseRange(req.get_header_value("Range"), size, range)) {
            case RangeAnswer::Whole:
                range = {0, size};
                break;
            case RangeAnswer::Part:
                res.status = 206;
                res.set_header("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                                    std::to_string(range.start + range.length - 1) + "/" +
                                                    std::to_string(size));
                break;
            case RangeAnswer::Unsatisfiable:
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                range = {0, 0};
                break;
        }
    }
    // httplib would cut the parsed ranges out of what we send a second time (and it does not
    // bound them by the file's size); the range is answered above, so it must see none.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Cache-Control", "no-cache");
    if (range.length == 0) {
        res.set_content("", ContentType(*path));
        return;
    }
    const std::uint64_t start = range.start;
    res.set_content_provider(
        static_cast<std::size_t>(range.length), ContentType(*path),
        [file, start, rate](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::array<char, kReadBlock> block;
            std::size_t n = std::min(length, block.size());
            if (rate > 0) {
                // Paced on the server's worker thread: a tenth of the rate per block.
                n = std::min<std::size_t>(n, static_cast<std::size_t>(std::max(1L, rate / 10)));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            file->seekg(static_cast<std::streamoff>(start + offset));
            file->read(block.data(), static_cast<std::streamsize>(n));
            if (static_cast<std::size_t>(file->gcount()) != n) {
                return false;  // the file shrank under us: end the connection
            }
            return sink.write(block.data(), n);
        });
}

}  // namespace

int RunServe(const ServeOptions& options);

Verb AddServeVerb(CLI::App& root) {
    auto o = std::make_shared<ServeOptions>();
    CLI::App* cmd = AddVerbCommand(
        root, "serve", "serve a content directory over HTTP with byte ranges (SIGINT/SIGTERM stop it)",
        "Serves the files under DIR (the output of moonport pack) over HTTP for development, with\n"
        "single byte ranges (\"Range: bytes=...\") for resumed downloads. Stops on SIGINT or SIGTERM.");
    cmd->add_option("DIR", o->dir, "the directory to serve")->required();
    cmd->add_option("--port", o->port, "the port to listen on (0: any free port)")
        ->type_name("P")
        ->check(PortNumber());
    cmd->add_option("--host", o->host, "the address to listen on")->type_name("H");
    cmd->add_flag("--quiet", o->quiet, "do not print a line per request");
    cmd->add_option("--rate", o->rate,
                    "send at most BYTES per second per transfer (to watch progress on loopback)")
        ->type_name("BYTES")
        ->check(WholeNumber());
    cmd->add_option("--client-config", o->clientConfig,
                    "answer the center server's client-configuration query (POST /connector/client) with the "
                    "contents of file F")
        ->type_name("F");
    return {cmd, [o] { return RunServe(*o); }};
}

int RunServe(const ServeOptions& options) {
    const std::string& host = options.host;
    const long port = options.port;
    const bool quiet = options.quiet;
    const long rate = options.rate;
    std::optional<std::string> clientConfig;
    if (!options.clientConfig.empty()) {
        std::ifstream in(options.clientConfig, std::ios::binary);
        if (!in) {
            return Fail("Failed to read the client configuration '" + options.clientConfig +
                        "': " + std::strerror(errno) + ".");
        }
        std::stringstream content;
        content << in.rdbuf();
        clientConfig = content.str();
    }
    const std::optional<std::string> dir = options.dir;
    std::error_code ec;
    const fs::path root = fs::canonical(*dir, ec);
    if (ec || !fs::is_directory(root, ec)) {
        return Fail("Failed to serve '" + *dir + "': the directory does not exist.");
    }

    // The signals are taken by sigwait below; every thread (the server's pool included, which
    // inherits the mask) leaves them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    auto restoreSignals = [&] { pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr); };

    httplib::Server server;
    // httplib's default also sets SO_REUSEPORT, which would let a second server share the port
    // silently; a busy port must be an error.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // An idle keep-alive connection holds its worker (and so a stop) this long.
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    // A client fetching thousands of files reuses its connections for all of them (httplib's
    // default closes a connection after 5 requests, costing a new handshake every few files).
    server.set_keep_alive_max_count(kKeepAliveRequests);
    // Small answers (version files, short bundles) must not wait for delayed acknowledgements.
    server.set_tcp_nodelay(true);
    server.Get(".*", [&root, rate](const httplib::Request& req, httplib::Response& res) {
        ServeFile(root, req, res, rate);
    });
    if (clientConfig) {
        server.Post("/connector/client",
                    [answer = *clientConfig](const httplib::Request&, httplib::Response& res) {
                        res.set_content(answer, "application/json");
                    });
    }
    if (!quiet) {
        server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            const std::string range = req.get_header_value("Range");
            std::fprintf(stderr, "moonport serve: %s %s %d%s%s\n", req.method.c_str(), req.path.c_str(),
                         res.status, range.empty() ? "" : " ", range.c_str());
        });
    }
    int bound = -1;
    errno = 0;
    if (port == 0) {
        bound = server.bind_to_any_port(host);
    } else if (server.bind_to_port(host, static_cast<int>(port))) {
        bound = static_cast<int>(port);
    }
    if (bound <= 0) {
        const int error = errno;
        restoreSignals();
        std::fprintf(stderr, "moonport serve: Failed to listen on '%s:%ld': %s.\n", host.c_str(), port,
                     error != 0 ? std::strerror(error) : "the address cannot be used");
        return 1;
    }
    std::printf("moonport serve: listening on %s:%d\n", host.c_str(), bound);
    std::fflush(stdout);

    std::atomic<bool> ended{false};
    const pthread_t mainThread = pthread_self();
    std::thread listener([&] {
        server.listen_after_bind();
        ended = true;
        // Wakes the sigwait below when the server ends by itself.
        pthread_kill(mainThread, SIGTERM);
    });
    int received = 0;
    while (!ended) {
        if (sigwait(&stopSignals, &received) == 0) {
            break;
        }
    }
    const bool failed = ended.load();
    server.stop();
    listener.join();
    // A SIGTERM sent by the listener after stop() may still be pending; take it before unblocking.
    timespec none{0, 0};
    while (sigtimedwait(&stopSignals, nullptr, &none) > 0) {
    }
    restoreSignals();
    if (failed) {
        std::fprintf(stderr, "moonport serve: the server stopped unexpectedly\n");
        return 1;
    }
    std::printf("moonport serve: stopped\n");
    return 0;
}

}  // namespace moonport::app
