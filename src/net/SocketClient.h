// The TCP connection to the game server: connects asynchronously, sends packets synchronously and,
// once per frame, reads what has arrived and turns it into events on the network manager's queue.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/Bytes.h"
#include "net/ByteArrayBuffer.h"
#include "net/ByteCode.h"
#include "net/MessageVo.h"
#include "net/PacketCodec.h"

namespace moonport {

class SocketClient {
  public:
    static constexpr int MAX_READ = 20480;
    static constexpr int bagMax = 30;
    static constexpr int kSendTimeoutMs = 1000;
    static constexpr int kReceiveTimeoutMs = 1000;

    // Keys and the largest packet length from the settings.
    SocketClient();
    SocketClient(PacketCodec codec, std::int32_t maxPacketSize, int connectTimeoutMs);
    ~SocketClient();
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    // Resolves ip (blocking) and starts connecting; the outcome arrives as an event. A name that
    // resolves to nothing logs "host invalid" and queues nothing; other lookup failures throw.
    void Connect(const std::string& ip, std::int32_t port);
    // Starts again from a new socket to the last address; nothing when there is none.
    void Reconnect();
    // Closes a connected socket; the receive buffer is cleared in every case. A pending attempt
    // goes on.
    void Close();
    bool IsConnect() const;
    // Sends one packet, blocking for at most the send time-out. Dropped while not connected.
    void SendMessage(std::int32_t msgID, std::optional<engine::ByteView> msgData);
    // The per-frame receive step (main thread): one receive, then up to bagMax packets to events.
    void Read();

    // A whole server packet into `code`; false for no bytes, PacketError when too short.
    static bool decodeSocketByteArray(engine::ByteView packet, ByteCode& code) {
        return PacketCodec::DecodeServer(packet, code);
    }

    const std::string& server() const { return server_; }
    std::int32_t port() const { return port_; }
    std::int32_t sendCount() const { return sendCount_.load(); }
    const ByteArrayBuffer& receiveBuffer() const { return buffer_; }
    // Packets cut out of the stream and not yet turned into events.
    std::size_t pendingPackets() const { return bagArray_.size(); }

  private:
    struct Connection;

    void DropClient();
    void Begin(const std::string& ip, std::int32_t port);
    void OnDisconnect(ENetError errorCode, std::string_view errorMsg);
    void ReceiveSocket();
    void OnReceive(engine::ByteView ba);
    // Worker thread: finishes the attempt and publishes its outcome.
    void CompleteConnect(Connection& connection);
    std::string Endpoint() const;

    PacketCodec codec_;
    int connectTimeoutMs_;
    int sendTimeoutMs_;
    std::unique_ptr<Connection> client_;
    std::atomic<std::int32_t> sendCount_{0};
    std::array<std::uint8_t, MAX_READ> byteBuffer_{};
    std::string server_;
    std::int32_t port_ = 0;
    std::array<std::uint8_t, 24> bytes_24_{};
    ByteCode head_;  // reused for every decoded packet
    PacketQueue bagArray_;
    ByteArrayBuffer buffer_;
};

}  // namespace moonport
