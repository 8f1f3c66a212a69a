// A small game server for the demo and the tests: speaks the server side of the packet format,
// checks every client packet (length field, checksum, token time and send counter) and answers
// a tiny protocol. One poll loop serves every connection.
//
// Protocol (message ids; bodies are raw bytes, integers little-endian):
//   1001 Login        client: account name, 1..64 bytes. Reply 1001 with "welcome, <name>" and
//                     error 0, then the push 2001; an empty or longer name gets error 1 and no body.
//   1002 Echo         client: any body. Reply 1002 with the same body.
//   1003 PushRequest  client: int32 count, 1..1000. The server sends `count` packets 2002 whose
//                     bodies are the int32 sequence numbers 1..count, all in one write.
//   2001 Notice       server push after a login: a text for the player.
//   2002 Push         server push answering PushRequest.
// Any other id is answered with the same id, error 2 and no body. Replies to a malformed body
// carry error 1. A connection whose first packet has the bytes of one that opened another
// connection within the token window is closed as a replay (the client's token carries no
// server nonce, so a recorded login would otherwise pass on a new connection).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "net/PacketCodec.h"

namespace moonport {

namespace game_protocol {

inline constexpr std::int32_t kLogin = 1001;
inline constexpr std::int32_t kEcho = 1002;
inline constexpr std::int32_t kPushRequest = 1003;
inline constexpr std::int32_t kNotice = 2001;
inline constexpr std::int32_t kPush = 2002;

inline constexpr std::int32_t kErrorNone = 0;
inline constexpr std::int32_t kErrorBadRequest = 1;
inline constexpr std::int32_t kErrorUnknownMessage = 2;

inline constexpr std::size_t kMaxNameLength = 64;
inline constexpr std::int32_t kMaxPushCount = 1000;

}  // namespace game_protocol

class GameServer {
  public:
    struct Options {
        int tokenWindowSeconds;      // how far a token's time may lie from the server clock
        std::int32_t maxPacketSize;  // the largest length field accepted
        std::int64_t outboxLimit;    // queued outgoing bytes before a connection is dropped
        std::int64_t readPause;      // queued outgoing bytes at which a connection is not read
        std::int64_t memoryBudget;   // queued outgoing bytes of all connections at which none is read
    };

    // What the serving loop holds, for watching it (any thread).
    struct Stats {
        std::int64_t queuedBytes = 0;  // outgoing bytes queued over all connections
        int connections = 0;
        int pausedConnections = 0;  // connections not read while their replies wait
        int acceptFailures = 0;     // accept calls that failed for want of resources
    };
    Stats stats() const;
    static Options OptionsFromSettings();

    // Keys and limits from the settings.
    GameServer();
    GameServer(PacketCodec codec, Options options);
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    // Binds and listens on host:port (port 0: any free port); throws std::runtime_error.
    void Listen(const std::string& host, int port);
    // Serves on the calling thread until RequestStop (or Stop from another thread).
    void Run();
    // Listen, then Run on a thread of its own.
    void Start(const std::string& host, int port);
    // Makes Run return soon; safe to call from a signal handler.
    void RequestStop() noexcept;
    // Stops, waits for the serving thread and closes every connection and the listener.
    void Stop();

    // The port listened on (after Listen or Start).
    int port() const { return port_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<std::int64_t> queuedBytes_{0};
    std::atomic<int> connections_{0};
    std::atomic<int> pausedConnections_{0};
    std::atomic<int> acceptFailures_{0};
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = 0;
};

}  // namespace moonport
