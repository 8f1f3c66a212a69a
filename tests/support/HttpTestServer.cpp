/*
 * Serves files under a root directory over HTTP on a loopback port and spoils chosen answers on
 * request. One thread accepts connections, and each connection gets its own thread looping in
 * Serve: ReadRequest parses a request, then Answer logs it, merges the faults queued for its path
 * into one Plan and sends a status, a handler's reply or file bytes. Cuts, stalls and flipped
 * bytes take effect in SendBody. One mutex guards the state these threads share with the test's
 * calls, and Stop wakes and joins the threads before it closes their descriptors.
 */
#include "support/HttpTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "engine/core/Bytes.h"

namespace moonport::test {
namespace {

// Checked before each recv while the end of the head is being sought, so the buffer can pass this
// bound by up to one chunk before the request is refused.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kSendBlock = 64 * 1024;

// Handlers, faults and log queries are all keyed through this, so "a.bin" and "/a.bin" name the
// same entry. An empty path becomes "/".
std::string NormalisePath(std::string_view path) {
    std::string out(path);
    if (out.empty() || out.front() != '/') {
        out.insert(out.begin(), '/');
    }
    return out;
}

// "%41" becomes 4 * 16 + 1 = 65, the letter A. A percent sign without two hex digits after it is
// kept as it stands. The plus sign means a space in form bodies only, so request paths are decoded
// with plusIsSpace false.
std::string Decode(std::string_view text, bool plusIsSpace) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && engine::HexDigitValue(text[i + 1]) >= 0 &&
            engine::HexDigitValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(engine::HexDigitValue(text[i + 1]) * 16 +
                                            engine::HexDigitValue(text[i + 2])));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Splits on '&' and '=' before decoding, so an encoded "%26" inside a value does not end the pair.
// Order and duplicate names are kept: "a=1&&b" gives a with "1" and b with an empty value, and the
// empty pair is skipped.
HttpTestServer::FormFields ParseForm(std::string_view body) {
    HttpTestServer::FormFields fields;
    while (!body.empty()) {
        auto amp = body.find('&');
        std::string_view pair = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        auto eq = pair.find('=');
        std::string_view name = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        fields.emplace_back(Decode(name, true), Decode(value, true));
    }
    return fields;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // tolower is undefined for negative values other than EOF, which a plain char above 127
        // could be.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            // A fault can force a code that is not listed, and the status line still needs a
            // phrase.
            return "Status";
    }
}

struct ParsedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    bool close = false;

    // The name must be given in lower case. A missing header and an empty one look the same to the
    // caller.
    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// "bytes=a-b", "bytes=a-" or "bytes=-n" against `size`; nullopt when malformed or unsatisfiable.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseRange(std::string_view value,
                                                                  std::uint64_t size) {
    // The result holds inclusive offsets. With a size of 100, "bytes=10-19" gives 10 and 19,
    // "bytes=90-" gives 90 and 99, and "bytes=-30" gives 70 and 99.
    value = Trim(value);
    if (value.substr(0, 6) != "bytes=") {
        return std::nullopt;
    }
    value.remove_prefix(6);
    auto dash = value.find('-');
    // A comma means several ranges, which would need a multipart answer, so the whole header is
    // refused.
    if (dash == std::string_view::npos || value.find(',') != std::string_view::npos) {
        return std::nullopt;
    }
    auto number = [](std::string_view digits, std::uint64_t& out) {
        // Nineteen decimal digits always fit in 64 bits, so stoull below cannot overflow.
        if (digits.empty() || digits.size() > 19 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        out = std::stoull(std::string(digits));
        return true;
    };
    std::string_view head = value.substr(0, dash);
    std::string_view tail = value.substr(dash + 1);
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (head.empty()) {
        std::uint64_t suffix = 0;
        if (!number(tail, suffix) || suffix == 0 || size == 0) {
            return std::nullopt;
        }
        // A suffix longer than the file selects all of it: for "bytes=-500" and a size of 100,
        // first is 100 - 100 = 0.
        first = size - std::min(suffix, size);
        last = size - 1;
    } else {
        // An empty file fails here for any start, which also keeps size - 1 below from wrapping
        // around.
        if (!number(head, first) || first >= size) {
            return std::nullopt;
        }
        last = size - 1;
        if (!tail.empty()) {
            if (!number(tail, last) || last < first) {
                return std::nullopt;
            }
            last = std::min(last, size - 1);
        }
    }
    return std::make_pair(first, last);
}

}  // namespace

struct HttpTestServer::Impl {
    // The atomic member makes this type immovable. It lives in a std::list, whose elements stay in
    // place, because the connection's thread keeps a reference to it.
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    // What the faults of a path ask of one answer.
    struct Plan {
        // Zero means that no status is forced; for closeAfter and stallAfter, -1 means off, since
        // 0 is a real position before the first body byte.
        int status = 0;
        std::int64_t closeAfter = -1;
        std::vector<std::int64_t> flips;
        int delayMs = 0;
        bool ignoreRange = false;
        std::int64_t extraBytes = 0;
        bool noLength = false;
        std::int64_t stallAfter = -1;
    };

    std::filesystem::path root;
    int listenFd = -1;
    int wakeFds[2] = {-1, -1};
    int port = 0;
    std::thread acceptThread;

    // Guards the members below it. The ones above are set before the accept thread starts, so the
    // server's threads read them without the lock.
    mutable std::mutex mutex;
    std::condition_variable stopSignal;
    bool stopping = false;
    std::list<Connection> connections;
    std::map<std::string, PostHandler> postHandlers;
    std::map<std::string, std::vector<Fault>> faults;
    std::vector<LoggedRequest> log;

    void Start();
    void Stop();
    void AcceptLoop();
    void Serve(int fd);
    bool ReadRequest(int fd, std::string& buffer, ParsedRequest& request);
    bool Answer(int fd, const ParsedRequest& request);
    Plan TakePlan(const std::string& path);
    bool SendAll(int fd, std::string_view data);
    bool SendStatus(int fd, int status, bool head, bool close, const std::string& extraHeaders = {});
    // Sends a body read by `read(offset, buffer, count)`, applying flips (at `origin` + offset)
    // and the cut. False when the connection is to be closed.
    bool SendBody(int fd, std::uint64_t origin, std::uint64_t length, const Plan& plan,
                  const std::function<bool(std::uint64_t, char*, std::size_t)>& read,
                  std::uint64_t* sent = nullptr);
    // Holds a connection open without sending until the peer closes it or the server stops.
    void Hold(int fd);
};

void HttpTestServer::Impl::Start() {
    if (::pipe2(wakeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("HttpTestServer: pipe failed: ") + std::strerror(errno));
    }
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        throw std::runtime_error(std::string("HttpTestServer: socket failed: ") + std::strerror(errno));
    }
    int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // the kernel picks a free port
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 64) != 0) {
        throw std::runtime_error(std::string("HttpTestServer: bind failed: ") + std::strerror(errno));
    }
    // Reads back the port the kernel chose, which port() and url() report.
    socklen_t length = sizeof address;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    // Started last, since the loop reads listenFd and wakeFds without a lock.
    acceptThread = std::thread([this] { AcceptLoop(); });
}

// Also cleans up after a Start that failed halfway: descriptors still at -1 are skipped, and so is
// an accept thread that never started. The accept thread is joined first because it is the one
// that adds to and erases from the connection list.
void HttpTestServer::Impl::Stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
        for (auto& connection : connections) {
            ::shutdown(connection.fd, SHUT_RDWR);  // wakes a thread blocked in recv or send
        }
    }
    // Ends the waits of delayed answers. The flag was set under the mutex, so a thread about to
    // wait cannot miss it.
    stopSignal.notify_all();
    if (wakeFds[1] >= 0) {
        char byte = 1;
        // Nothing reads this byte, so the pipe stays readable and the accept loop sees it whenever
        // it next polls.
        [[maybe_unused]] auto ignored = ::write(wakeFds[1], &byte, 1);
    }
    if (acceptThread.joinable()) {
        acceptThread.join();
    }
    // No new connection can appear now; the list is ours.
    for (auto& connection : connections) {
        ::shutdown(connection.fd, SHUT_RDWR);
        // The descriptor is closed only after the join, because the thread may use it until it
        // ends.
        connection.thread.join();
        ::close(connection.fd);
    }
    connections.clear();
    for (int fd : {listenFd, wakeFds[0], wakeFds[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void HttpTestServer::Impl::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Tested before accepting, so a stop request wins over a client that is waiting.
        if (fds[1].revents != 0) {
            return;
        }
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Headers and body go out in separate sends. Without this option a small second send could
        // be held back until the peer acknowledges the first.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex);
        // Reap connections whose threads have ended; their descriptors are closed only here, so
        // Stop never shuts down a number that was reused.
        for (auto it = connections.begin(); it != connections.end();) {
            // The flag is the last thing a connection's thread sets, so the join here is brief.
            // Ended connections stay in the list until another client arrives or Stop runs.
            if (it->finished.load()) {
                it->thread.join();
                ::close(it->fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
        // Stop may have set the flag while this client was being accepted, so the client is
        // dropped instead of getting a thread.
        if (stopping) {
            ::close(fd);
            return;
        }
        auto& connection = connections.emplace_back();
        connection.fd = fd;
        connection.thread = std::thread([this, fd, &connection] {
            Serve(fd);
            connection.finished.store(true);
        });
    }
}

// Keeps the connection open across requests, with one buffer for all of them, until a read fails,
// Answer returns false or the client asked to close. It only shuts the socket down, which tells
// the peer at once; closing the descriptor is left to AcceptLoop or Stop.
void HttpTestServer::Impl::Serve(int fd) {
    std::string buffer;
    for (;;) {
        ParsedRequest request;
        if (!ReadRequest(fd, buffer, request)) {
            break;
        }
        if (!Answer(fd, request) || request.close) {
            break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
}

// Leaves in `buffer` whatever arrived beyond this request, so a client may send the next one
// early. Returns false on a malformed request line, an oversized head, or a connection that ended
// or failed.
bool HttpTestServer::Impl::ReadRequest(int fd, std::string& buffer, ParsedRequest& request) {
    std::size_t headEnd;
    char chunk[8192];
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHeadBytes) {
            return false;
        }
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
    std::string_view head(buffer.data(), headEnd);
    auto lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    auto sp1 = requestLine.find(' ');
    auto sp2 = requestLine.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) {
        return false;
    }
    request.method = std::string(requestLine.substr(0, sp1));
    std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    // The query is dropped before decoding, so an encoded "%3F" remains part of the path.
    target = target.substr(0, target.find('?'));
    request.path = NormalisePath(Decode(target, false));
    std::string_view version = requestLine.substr(sp2 + 1);
    std::string_view rest = lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            // A repeated header overwrites the earlier one.
            request.headers[Lower(Trim(line.substr(0, colon)))] = std::string(Trim(line.substr(colon + 1)));
        }
    }
    std::string connection = Lower(request.Header("connection"));
    // HTTP/1.0 closes by default and later versions stay open by default; the Connection header
    // overrides either.
    request.close = connection == "close" || (version == "HTTP/1.0" && connection != "keep-alive");
    std::size_t bodyLength = 0;
    if (auto length = request.Header("content-length"); !length.empty()) {
        bodyLength = std::stoull(length);
    }
    // The views used above point into the buffer, so the head can be erased only once all parsing
    // is done. The 4 covers the blank line that ends it.
    buffer.erase(0, headEnd + 4);
    while (buffer.size() < bodyLength) {
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
    request.body = buffer.substr(0, bodyLength);
    buffer.erase(0, bodyLength);
    return true;
}

// Must be called with the mutex held, as it counts down the stored faults. Any request for the
// path uses up a turn, HEAD included. All live faults are merged into one plan instead of being
// played one after another.
HttpTestServer::Impl::Plan HttpTestServer::Impl::TakePlan(const std::string& path) {
    Plan plan;
    auto it = faults.find(path);
    if (it == faults.end()) {
        return plan;
    }
    for (auto& fault : it->second) {
        // Zero is a spent fault, which stays in the list but is passed over. A negative count is
        // never decremented, so that fault lasts until ClearFaults.
        if (fault.times == 0) {
            continue;
        }
        if (fault.times > 0) {
            --fault.times;
        }
        // The first live fault with a status wins.
        if (fault.status != 0 && plan.status == 0) {
            plan.status = fault.status;
        }
        if (fault.closeAfter >= 0) {
            // The earliest cut wins: 500 and 200 give 200. Stalls below are merged alike, while
            // delays add up, so 100 and 50 make 150.
            plan.closeAfter =
                plan.closeAfter < 0 ? fault.closeAfter : std::min(plan.closeAfter, fault.closeAfter);
        }
        if (fault.flipOffset >= 0) {
            plan.flips.push_back(fault.flipOffset);
        }
        plan.delayMs += fault.delayMs;
        plan.ignoreRange = plan.ignoreRange || fault.ignoreRange;
        plan.extraBytes += fault.extraBytes;
        plan.noLength = plan.noLength || fault.noLength;
        if (fault.stallAfter >= 0) {
            plan.stallAfter =
                plan.stallAfter < 0 ? fault.stallAfter : std::min(plan.stallAfter, fault.stallAfter);
        }
    }
    return plan;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error return, where SIGPIPE would by default end the whole test process.
bool HttpTestServer::Impl::SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The body repeats the status line's text, so 404 sends "404 Not Found" with a length of 13. For
// HEAD the length is still announced but the body is left out. `close` only adds the header; Serve
// does the closing.
bool HttpTestServer::Impl::SendStatus(int fd, int status, bool head, bool close,
                                      const std::string& extraHeaders) {
    std::string body = std::to_string(status) + " " + Reason(status);
    std::string text = "HTTP/1.1 " + body +
                       "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n" + extraHeaders + (close ? "Connection: close\r\n" : "") + "\r\n";
    if (!head) {
        text += body;
    }
    return SendAll(fd, text);
}

void HttpTestServer::Impl::Hold(int fd) {
    for (;;) {
        {
            // Locked just for the check, so other threads are not blocked during the poll. The 50
            // ms poll limit has the flag looked at again even when the socket stays quiet.
            std::lock_guard lock(mutex);
            if (stopping) {
                return;
            }
        }
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 50);
        if (ready > 0) {
            char byte;
            // Peeking tells a closed peer, which reads as 0 bytes, from one that has sent more
            // data, and consumes nothing.
            ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got <= 0 || (p.revents & (POLLHUP | POLLERR)) != 0) {
                return;
            }
        } else if (ready < 0 && errno != EINTR) {
            return;
        }
    }
}

// Offsets count from the start of this body, while flips are positions in the whole resource, with
// `origin` as the link between the two. Cuts and stalls are therefore relative to a ranged answer,
// but a flip hits the same file byte whichever range is asked for.
bool HttpTestServer::Impl::SendBody(int fd, std::uint64_t origin, std::uint64_t length, const Plan& plan,
                                    const std::function<bool(std::uint64_t, char*, std::size_t)>& read,
                                    std::uint64_t* sent) {
    std::uint64_t limit = length;
    // A cut at or past the end of the body has no effect.
    bool cut = plan.closeAfter >= 0 && static_cast<std::uint64_t>(plan.closeAfter) < length;
    if (cut) {
        limit = static_cast<std::uint64_t>(plan.closeAfter);
    }
    // Compared with the limit after the cut, so the earlier of the two wins. For 1000 bytes cut at
    // 600, a stall at 200 sends 200 and holds, while a stall at 700 is dropped and the cut
    // applies.
    bool stall = plan.stallAfter >= 0 && static_cast<std::uint64_t>(plan.stallAfter) < limit;
    if (stall) {
        limit = static_cast<std::uint64_t>(plan.stallAfter);
    }
    std::vector<char> block(kSendBlock);
    for (std::uint64_t offset = 0; offset < limit;) {
        // The last block shrinks to the limit, so cuts and stalls land on the exact byte.
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kSendBlock, limit - offset));
        if (!read(offset, block.data(), count)) {
            return false;
        }
        for (std::int64_t flip : plan.flips) {
            auto at = static_cast<std::uint64_t>(flip);
            if (at >= origin + offset && at < origin + offset + count) {
                // With origin 1000 and offset 65536, a flip at 66546 inverts block[10].
                block[at - origin - offset] = static_cast<char>(~block[at - origin - offset]);
            }
        }
        if (!SendAll(fd, std::string_view(block.data(), count))) {
            return false;
        }
        offset += count;
        if (sent != nullptr) {
            *sent += count;
        }
    }
    if (stall) {
        Hold(fd);
        return false;
    }
    // After a cut the peer still expects the announced bytes, so the connection cannot carry
    // another answer.
    return !cut;
}

bool HttpTestServer::Impl::Answer(int fd, const ParsedRequest& request) {
    std::string range = request.Header("range");
    Plan plan;
    std::optional<PostHandler> handler;
    std::size_t logIndex = 0;
    {
        // The request is logged before any byte of its answer goes out, so a client that has seen
        // the response can already find it in the log. The handler is copied so that it can run
        // without the lock and may itself call the server's locking methods.
        std::lock_guard lock(mutex);
        logIndex = log.size();
        log.push_back({request.method, request.path, range});
        plan = TakePlan(request.path);
        if (auto it = postHandlers.find(request.path); it != postHandlers.end()) {
            handler = it->second;
        }
    }
    if (plan.delayMs > 0) {
        std::unique_lock lock(mutex);
        // The wait releases the mutex, so other connections carry on, and Stop can end it early.
        stopSignal.wait_for(lock, std::chrono::milliseconds(plan.delayMs), [this] { return stopping; });
        if (stopping) {
            return false;
        }
    }
    bool head = request.method == "HEAD";
    // A forced status goes ahead of handlers and files, and skips the cut, stall and flips. The
    // delay has already been served by now.
    if (plan.status != 0) {
        return SendStatus(fd, plan.status, head, request.close);
    }
    if (request.method == "POST") {
        if (!handler) {
            return SendStatus(fd, 404, false, request.close);
        }
        std::string body = (*handler)(ParseForm(request.body));
        std::string text =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n" + (request.close ? "Connection: close\r\n" : "") + "\r\n";
        // Handler replies honour cuts, stalls and flips, with flips counted from the start of the
        // reply. Extra bytes, a missing length and ranges apply to files only.
        return SendAll(fd, text) &&
               SendBody(fd, 0, body.size(), plan, [&](std::uint64_t at, char* out, std::size_t n) {
                   std::memcpy(out, body.data() + at, n);
                   return true;
               });
    }
    if (request.method != "GET" && !head) {
        return SendStatus(fd, 405, head, request.close);
    }
    std::filesystem::path relative = std::filesystem::path(request.path.substr(1)).lexically_normal();
    if (relative.empty() || *relative.begin() == "..") {
        return SendStatus(fd, 403, head, request.close);
    }
    std::filesystem::path file = root / relative;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return SendStatus(fd, 404, head, request.close);
    }
    std::uint64_t size = std::filesystem::file_size(file, ec);
    std::uint64_t first = 0;
    std::uint64_t length = size;
    int status = 200;
    std::string extra;
    if (!range.empty() && !plan.ignoreRange) {
        auto parsed = ParseRange(range, size);
        if (!parsed) {
            return SendStatus(fd, 416, head, request.close,
                              "Content-Range: bytes */" + std::to_string(size) + "\r\n");
        }
        first = parsed->first;
        // Both ends are inclusive, so 70 to 99 is 30 bytes.
        length = parsed->second - parsed->first + 1;
        status = 206;
        extra = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(parsed->second) + "/" +
                std::to_string(size) + "\r\n";
    }
    const std::uint64_t extraBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(plan.extraBytes, 0));
    // Without a Content-Length the end of the body can be told only by the connection closing, so
    // closing is announced here and the return value at the end enforces it.
    const bool close = request.close || plan.noLength;
    std::string text =
        "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
        "\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n" +
        (plan.noLength ? std::string() : "Content-Length: " + std::to_string(length + extraBytes) + "\r\n") +
        extra + (close ? "Connection: close\r\n" : "") + "\r\n";
    if (!SendAll(fd, text)) {
        return false;
    }
    if (head) {
        return true;
    }
    std::ifstream in(file, std::ios::binary);
    // The only seek. SendBody asks for blocks in ascending order, so the reader below relies on
    // the stream position and uses `at` just to find where the file part ends.
    in.seekg(static_cast<std::streamoff>(first));
    std::uint64_t sent = 0;
    bool open = SendBody(
        fd, first, length + extraBytes, plan,
        [&](std::uint64_t at, char* out, std::size_t n) {
            // With 10 bytes from the file and 5 extra, a block of 15 reads 10 and is filled up
            // with 5 zeros. A file that has become shorter fails the read and ends the connection.
            std::size_t fromFile =
                at < length ? static_cast<std::size_t>(std::min<std::uint64_t>(n, length - at)) : 0;
            if (fromFile > 0 && !in.read(out, static_cast<std::streamsize>(fromFile))) {
                return false;
            }
            std::memset(out + fromFile, 0, n - fromFile);
            return true;
        },
        &sent);
    {
        std::lock_guard lock(mutex);
        log[logIndex].bodyBytesSent = sent;
    }
    return open && !plan.noLength;
}

// The destructor does not run when a constructor throws, so whatever Start had opened is released
// here before the error is passed on.
HttpTestServer::HttpTestServer(std::filesystem::path root) : impl_(std::make_unique<Impl>()) {
    impl_->root = std::move(root);
    try {
        impl_->Start();
    } catch (...) {
        impl_->Stop();
        throw;
    }
}

HttpTestServer::~HttpTestServer() {
    impl_->Stop();
}

int HttpTestServer::port() const {
    return impl_->port;
}

// The path gets a leading slash if needed but no percent-encoding, so special characters must
// arrive already escaped.
std::string HttpTestServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + NormalisePath(path);
}

const std::filesystem::path& HttpTestServer::root() const {
    return impl_->root;
}

// A second handler for the same path replaces the first; a request that already copied the old one
// finishes with it.
void HttpTestServer::OnPost(std::string_view path, PostHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->postHandlers[NormalisePath(path)] = std::move(handler);
}

// Faults on one path pile up, and TakePlan merges those still live. The helpers below each fill in
// one kind of fault and queue it here.
void HttpTestServer::AddFault(std::string_view path, Fault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults[NormalisePath(path)].push_back(fault);
}

// The headers still announce the full length: with 100 bytes of a 1000-byte file, the client is
// told 1000 and gets 100 before the close.
void HttpTestServer::CloseAfter(std::string_view path, std::int64_t bytes, int times) {
    Fault fault;
    fault.closeAfter = bytes;
    fault.times = times;
    AddFault(path, fault);
}

void HttpTestServer::FlipByte(std::string_view path, std::int64_t offset, int times) {
    Fault fault;
    fault.flipOffset = offset;
    fault.times = times;
    AddFault(path, fault);
}

void HttpTestServer::FailWith(std::string_view path, int status, int times) {
    Fault fault;
    fault.status = status;
    fault.times = times;
    AddFault(path, fault);
}

// With `withLength` the announced length includes the extra zeros, so 10 file bytes and 5 extra
// are declared as 15. Otherwise no length is sent and the closing connection marks the end.
void HttpTestServer::SendExtra(std::string_view path, std::int64_t bytes, bool withLength, int times) {
    Fault fault;
    fault.extraBytes = bytes;
    fault.noLength = !withLength;
    fault.times = times;
    AddFault(path, fault);
}

// Unlike a cut, the connection stays open and silent after these bytes, until the client closes it
// or the server stops.
void HttpTestServer::StallAfter(std::string_view path, std::int64_t bytes, int times) {
    Fault fault;
    fault.stallAfter = bytes;
    fault.times = times;
    AddFault(path, fault);
}

void HttpTestServer::Delay(std::string_view path, int delayMs, int times) {
    Fault fault;
    fault.delayMs = delayMs;
    fault.times = times;
    AddFault(path, fault);
}

// The client gets a 200 with the whole file, as from a server without range support.
void HttpTestServer::IgnoreRange(std::string_view path, int times) {
    Fault fault;
    fault.ignoreRange = true;
    fault.times = times;
    AddFault(path, fault);
}

// An answer already under way keeps the plan it took.
void HttpTestServer::ClearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

// Returns a copy, so the caller can walk it while connection threads go on logging.
std::vector<HttpTestServer::LoggedRequest> HttpTestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

// Logged paths are decoded and have no query, so `path` must be given in that form to match.
std::vector<HttpTestServer::LoggedRequest> HttpTestServer::requests(std::string_view path) const {
    std::string wanted = NormalisePath(path);
    std::lock_guard lock(impl_->mutex);
    std::vector<LoggedRequest> out;
    for (const auto& entry : impl_->log) {
        if (entry.path == wanted) {
            out.push_back(entry);
        }
    }
    return out;
}

void HttpTestServer::ClearLog() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

}  // namespace moonport::test
