/*
 * Serves many clients from one thread with a poll loop over non-blocking sockets. Listen must come
 * before Run; Start does both and gives the loop a thread of its own. Received bytes are cut into
 * packets, checked by Accept and answered by Handle, and the answers gather in the connection's
 * outbox, which Queue and Flush send as far as the socket takes them. The amount still waiting
 * there decides whether the client is read further, so a slow reader holds back its own requests.
 * Other threads reach the loop through atomics and a pipe that wakes poll.
 */
#include "net/GameServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "net/ByteArrayBuffer.h"
#include "net/Defaults.h"
#include "net/Wire.h"

namespace moonport {
namespace {

namespace proto = game_protocol;

// Client packets carry at least a checksum, a token, a message id and an error code.
constexpr std::int32_t kClientMinLength = 20;
constexpr std::size_t kReadChunk = 64 * 1024;

#ifdef MSG_NOSIGNAL
// Sending to a peer that has closed would otherwise raise SIGPIPE, which ends the process by
// default; with the flag send fails with EPIPE and Flush drops just that connection.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::string PeerName(const sockaddr_storage& addr) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (addr.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
        port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
        port = ntohs(a.sin6_port);
    }
    // An IPv6 address gets no brackets: ::1 on port 9000 becomes ::1:9000, so the port is what
    // follows the last colon, which Replayed relies on.
    return std::string(host) + ":" + std::to_string(port);
}

}  // namespace

// State of the serving loop. It has no lock, so while Run is active it must be touched by the
// serving thread alone; stats reads atomic copies kept in GameServer instead.
struct GameServer::Impl {
    // Owns its descriptor: removing the element from the list closes the socket. A copy would
    // close the same descriptor twice.
    struct Connection {
        int fd = -1;
        std::string peer;
        ByteArrayBuffer buffer;
        PacketQueue packets;
        // Zero until the first packet is accepted. Accepted counters are above zero, so Accept
        // also takes zero as the sign of a first packet.
        std::int32_t lastSendCount = 0;
        // Tells this connection from the ones before it (for the replay check).
        std::uint64_t serial = 0;
        // Encoded replies. The bytes before outboxSent have gone out and those from it on still
        // wait, so outboxSent never exceeds the size.
        engine::Bytes outbox;
        std::size_t outboxSent = 0;
        // Set instead of destroying the connection on the spot, since callers up to Run still hold
        // references to it; Run removes it later in the round.
        bool closing = false;

        Connection(int f, std::string p, std::int32_t maxPacketSize)
            : fd(f), peer(std::move(p)), buffer(maxPacketSize, kClientMinLength) {}
        ~Connection() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    };

    Impl(PacketCodec c, Options o) : codec(std::move(c)), options(o) {}

    using Clock = std::chrono::steady_clock;

    PacketCodec codec;
    Options options;
    int listenFd = -1;
    std::string listenName;
    std::list<Connection> connections;
    // Accept's rest after running out of descriptors or memory.
    Clock::time_point acceptResumes{};
    int acceptBackoffMs = 0;
    int acceptFailures = 0;
    int failuresSinceLog = 0;
    // Accepted packets (token and checksum) with the time they were seen, oldest first.
    struct Seen {
        std::string key;
        std::int64_t time;
    };
    // Holds the same keys as seen, in order of arrival, so the oldest can be dropped without a
    // search; entries must be added and removed in both together.
    std::deque<Seen> seenOrder;
    // The connection a remembered first packet last opened: its address and serial.
    struct Opener {
        std::string host;
        std::uint64_t serial = 0;
    };
    std::unordered_map<std::string, Opener> seen;
    std::uint64_t lastSerial = 0;
    std::unordered_set<std::uint64_t> openSerials;

    std::int64_t Queued(const Connection& c) const {
        return static_cast<std::int64_t>(c.outbox.size() - c.outboxSent);
    }
    // Whether a connection's first packet is a replay: the same bytes opened another connection
    // within the window that is still open, or that came from another address. The same client
    // connecting again from its address once its connection closed (a restart within the token's
    // second sends the very same login) is not. Remembers the packet's latest connection.
    bool Replayed(const PacketCodec::ClientPacket& p, const Connection& c, std::int64_t now);

    void Accept();
    void ReadFrom(Connection& c);
    // Handles the packets read so far while the connection's replies leave room.
    void Process(Connection& c);
    void Accept(Connection& c, engine::ByteView packet);
    void Handle(Connection& c, const PacketCodec::ClientPacket& p);
    void Reply(Connection& c, std::int32_t id, std::int32_t error, engine::ByteView body);
    void Queue(Connection& c, engine::ByteView bytes);
    void Flush(Connection& c);
    // Closes a connection after logging what could not be done and why.
    void Drop(Connection& c, std::string_view doing, const std::string& why);
};

GameServer::Options GameServer::OptionsFromSettings() {
    Options o{};
    o.tokenWindowSeconds = static_cast<int>(engine::BuildSettings::GetInt(
        net::defaults::kTokenWindowSetting, net::defaults::kTokenWindowSeconds));
    o.maxPacketSize = static_cast<std::int32_t>(
        engine::BuildSettings::GetInt(net::defaults::kMaxPacketSizeSetting, net::defaults::kMaxPacketSize));
    o.outboxLimit = engine::BuildSettings::GetInt(net::defaults::kServerOutboxLimitSetting,
                                                  net::defaults::kServerOutboxLimit);
    o.readPause = engine::BuildSettings::GetInt(net::defaults::kServerReadPauseSetting,
                                                net::defaults::kServerReadPause);
    o.memoryBudget = engine::BuildSettings::GetInt(net::defaults::kServerMemoryBudgetSetting,
                                                   net::defaults::kServerMemoryBudget);
    return o;
}

GameServer::GameServer() : GameServer(PacketCodec::FromSettings(), OptionsFromSettings()) {}

GameServer::GameServer(PacketCodec codec, Options options)
    : impl_(std::make_unique<Impl>(std::move(codec), options)) {
    if (options.maxPacketSize < kClientMinLength) {
        throw std::invalid_argument("the largest packet length " + std::to_string(options.maxPacketSize) +
                                    " cannot hold a client packet");
    }
    int wake[2];
    // Both ends are non-blocking: Run drains the pipe until read fails, and RequestStop must not
    // hang when the pipe is full.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ThrowErrno("[GameServer] Failed to create the wake-up pipe");
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
}

GameServer::~GameServer() {
    Stop();
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void GameServer::Listen(const std::string& host, int port) {
    if (port < 0 || port > 65535) {
        throw std::runtime_error("[GameServer] Failed to listen on '" + host + ":" + std::to_string(port) +
                                 "': the port is outside 0..65535.");
    }
    const std::string where = host + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        throw std::runtime_error("[GameServer] Failed to listen on '" + where +
                                 "': " + (rc != 0 ? ::gai_strerror(rc) : "no address") + ".");
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
    // Just the first address found is tried. The listener must not block: Accept calls accept4
    // until nothing is pending, and a blocking call would then stall all clients.
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        ThrowErrno("[GameServer] Failed to listen on '" + where + "'");
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        ThrowErrno("[GameServer] Failed to listen on '" + where + "'");
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    // An earlier listener is closed only once the new one works, so a failed Listen leaves it in
    // place.
    if (impl_->listenFd >= 0) {
        ::close(impl_->listenFd);
    }
    impl_->listenFd = fd;
    impl_->listenName = PeerName(bound);
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    engine::Log::Info("[GameServer] Listening on '" + impl_->listenName + "'.");
}

void GameServer::Start(const std::string& host, int port) {
    if (thread_.joinable()) {
        throw std::runtime_error("[GameServer] Failed to start on '" + host + "': it is already running.");
    }
    Listen(host, port);
    // Clears the request a previous Stop left, before the thread starts, or the loop would end at
    // once. A wake-up byte still in the pipe costs just one extra round.
    stopRequested_ = false;
    thread_ = std::thread([this] { Run(); });
}

GameServer::Stats GameServer::stats() const {
    Stats out;
    // Run publishes these values each round before it polls. They are loaded one by one, so a
    // reading may mix two rounds.
    out.queuedBytes = queuedBytes_.load();
    out.connections = connections_.load();
    out.pausedConnections = pausedConnections_.load();
    out.acceptFailures = acceptFailures_.load();
    return out;
}

void GameServer::RequestStop() noexcept {
    // The flag goes first so that the loop, once woken by the byte, finds it set.
    stopRequested_.store(true);
    const char c = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_, &c, 1);
}

void GameServer::Stop() {
    RequestStop();
    if (thread_.joinable()) {
        thread_.join();
    }
    impl_->connections.clear();
    if (impl_->listenFd >= 0) {
        ::close(impl_->listenFd);
        impl_->listenFd = -1;
    }
}

void GameServer::Run() {
    if (impl_->listenFd < 0) {
        throw std::runtime_error("[GameServer] Failed to serve: Listen was not called.");
    }
    Impl& s = *impl_;
    std::vector<pollfd> fds;
    std::vector<Impl::Connection*> polled;
    while (!stopRequested_.load()) {
        fds.clear();
        polled.clear();
        // The slots are fixed: 0 is the wake-up pipe, 1 the listener, and connection i of polled
        // sits at i + 2. A resting listener keeps its slot with no events asked for.
        fds.push_back({wakeRead_, POLLIN, 0});
        // The listener rests while accept lacks descriptors: polled, it would wake at once again.
        const auto now = Impl::Clock::now();
        const bool accepting = now >= s.acceptResumes;
        fds.push_back({s.listenFd, static_cast<short>(accepting ? POLLIN : 0), 0});
        std::int64_t queued = 0;
        for (const auto& c : s.connections) {
            queued += s.Queued(c);
        }
        // Measured once per round. With the default limits, 32 clients with 1 MiB waiting each
        // reach the 32 MiB budget. Then those with replies waiting are held back, while one with
        // an empty outbox is still read.
        const bool overBudget = queued >= s.options.memoryBudget;
        int paused = 0;
        for (auto& c : s.connections) {
            short events = 0;
            // A connection whose replies wait is not read (nor any while the budget is spent):
            // its requests stay in the network's buffers until it takes its replies.
            if (c.packets.empty() && s.Queued(c) < s.options.readPause && !(overBudget && s.Queued(c) > 0)) {
                events |= POLLIN;
            } else {
                ++paused;
            }
            if (c.outboxSent < c.outbox.size()) {
                events |= POLLOUT;
            }
            fds.push_back({c.fd, events, 0});
            polled.push_back(&c);
        }
        queuedBytes_.store(queued);
        connections_.store(static_cast<int>(s.connections.size()));
        pausedConnections_.store(paused);
        acceptFailures_.store(s.acceptFailures);
        int timeoutMs = -1;
        if (!accepting) {
            // duration_cast cuts off the fraction, so 1 ms is added: 49.7 ms left gives 50.
            // Without it the last fraction would give a timeout of 0 and the loop would spin.
            timeoutMs =
                static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(s.acceptResumes - now).count()) +
                1;
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno("[GameServer] Failed to wait for connections");
        }
        // Empties the pipe, then goes back to test the stop flag. Sockets that were ready as well
        // are not lost, since poll reports them again.
        if (fds[0].revents != 0) {
            char drain[64];
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
            continue;
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            Impl::Connection& c = *polled[i];
            const short ev = fds[i + 2].revents;
            if ((ev & (POLLIN | POLLHUP | POLLERR)) != 0 && !c.closing) {
                s.ReadFrom(c);
            }
            if ((ev & POLLOUT) != 0 && !c.closing) {
                s.Flush(c);
            }
            // A connection with packets left over is not polled for input, so they are taken up
            // here, after Flush may have made room.
            if (!c.packets.empty() && !c.closing && !(overBudget && s.Queued(c) > 0)) {
                s.Process(c);
            }
        }
        // The pointers in polled are not used from here on, so closed connections can go.
        // Forgetting the serial lets the same client connect again with the same first packet, as
        // Replayed allows.
        s.connections.remove_if([&s](const Impl::Connection& c) {
            if (c.closing) {
                s.openSerials.erase(c.serial);
            }
            return c.closing;
        });
        if (fds[1].revents != 0) {
            s.Accept();
        }
    }
}

void GameServer::Impl::Accept() {
    for (;;) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int err = errno;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // The waiting connection stays in the backlog; trying again at once would spin.
                ++acceptFailures;
                // The rest doubles from 50 ms: 100, 200, 400, 800, then 1000 instead of 1600,
                // where it stays.
                acceptBackoffMs = acceptBackoffMs == 0
                                      ? net::defaults::kAcceptBackoffFirstMs
                                      : std::min(acceptBackoffMs * 2, net::defaults::kAcceptBackoffMaxMs);
                acceptResumes = Clock::now() + std::chrono::milliseconds(acceptBackoffMs);
                // Logs the first failure, then stays quiet until the rest reaches its maximum. The
                // sixth failure in a row thus gives the second line, counting 6; the counter
                // restarts, and each further failure at the maximum is logged.
                if (failuresSinceLog++ == 0 || acceptBackoffMs == net::defaults::kAcceptBackoffMaxMs) {
                    engine::Log::Error("[GameServer] Failed to accept on '" + listenName +
                                       "': " + std::strerror(err) + "; trying again in " +
                                       std::to_string(acceptBackoffMs) + " ms (" +
                                       std::to_string(failuresSinceLog) + " failures).");
                    if (acceptBackoffMs == net::defaults::kAcceptBackoffMaxMs) {
                        failuresSinceLog = 0;
                    }
                }
            } else if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR && err != ECONNABORTED) {
                engine::Log::Error("[GameServer] Failed to accept on '" + listenName +
                                   "': " + std::strerror(err) + ".");
            }
            return;
        }
        acceptBackoffMs = 0;
        failuresSinceLog = 0;
        connections.emplace_back(fd, PeerName(addr), options.maxPacketSize);
        connections.back().serial = ++lastSerial;
        openSerials.insert(lastSerial);
        engine::Log::Info("[GameServer] Client '" + connections.back().peer + "' connected.");
    }
}

void GameServer::Impl::ReadFrom(Connection& c) {
    std::uint8_t chunk[kReadChunk];
    // One recv per round, so a client that sends without pause cannot keep the others waiting.
    // What does not fit the chunk stays in the socket, and poll reports it again.
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return;
        }
        Drop(c, "receive from", std::strerror(errno));
        return;
    }
    if (n == 0) {
        engine::Log::Info("[GameServer] Client '" + c.peer + "' disconnected.");
        c.closing = true;
        return;
    }
    c.buffer.pushByteArray(engine::ByteView(chunk, static_cast<std::size_t>(n)));
    c.buffer.splitInto(c.packets);
    Process(c);
}

void GameServer::Impl::Process(Connection& c) {
    // Requests wait while the replies of this connection do: one read may hold thousands.
    while (!c.packets.empty() && !c.closing && Queued(c) < options.readPause) {
        // Accept works on a view of the front packet, so the pop has to wait until it returns.
        Accept(c, c.packets.front());
        c.packets.pop();
    }
    // Tested once the queue is empty, so packets split off before the buffer broke are still
    // handled.
    if (c.packets.empty() && c.buffer.broken() && !c.closing) {
        Drop(c, "accept a packet from", c.buffer.brokenReason());
    }
}

void GameServer::Impl::Accept(Connection& c, engine::ByteView packet) {
    PacketCodec::ClientPacket p;
    try {
        // The checks go from the packet's form to its time, its counter and its history. A
        // PacketError from one of them ends in the catch below, which closes the connection
        // without a reply.
        p = codec.DecodeClient(packet);
        const PacketCodec::TokenFields token = codec.ReadToken(p.token);
        // Widened to 64 bits before subtracting. With the default window of 300, a skew of 300 or
        // -300 passes and 301 does not.
        const std::int64_t skew = static_cast<std::int64_t>(token.time) - PacketCodec::TokenTimeNow();
        if (std::llabs(skew) > options.tokenWindowSeconds) {
            throw PacketError("the token time is " + std::to_string(skew) +
                              " s from the server clock (window " +
                              std::to_string(options.tokenWindowSeconds) + " s)");
        }
        // The counter must grow but may skip: after 5, 9 passes while 5 and 4 are refused. A first
        // packet needs at least 1.
        if (token.sendCount <= c.lastSendCount) {
            throw PacketError("send counter " + std::to_string(token.sendCount) + " does not follow " +
                              std::to_string(c.lastSendCount));
        }
        // A connection's first packet must be new: a recorded one replayed on a new connection
        // would pass the counter check, which starts again for each connection.
        if (c.lastSendCount == 0 && Replayed(p, c, PacketCodec::TokenTimeNow())) {
            throw PacketError("the same packet opened another connection before (a replay)");
        }
        c.lastSendCount = token.sendCount;
    } catch (const PacketError& e) {
        Drop(c, "accept a packet from", e.what());
        return;
    }
    Handle(c, p);
}

bool GameServer::Impl::Replayed(const PacketCodec::ClientPacket& p, const Connection& c, std::int64_t now) {
    // The checksum covers the token, the id and the body: the same pair means the same bytes.
    std::string key(reinterpret_cast<const char*>(p.token.data()), p.token.size());
    // Adds the checksum as 4 bytes, lowest first: 0x01020304 becomes 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) {
        key.push_back(static_cast<char>((p.checksum >> shift) & 0xFF));
    }
    // A token may be a full window ahead when first seen and stays valid for a window past its own
    // time, so with 300 s its packet can return for 600 s; hence twice the window. At the size
    // limit the oldest entry goes early to leave room for the new one.
    while (!seenOrder.empty() && (seenOrder.front().time < now - 2ll * options.tokenWindowSeconds ||
                                  seenOrder.size() >= net::defaults::kReplayMemory)) {
        seen.erase(seenOrder.front().key);
        seenOrder.pop_front();
    }
    // Cut at the last colon, since an IPv6 address has colons itself. The port is left out because
    // it usually changes with each connection.
    const std::string host = c.peer.substr(0, c.peer.rfind(':'));
    if (auto it = seen.find(key); it != seen.end()) {
        if (openSerials.count(it->second.serial) != 0 || it->second.host != host) {
            return true;
        }
        // The earlier connection is gone and the address matches, so this counts as a reconnect.
        // The entry keeps its first time, which is enough because the same bytes carry the same
        // token time.
        it->second.serial = c.serial;
        return false;
    }
    seen.emplace(key, Opener{host, c.serial});
    seenOrder.push_back({std::move(key), now});
    return false;
}

void GameServer::Impl::Handle(Connection& c, const PacketCodec::ClientPacket& p) {
    switch (p.messageId) {
        case proto::kLogin: {
            if (p.body.empty() || p.body.size() > proto::kMaxNameLength) {
                Reply(c, proto::kLogin, proto::kErrorBadRequest, {});
                return;
            }
            const std::string name = engine::ToText(p.body);
            engine::Log::Info("[GameServer] Client '" + c.peer + "' logged in as '" + name + "'.");
            Reply(c, proto::kLogin, proto::kErrorNone, engine::AsBytes("welcome, " + name));
            Reply(
                c, proto::kNotice, proto::kErrorNone,
                engine::AsBytes("Moonport game server: " + std::to_string(connections.size()) + " online."));
            return;
        }
        case proto::kEcho:
            Reply(c, proto::kEcho, proto::kErrorNone, p.body);
            return;
        case proto::kPushRequest: {
            // A body of the wrong size becomes count 0, so the range test below refuses it
            // together with bad numbers.
            const std::int32_t count = p.body.size() == 4 ? wire::ReadInt32(p.body.data()) : 0;
            if (count < 1 || count > proto::kMaxPushCount) {
                Reply(c, proto::kPushRequest, proto::kErrorBadRequest, {});
                return;
            }
            engine::Bytes burst;
            burst.reserve(static_cast<std::size_t>(count) * (wire::kServerHeaderSize + 4));
            for (std::int32_t i = 1; i <= count; ++i) {
                std::uint8_t seq[4];
                wire::WriteInt32(seq, i);
                PacketCodec::AppendServer(burst, proto::kPush, proto::kErrorNone, engine::ByteView(seq, 4));
            }
            Queue(c, burst);
            return;
        }
        default:
            Reply(c, p.messageId, proto::kErrorUnknownMessage, {});
            return;
    }
}

void GameServer::Impl::Reply(Connection& c, std::int32_t id, std::int32_t error, engine::ByteView body) {
    Queue(c, PacketCodec::EncodeServer(id, error, body));
}

void GameServer::Impl::Queue(Connection& c, engine::ByteView bytes) {
    if (c.outboxSent == c.outbox.size()) {
        c.outbox.clear();
        c.outboxSent = 0;
    }
    // Tested before appending, so no part of a refused reply is queued. Exactly the limit is
    // allowed: with 100 bytes of room left, a reply of 100 fits and one of 101 drops the
    // connection.
    if (static_cast<std::int64_t>(c.outbox.size() - c.outboxSent + bytes.size()) > options.outboxLimit) {
        Drop(c, "send to",
             "the client does not read its replies (" + std::to_string(c.outbox.size() - c.outboxSent) +
                 " bytes waiting)");
        return;
    }
    c.outbox.insert(c.outbox.end(), bytes.begin(), bytes.end());
    Flush(c);
}

void GameServer::Impl::Flush(Connection& c) {
    while (c.outboxSent < c.outbox.size()) {
        const ssize_t n =
            ::send(c.fd, c.outbox.data() + c.outboxSent, c.outbox.size() - c.outboxSent, kSendFlags);
        if (n > 0) {
            // send may take just a part: if 600 of 1000 bytes go out, the next call starts at
            // offset 600.
            c.outboxSent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;  // the rest goes when the socket is writable again
        }
        Drop(c, "send to", std::strerror(errno));
        return;
    }
    c.outbox.clear();
    c.outboxSent = 0;
}

void GameServer::Impl::Drop(Connection& c, std::string_view doing, const std::string& why) {
    engine::Log::Error("[GameServer] Failed to " + std::string(doing) + " '" + c.peer + "': " + why +
                       "; the connection is closed.");
    c.closing = true;
}

}  // namespace moonport
