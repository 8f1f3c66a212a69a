/*
 * Opens, feeds and drains the TCP connection to the game server. Begin resolves the host on the
 * calling thread and gives a fresh socket to a worker running CompleteConnect, which tries the
 * addresses and queues the outcome with NetManager. Once the state is Connected, SendMessage and
 * Read use the socket from the main thread. Received bytes gather in buffer_, whole packets move
 * on to bagArray_, and OnReceive turns them into OnSocket events. A broken send or receive drops
 * the connection and queues an OnDisconnect event. Dropping a connection joins its worker, so
 * client_ belongs to the main thread alone.
 */
#include "net/SocketClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/core/BuildSettings.h"
#include "engine/core/FrameWake.h"
#include "engine/core/Log.h"
#include "net/Defaults.h"
#include "net/NetManager.h"
#include "util/DebugUtil.h"
#include "util/ObjectPool.h"

namespace moonport {
namespace {

#ifdef MSG_NOSIGNAL
// Writing to a connection the peer has closed then fails with EPIPE instead of raising SIGPIPE,
// which by default ends the process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

const std::string kReadProbe = "NetStream.OnRead";

[[noreturn]] void ThrowErrno(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// Splits the milliseconds into the two timeval fields: 2500 ms becomes 2 s and 500000 us. To the
// system, a zero timeval means no time-out at all.
void SetTimeout(int fd, int option, int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) {
        ThrowErrno(errno, "cannot set a socket time-out");
    }
}

// A non-blocking TCP socket (for the asynchronous connect) with the time-outs and no-delay that
// the connection uses once it is up.
int OpenSocket(int family) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        ThrowErrno(errno, "cannot create a TCP socket");
    }
    // The descriptor has no owner yet, so a failing option must close it here before the exception
    // goes on.
    try {
        SetTimeout(fd, SO_SNDTIMEO, SocketClient::kSendTimeoutMs);
        SetTimeout(fd, SO_RCVTIMEO, SocketClient::kReceiveTimeoutMs);
        int on = 1;
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
            ThrowErrno(errno, "cannot turn on TCP no-delay");
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

// The name the scripts see for a socket error.
std::string SocketErrorName(int err) {
    switch (err) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Where both constants have the same value a second case label would not compile, hence
        // the preprocessor test.
        case EWOULDBLOCK:
#endif
            return "TimedOut";
        case ECONNRESET:
            return "ConnectionReset";
        case EPIPE:
            return "Shutdown";
        case ENOTCONN:
            return "NotConnected";
        case ECONNABORTED:
            return "ConnectionAborted";
        case ENETUNREACH:
            return "NetworkUnreachable";
        case EHOSTUNREACH:
            return "HostUnreachable";
        case ENOBUFS:
            return "NoBufferSpaceAvailable";
        case EMSGSIZE:
            return "MessageSize";
        default:
            return "SocketError(" + std::to_string(err) + ")";
    }
}

// The stack is captured in the handler that calls this, so it shows where the error was caught,
// not where it was thrown.
void LogCaught(const std::string& text) {
    engine::Log::Exception(text + "\n" + engine::CaptureStackTrace(2));
}

// The range is checked on the wide value before narrowing, so a setting of 3000000000 is refused
// rather than wrapped to a negative size.
std::int32_t MaxPacketSizeSetting() {
    long long v =
        engine::BuildSettings::GetInt(net::defaults::kMaxPacketSizeSetting, net::defaults::kMaxPacketSize);
    if (v < ByteArrayBuffer::kServerMinLength || v > INT32_MAX) {
        throw std::invalid_argument("setting '" + std::string(net::defaults::kMaxPacketSizeSetting) + "' (" +
                                    std::to_string(v) + ") is outside 8.." + std::to_string(INT32_MAX));
    }
    return static_cast<std::int32_t>(v);
}

}  // namespace

// One connection attempt and, when it succeeds, the connection. Until `state` turns Connected
// the worker thread owns `fd`; after that (or after the worker is joined) the main thread does.
struct SocketClient::Connection {
    // The state leaves Connecting at most once, and the worker is the one to change it; an
    // abandoned attempt stays in Connecting.
    enum State { Connecting, Connected, Failed };

    struct Address {
        sockaddr_storage addr{};
        socklen_t length = 0;
    };

    // -1 marks a descriptor that is not open; the destructor skips those, so a half-built
    // Connection can be destroyed at any step of Begin.
    int fd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    // Address family of every candidate in `addresses`; CompleteConnect reopens its socket with it
    // when it moves to the next one.
    int family = AF_INET;
    std::vector<Address> addresses;
    std::atomic<State> state{Connecting};
    std::thread worker;

    // The order matters: the worker uses fd and the pipe, so they are closed only after the join,
    // and without the Cancel the join could last as long as the connect time-out. Never destroy a
    // Connection while holding the NetManager queue lock: the worker may need that lock to finish.
    ~Connection() {
        Cancel();
        if (worker.joinable()) {
            worker.join();
        }
        engine::FrameWake::Forget(fd);
        for (int f : {fd, wakeRead, wakeWrite}) {
            if (f >= 0) {
                ::close(f);
            }
        }
    }

    // Wakes a worker waiting for the connect to finish; it then leaves without an event.
    void Cancel() {
        if (wakeWrite >= 0) {
            const char c = 1;
            // The worker polls the pipe but never reads it, so a single byte keeps it readable for
            // any later poll as well.
            [[maybe_unused]] ssize_t ignored = ::write(wakeWrite, &c, 1);
        }
    }
};

SocketClient::SocketClient()
    : SocketClient(PacketCodec::FromSettings(), MaxPacketSizeSetting(),
                   static_cast<int>(engine::BuildSettings::GetInt(net::defaults::kConnectTimeoutSetting,
                                                                  net::defaults::kConnectTimeoutMs))) {}

// The send time-out is read from the settings even here, where the caller supplies the codec and
// the other limits.
SocketClient::SocketClient(PacketCodec codec, std::int32_t maxPacketSize, int connectTimeoutMs)
    : codec_(std::move(codec)),
      connectTimeoutMs_(connectTimeoutMs),
      sendTimeoutMs_(static_cast<int>(
          engine::BuildSettings::GetInt(net::defaults::kSendTimeoutSetting, net::defaults::kSendTimeoutMs))),
      buffer_(maxPacketSize) {}

// The worker uses members of this object, so it is joined here in the body, while they all still
// exist.
SocketClient::~SocketClient() {
    DropClient();
}

std::string SocketClient::Endpoint() const {
    return server_ + ":" + std::to_string(port_);
}

// The endpoint is stored first because Reconnect and the log messages use it. Close ends only an
// established connection; the DropClient after it also gets rid of a pending or failed attempt.
void SocketClient::Connect(const std::string& ip, std::int32_t port) {
    server_ = ip;
    port_ = port;
    Close();
    // Every attempt starts from a fresh socket: a POSIX socket whose connect failed cannot be
    // connected again, and a pending attempt is abandoned for the newer one.
    DropClient();
    Begin(ip, port);
}

// Does nothing until Connect has been called with a non-empty host.
void SocketClient::Reconnect() {
    if (server_.empty()) {
        return;
    }
    DropClient();
    buffer_.clear();
    Connect(server_, port_);
}

// A pending attempt is left running. The buffer is cleared in either case, so half a packet from
// one connection is never joined to the first bytes of the next.
void SocketClient::Close() {
    if (IsConnect()) {
        DropClient();
    }
    buffer_.clear();
}

// The acquire pairs with the worker's release store: whoever sees Connected also sees the final
// fd, already in blocking mode, and the send counter reset to 0.
bool SocketClient::IsConnect() const {
    return client_ && client_->state.load(std::memory_order_acquire) == Connection::Connected;
}

// Runs ~Connection, so the caller waits here until the worker has left.
void SocketClient::DropClient() {
    client_.reset();
}

// Failure has three outcomes: a host without addresses is only logged, any other resolver error is
// thrown to the caller, and a failure to start the attempt becomes a ConnectFail event. The lookup
// itself blocks the calling thread.
void SocketClient::Begin(const std::string& ip, std::int32_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    // An out-of-range port is looked up as 0 so that the range check below, inside the try, can
    // report it. Port 70000 resolves with service "0", then throws there and ends as a ConnectFail
    // event.
    const std::string service = std::to_string(port < 0 || port > 65535 ? 0 : port);
    const int rc = ::getaddrinfo(ip.c_str(), service.c_str(), &hints, &found);
    // The list is freed on every way out; unique_ptr does not call its deleter for a null pointer,
    // which covers a lookup that found nothing.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(found, ::freeaddrinfo);
    bool noAddress = rc == EAI_NONAME || (rc == 0 && found == nullptr);
#ifdef EAI_NODATA
    noAddress = noAddress || rc == EAI_NODATA;
#endif
#ifdef EAI_ADDRFAMILY
    noAddress = noAddress || rc == EAI_ADDRFAMILY;
#endif
    if (noAddress) {
        engine::Log::Error("host invalid");
        return;
    }
    if (rc != 0) {
        throw std::runtime_error("[Net] Failed to resolve '" + ip + "': " + ::gai_strerror(rc) + ".");
    }

    try {
        if (port < 0 || port > 65535) {
            throw std::invalid_argument("port " + std::to_string(port) + " is outside 0..65535");
        }
        auto connection = std::make_unique<Connection>();
        connection->family = found->ai_family;
        // Only addresses of the first result's family are kept, because all attempts share one
        // family. A result of IPv6, IPv4, IPv6 leaves the two IPv6 entries.
        for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
            if (a->ai_family == connection->family && a->ai_addrlen <= sizeof(sockaddr_storage)) {
                Connection::Address address;
                std::memcpy(&address.addr, a->ai_addr, a->ai_addrlen);
                address.length = a->ai_addrlen;
                connection->addresses.push_back(address);
            }
        }
        // Opened before the thread starts, so a failure here is handled by the catch below; the
        // worker uses this socket for the first address.
        connection->fd = OpenSocket(connection->family);
        int wake[2];
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            ThrowErrno(errno, "cannot create the connect wake-up pipe");
        }
        connection->wakeRead = wake[0];
        connection->wakeWrite = wake[1];
        // The worker holds a reference to the heap object, which stays valid when the unique_ptr
        // is moved into client_.
        Connection& c = *connection;
        connection->worker = std::thread([this, &c] { CompleteConnect(c); });
        client_ = std::move(connection);
    } catch (const std::exception& e) {
        LogCaught("[Net] Failed to start connecting to '" + Endpoint() + "': " + e.what() + ".");
        OnDisconnect(ENetError::ConnectFail, e.what());
    }
}

// Worker thread body. It tries the addresses in order under one common deadline: with 5000 ms, a
// first address that fails after 1200 ms leaves 3800 ms for the rest. It queues one event for the
// outcome, or none if woken through the pipe while waiting.
void SocketClient::CompleteConnect(Connection& c) {
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(connectTimeoutMs_);
    bool connected = false;
    for (std::size_t i = 0; i < c.addresses.size() && !connected; ++i) {
        // A socket whose connect has failed is not used again, so each further address gets a new
        // one. Resetting fd to -1 keeps the destructor from closing the old number twice if the
        // reopening fails.
        if (i > 0) {
            ::close(c.fd);
            c.fd = -1;
            try {
                c.fd = OpenSocket(c.family);
            } catch (const std::exception&) {
                break;
            }
        }
        const auto& address = c.addresses[i];
        if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0) {
            connected = true;
            break;
        }
        // EINPROGRESS and EINTR both mean the connect goes on in the background; any other error
        // rules out this address at once.
        if (errno != EINPROGRESS && errno != EINTR) {
            continue;
        }
        pollfd fds[2] = {{c.fd, POLLOUT, 0}, {c.wakeRead, POLLIN, 0}};
        int ready = 0;
        do {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            // Clamped at 0 because a negative time-out would make poll wait forever. The remainder
            // is worked out anew after each interruption, so signals do not extend the deadline.
            ready = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        } while (ready < 0 && errno == EINTR);
        if (fds[1].revents != 0) {
            return;  // abandoned: the main thread has moved on to another attempt
        }
        if (ready <= 0) {
            break;  // timed out
        }
        // Writable only means that the connect has ended; SO_ERROR tells whether it succeeded. If
        // not, the loop goes on to the next address.
        int err = 0;
        socklen_t len = sizeof err;
        connected = ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    // Reset before the state turns Connected, so the first message of a connection always carries
    // count 1.
    sendCount_.store(0);
    if (connected) {
        // Blocking from now on, bounded by the send and receive time-outs.
        const int flags = ::fcntl(c.fd, F_GETFL);
        connected = flags >= 0 && ::fcntl(c.fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    }
    auto vo = std::make_shared<MessageVo>();
    if (connected) {
        vo->eventType = NetEventType::OnConnect;
        // The state turns under the queue's lock, so no packet event of this connection can be
        // queued before its connect event, and a script reacting to it can already send.
        NetManager::AddEventWith(std::move(vo),
                                 [&c] { c.state.store(Connection::Connected, std::memory_order_release); });
    } else {
        c.state.store(Connection::Failed, std::memory_order_release);
        vo->eventType = NetEventType::OnDisconnect;
        vo->errorCode = static_cast<std::int32_t>(ENetError::ConnectFail);
        NetManager::AddEvent(std::move(vo));
    }
    engine::FrameWake::Signal();  // the outcome is for the next frame, not after its sleep
}

void SocketClient::OnDisconnect(ENetError errorCode, std::string_view /*errorMsg*/) {
    // Closing first means that the connection is already down when the scripts get the event.
    Close();
    auto vo = std::make_shared<MessageVo>();
    vo->eventType = NetEventType::OnDisconnect;
    vo->errorCode = static_cast<std::int32_t>(errorCode);
    NetManager::AddEvent(std::move(vo));
}

// Without a connection the message is dropped silently. A std::exception raised while encoding or
// sending does not reach the caller: it ends the connection and becomes a SendFail event.
void SocketClient::SendMessage(std::int32_t msgID, std::optional<engine::ByteView> msgData) {
    if (!IsConnect()) {
        return;
    }
    try {
        const std::int32_t count = sendCount_.fetch_add(1) + 1;
        const std::int32_t time = PacketCodec::TokenTimeNow();
        engine::Bytes owned;
        engine::ByteView packet;
        if (!msgData) {
            // A packet without a body is exactly 24 bytes, so it is built in a member buffer
            // without an allocation.
            codec_.EncodeClientInto(bytes_24_, msgID, {}, count, time);
            packet = bytes_24_;
        } else {
            // `packet` is only a view, so `owned` has to live until the send loop is done.
            owned = codec_.EncodeClient(msgID, *msgData, count, time);
            packet = owned;
        }
        // One deadline for the whole message: a peer that takes a few bytes at a time cannot
        // hold the main thread longer than the time-out.
        using SteadyClock = std::chrono::steady_clock;
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(sendTimeoutMs_);
        std::size_t sent = 0;
        int err = 0;
        while (sent < packet.size()) {
            // MSG_DONTWAIT makes a full send buffer return at once, although the socket is
            // blocking; the waiting is left to the poll below, which knows the deadline. If 60 of
            // 100 bytes are taken, the next round offers the remaining 40.
            const ssize_t n =
                ::send(client_->fd, packet.data() + sent, packet.size() - sent, kSendFlags | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
                        .count();
                if (left <= 0) {
                    err = EAGAIN;
                    break;
                }
                pollfd ready{client_->fd, POLLOUT, 0};
                if (::poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
                    err = errno;
                    break;
                }
                continue;  // writable, interrupted, or out of time (seen at the next send)
            }
            // A send that takes nothing without reporting an error is treated as a closed
            // connection; otherwise the loop could spin.
            err = n < 0 ? errno : EPIPE;
            break;
        }
        if (err != 0) {
            if (sent == 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
                // Timed out before any byte left: the stream is intact, only this message is lost.
                engine::Log::Error("Send Fail: " + SocketErrorName(err));
                return;
            }
            const std::string progress =
                " (" + std::to_string(sent) + " of " + std::to_string(packet.size()) + " bytes sent)";
            // Part of the packet is already in the stream, say 40 of 100 bytes, and the peer would
            // read the next packet as its remainder. So this time-out throws, and the handler
            // drops the connection.
            if (err == EAGAIN || err == EWOULDBLOCK) {
                throw std::runtime_error("cannot send message " + std::to_string(msgID) +
                                         ": timed out after " + std::to_string(sendTimeoutMs_) + " ms" +
                                         progress);
            }
            ThrowErrno(err, "cannot send message " + std::to_string(msgID) + progress);
        }
    } catch (const std::exception& e) {
        const std::string what = e.what();
        OnDisconnect(ENetError::SendFail, what);
        LogCaught("[Net] Failed to send to '" + Endpoint() + "': " + what + ".");
    }
}

// Queues at most bagMax packets per call and keeps the rest for the next. Receive errors are
// handled in ReceiveSocket, but a decoding error is thrown on to the caller.
void SocketClient::Read() {
    if (!IsConnect()) {
        return;
    }
    ReceiveSocket();
    // The connection is not checked again here: whole packets split off before a receive failure
    // are still delivered.
    for (int i = 0; i < bagMax && !bagArray_.empty(); ++i) {
        try {
            OnReceive(bagArray_.front());
        } catch (...) {
            bagArray_.pop();  // an undecodable packet is lost
            throw;
        }
        // Popped only after OnReceive, which reads the packet in place. The handler above pops as
        // well, or the same bad packet would throw again on every frame.
        bagArray_.pop();
    }
    if (!bagArray_.empty()) {
        engine::FrameWake::Signal();  // packets left for the next frame: no sleep before it
    } else if (IsConnect()) {
        // What arrives while the frame loop sleeps starts the next frame.
        engine::FrameWake::WatchNextSleep(client_->fd);
    }
}

void SocketClient::ReceiveSocket() {
    DebugUtil::Start(kReadProbe);
    try {
        if (!IsConnect()) {
            return;
        }
        // Readable also means the peer has closed or reset; the receive below tells which.
        pollfd p{client_->fd, POLLIN, 0};
        // A zero time-out only asks for the current state, so a quiet connection never holds up
        // the frame.
        const int ready = ::poll(&p, 1, 0);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            return;
        }
        if (ready < 0) {
            ThrowErrno(errno, "cannot poll the socket");
        }
        const ssize_t n = ::recv(client_->fd, byteBuffer_.data(), byteBuffer_.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        }
        if (n < 0) {
            ThrowErrno(errno, "the receive failed");
        }
        // Zero bytes from a readable TCP socket mean that the peer has closed its side.
        if (n == 0) {
            OnDisconnect(ENetError::ReceiveFail, "bytesRead < 1");
            return;
        }
        buffer_.pushByteArray(engine::ByteView(byteBuffer_.data(), static_cast<std::size_t>(n)));
        // A receive may end in the middle of a packet: of one and a half packets, the whole one
        // goes to bagArray_ and the half waits in buffer_ for more bytes.
        const std::size_t added = buffer_.splitInto(bagArray_);
        if (buffer_.broken()) {
            // Packets before the bad length field stay queued; nothing after it can be framed.
            throw PacketError(buffer_.brokenReason());
        }
        if (added > 0) {
            DebugUtil::Stop(kReadProbe, 0, {});
        }
    } catch (const std::exception& e) {
        // The text is copied first because both the event and the log need it; the connection is
        // dropped before the logging.
        const std::string what = e.what();
        OnDisconnect(ENetError::ReceiveFail, what);
        LogCaught("[Net] Failed to receive from '" + Endpoint() + "': " + what + ".");
    }
}

void SocketClient::OnReceive(engine::ByteView ba) {
    if (!decodeSocketByteArray(ba, head_)) {
        return;
    }
    auto vo = ObjectPool::Pop<MessageVo>();
    vo->eventType = NetEventType::OnSocket;
    vo->msgID = head_.getTypeId();
    vo->errorCode = head_.getErrorCode();
    // Connect and disconnect records return to the same pool after dispatch and carry no body, so
    // a popped record may lack one. A record that has a body keeps its buffer for reuse.
    if (!vo->data) {
        vo->data.emplace();
    }
    head_.moveBodyTo(*vo->data);
    NetManager::AddEvent(std::move(vo));
}

}  // namespace moonport
