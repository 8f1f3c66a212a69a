// A loopback HTTP/1.1 server for tests: serves a directory with ranges, runs form POST handlers,
// injects faults per path (cut connections, flipped bytes, error answers, delays) and logs requests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moonport::test {

// Listens on 127.0.0.1 on a free port from construction to destruction, one thread per
// connection. Every member is thread-safe. Paths are URL paths; "a/b" and "/a/b" are the same.
class HttpTestServer {
  public:
    using FormFields = std::vector<std::pair<std::string, std::string>>;
    // Answers a POST with the given (decoded) form fields; the text is the 200 answer's body.
    using PostHandler = std::function<std::string(const FormFields& fields)>;

    struct LoggedRequest {
        std::string method;
        std::string path;
        std::string range;                // the Range header, empty when absent
        std::uint64_t bodyBytesSent = 0;  // body bytes the server managed to send
    };

    // Faults of one path. Several faults may be active at once; each counts its own answers.
    struct Fault {
        int status = 0;                // answer this status (e.g. 404, 500) instead of the content
        std::int64_t closeAfter = -1;  // close the connection after this many body bytes
        std::int64_t flipOffset = -1;  // offset in the file (or POST answer) of a byte sent inverted
        int delayMs = 0;               // wait this long (on the server) before answering
        bool ignoreRange = false;      // answer 200 with the whole file even when a Range was asked
        std::int64_t extraBytes = 0;   // send this many zero bytes after the content
        bool noLength = false;         // no Content-Length: the body ends when the connection closes
        std::int64_t stallAfter = -1;  // after this many body bytes send nothing more, keep the line open
        int times = -1;                // answers affected; -1 = every answer
    };

    explicit HttpTestServer(std::filesystem::path root);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>/" + path.
    std::string url(std::string_view path = {}) const;
    const std::filesystem::path& root() const;

    void OnPost(std::string_view path, PostHandler handler);

    void AddFault(std::string_view path, Fault fault);
    void CloseAfter(std::string_view path, std::int64_t bytes, int times = 1);
    void FlipByte(std::string_view path, std::int64_t offset, int times = -1);
    void FailWith(std::string_view path, int status, int times = -1);
    void Delay(std::string_view path, int delayMs, int times = -1);
    void IgnoreRange(std::string_view path, int times = -1);
    // The content followed by `bytes` more (zeros), with or without a Content-Length.
    void SendExtra(std::string_view path, std::int64_t bytes, bool withLength = true, int times = -1);
    // Sends `bytes` of the body, then nothing, holding the connection open.
    void StallAfter(std::string_view path, std::int64_t bytes, int times = -1);
    void ClearFaults();

    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests(std::string_view path) const;
    void ClearLog();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace moonport::test
