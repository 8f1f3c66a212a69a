/*
 * Implements the socket helpers and the fixture that let network tests run on the frame loop
 * without threads of their own. Listener and client collect incoming bytes through ReadAvailable,
 * which returns at once, so a test can pump them between frames. The listener also queues its
 * outgoing bytes, while the client sends with blocking calls. System call failures go through Fail
 * and become exceptions. Events of the network manager end in the recording host, whose list of
 * calls the tests inspect.
 */
#include "NetFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "engine/core/BuildSettings.h"
#include "engine/core/GameObject.h"
#include "engine/core/Time.h"
#include "net/PacketCodec.h"

namespace moonport::test {
namespace {

// Reads errno, so it has to be called before anything else can change it.
[[noreturn]] void Fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Port and address are stored in network byte order. Port 0 asks the system for a free port when
// binding.
sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// After a bind to port 0 only the kernel knows the number, so it is read back from the socket.
int BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        Fail("getsockname");
    }
    return ntohs(a.sin_port);
}

// Appends what is readable now; false when the peer has closed or reset.
bool ReadAvailable(int fd, engine::Bytes& into) {
    std::uint8_t chunk[65536];
    for (;;) {
        // The client's socket is a blocking one, so this flag is what keeps the read from waiting.
        ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            into.insert(into.end(), chunk, chunk + n);
            continue;
        }
        // Nothing more to read, or an interrupted call, leaves the connection open; the next pump
        // goes on from here.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return true;
        }
        // Zero means the peer closed in an orderly way. Bytes read in earlier rounds are already
        // in the buffer, so the last data before a close is kept.
        return false;
    }
}

void SendAll(int fd, engine::ByteView bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that would end the process.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            Fail("send");
        }
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

// Expects the arguments id, data and error in this order. A missing one or a wrong type throws,
// which shows a changed calling convention at once.
void RecordingScriptHost::CallFunction(std::string_view dottedName, const engine::ScriptArgs& args) {
    Call call;
    call.name = std::string(dottedName);
    call.id = std::get<std::int64_t>(args.at(0));
    if (const auto* borrowed = std::get_if<engine::BorrowedBytes>(&args.at(1))) {
        // The borrowed bytes are copied so that the record stays valid after the call returns. A
        // nil argument leaves data unset, which differs from an empty body.
        call.data = engine::Bytes(borrowed->bytes.begin(), borrowed->bytes.end());
    } else if (const auto* bytes = std::get_if<engine::Bytes>(&args.at(1))) {
        call.data = *bytes;
    } else if (!std::holds_alternative<std::monostate>(args.at(1))) {
        throw std::logic_error("the data argument is neither bytes nor nil");
    }
    call.error = std::get<std::int64_t>(args.at(2));
    call.frame = engine::Time::frameCount();
    call.thread = std::this_thread::get_id();
    // The call is recorded before fail may throw, so a call that raises an error is still counted.
    calls.push_back(call);
    if (fail) {
        fail(call);
    }
}

int RecordingScriptHost::Count(std::string_view name) const {
    int n = 0;
    for (const auto& c : calls) {
        n += c.name == name ? 1 : 0;
    }
    return n;
}

LoopbackListener::LoopbackListener() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a = Loopback(0);
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_, 8) != 0) {
        Fail("listen");
    }
    port_ = BoundPort(listen_);
}

LoopbackListener::~LoopbackListener() {
    CloseConnection();
    close(listen_);
}

bool LoopbackListener::TryAccept() {
    if (peer_ < 0) {
        // Accepts only while no connection is held. The flags are given again because on Linux an
        // accepted socket does not inherit them from the listener.
        peer_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    return peer_ >= 0;
}

void LoopbackListener::Send(engine::ByteView bytes) {
    outbox_.insert(outbox_.end(), bytes.begin(), bytes.end());
    Flush();
}

bool LoopbackListener::Flush() {
    // If 10 bytes are queued and the socket takes 4, outboxSent_ becomes 4 and the next Flush
    // starts at byte 4. The queue is cleared only once everything is written, and only then is the
    // result true.
    while (outboxSent_ < outbox_.size()) {
        ssize_t n = send(peer_, outbox_.data() + outboxSent_, outbox_.size() - outboxSent_, MSG_NOSIGNAL);
        if (n > 0) {
            outboxSent_ += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return false;
        } else {
            Fail("send");
        }
    }
    outbox_.clear();
    outboxSent_ = 0;
    return true;
}

bool LoopbackListener::Pump() {
    // Also false while no connection has been accepted.
    return peer_ >= 0 && ReadAvailable(peer_, received_);
}

void LoopbackListener::CloseConnection() {
    if (peer_ >= 0) {
        close(peer_);
        // The reset lets this be called twice and lets TryAccept take a new connection.
        peer_ = -1;
    }
}

RawClient::RawClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        Fail("connect");
    }
}

RawClient::~RawClient() {
    close(fd_);
}

void RawClient::Send(engine::ByteView bytes) {
    SendAll(fd_, bytes);
}

bool RawClient::Pump() {
    // Once closed, the socket is not read again, but the received bytes stay available.
    if (!closed_ && !ReadAvailable(fd_, received_)) {
        closed_ = true;
    }
    return !closed_;
}

RefusingPort::RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        Fail("bind");
    }
    // Keeping the socket bound reserves the port, so no other listener can take it while the test
    // expects a refusal.
    port_ = BoundPort(fd_);
}

RefusingPort::~RefusingPort() {
    close(fd_);
}

void NetTest::SetUp() {
    EngineTest::SetUp();
    NetManager::ClearEvents();
    engine::ScriptHost::Install(&host_);
    net_ = engine::GameObject::Create("GameManager")->AddComponent<NetManager>();
}

void NetTest::TearDown() {
    EngineTest::TearDown();
    // host_ is a member of the fixture, so the installed pointer has to go before the fixture is
    // destroyed.
    engine::ScriptHost::Install(nullptr);
    NetManager::ClearEvents();
    engine::BuildSettings::Clear();
}

void NetTest::ConnectTo(LoopbackListener& listener) {
    net().SendConnect("127.0.0.1", listener.port());
    // The kernel completes the handshake before the listener accepts, so the connect event can
    // come first. The count covers the whole list, so a test that connects twice must clear calls
    // in between, or the old entry satisfies the check.
    ASSERT_TRUE(
        RunUntil([&] { return host_.Count("Network.OnConnect") == 1 && listener.TryAccept(); }, kIoFrames));
}

engine::Bytes NetTest::ServerPacket(std::int32_t id, std::int32_t error, engine::ByteView body) {
    return PacketCodec::EncodeServer(id, error, body);
}

}  // namespace moonport::test
