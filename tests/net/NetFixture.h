// Helpers of the networking tests: a script host that records calls, loopback sockets driven
// without threads, and a fixture with a network manager on the frame loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/ScriptHost.h"
#include "net/NetManager.h"
#include "support/EngineFixture.h"

namespace moonport::test {

// Records every CallFunction; `fail` may make a call raise an error as a script would.
class RecordingScriptHost : public engine::ScriptHost {
  public:
    struct Call {
        std::string name;
        std::int64_t id = 0;
        std::optional<engine::Bytes> data;
        std::int64_t error = 0;
        long long frame = 0;
        std::thread::id thread;
    };

    bool IsLoaded() const override { return true; }
    void CallFunction(std::string_view dottedName, const engine::ScriptArgs& args) override;
    void DispatchNotify(const engine::ScriptArgs&) override {}
    void RunSnippet(std::string_view, std::string_view) override {}

    std::vector<Call> calls;
    std::function<void(const Call&)> fail;

    int Count(std::string_view name) const;
};

// A listening socket on 127.0.0.1 (any free port) whose connections the test drives by hand.
class LoopbackListener {
  public:
    LoopbackListener();
    ~LoopbackListener();
    int port() const { return port_; }
    // Accepts a pending connection without blocking; true once one is accepted.
    bool TryAccept();
    bool accepted() const { return peer_ >= 0; }
    // Queues bytes for the accepted connection and writes what the socket takes now; Flush
    // writes more. Never blocks, so a test can send more than the socket buffers hold.
    void Send(engine::ByteView bytes);
    bool Flush();
    // Reads what has arrived without blocking; false once the peer has closed.
    bool Pump();
    const engine::Bytes& received() const { return received_; }
    void CloseConnection();

  private:
    int listen_ = -1;
    int peer_ = -1;
    int port_ = 0;
    engine::Bytes received_;
    engine::Bytes outbox_;
    std::size_t outboxSent_ = 0;
};

// A plain TCP client for sending hand-made packets.
class RawClient {
  public:
    explicit RawClient(int port);
    ~RawClient();
    void Send(engine::ByteView bytes);
    // Reads what has arrived without blocking; false once the peer has closed or reset.
    bool Pump();
    bool closed() const { return closed_; }
    const engine::Bytes& received() const { return received_; }

  private:
    int fd_ = -1;
    bool closed_ = false;
    engine::Bytes received_;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

class NetTest : public EngineTest {
  protected:
    // Generous: loopback I/O and the connect worker finish long before this many frames.
    static constexpr int kIoFrames = 200000;

    void SetUp() override;
    void TearDown() override;

    NetManager& net() { return *net_; }
    // Connects to the listener and runs frames until the connect event has been dispatched and
    // the listener holds the connection.
    void ConnectTo(LoopbackListener& listener);
    // Packets in server format.
    static engine::Bytes ServerPacket(std::int32_t id, std::int32_t error, engine::ByteView body);

    RecordingScriptHost host_;
    NetManager* net_ = nullptr;
};

}  // namespace moonport::test
