// The game-server round trip: the sample game echoing 64-byte messages through the game server
// (the shell as a whole process, the echo timed by the script once the game has settled, from
// the first timed send to the last reply), against a plain blocking C client doing the same echoes over
// the same server in the same run. One message in flight, and 30 (each reply sends the next).
// The shell's run is paired with a client run each iteration; the ratio is the fastest shell run
// over the fastest client run, per message.
//
// The shell is build/<preset>/src/app/moonport next to this program's build folder (or
// $MOONPORT_BIN); the sample content is the source tree's.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Compare.h"
#include "engine/core/Log.h"
#include "net/GameServer.h"
#include "net/PacketCodec.h"
#include "net/Wire.h"

namespace {

namespace fs = std::filesystem;
using moonport::GameServer;
using moonport::PacketCodec;

// Timed echoes per run, for the script and the raw client alike; the per-echo counters divide by
// it.
constexpr int kMessages = 3000;
constexpr std::size_t kBody = 64;

fs::path ShellBinary() {
    if (const char* bin = std::getenv("MOONPORT_BIN")) {
        return bin;
    }
    // The link names the running program itself, so the result does not depend on the current
    // directory. Two steps up drop the file name and its folder: /b/rel/bench/game_echo leads to
    // /b/rel/src/app/moonport.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src/app/moonport";
}

// The sample content with its network module replaced by the echo driver: after the login it
// keeps `inFlight` echoes under way until `count` have come back, prints the time and quits.
fs::path MakeContent(const fs::path& work, int count, int inFlight, int fps) {
    // The tree is named after inFlight and fps and is reused when it exists. The count is not part
    // of the name, so calls that share a work folder must pass the same one. The work folder
    // itself has to exist before the copy.
    const fs::path tree = work / ("content-" + std::to_string(inFlight) + "-" + std::to_string(fps));
    if (fs::exists(tree)) {
        return tree;
    }
    fs::copy(fs::path(MOONPORT_SOURCE_DIR) / "sample/content", tree, fs::copy_options::recursive);
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before a shell reads them.
    std::ofstream(tree / "Lua/Config/Settings.lua") << "return { version = \"1.0.0\", runSeconds = 600 }\n";
    // The script is pieced together from raw strings with the numbers streamed in between; the
    // last piece opens with the bracket that closes string.rep. Once logged in, it sends one
    // untimed echo at a time until frame 120. The next reply starts the clock and sends IN_FLIGHT
    // messages, after which each reply sends one more until COUNT are sent. With 30 in flight,
    // replies 1 to 2970 each send a message and the last 30 are only counted; reply 3000 prints
    // the time and quits.
    std::ofstream(tree / "Lua/Game/Net.lua") << R"(
local Net = {}
local LOGIN, ECHO = 1001, 1002
local COUNT, IN_FLIGHT = )" << count << ", " << inFlight
                                             << R"(
-- The sample's opening show (drawn frames) is over by then: the echo is timed in the game's
-- steady state, one echo at a time before it.
local START_FRAME = 120
local body = string.rep("e", )" << kBody << R"()
local timing, sent, received, started = false, 0, 0, 0
Network = Network or {}
function Network.OnConnect()
  -- A name of its own: the server refuses a first packet that repeats another connection's.
  NetManager.Instance:SendMessage(LOGIN, string.format("echo-%.6f", Time.realtimeSinceStartup))
end
function Network.OnDisconnect(id, b, err) print("echo-bench: disconnected " .. tostring(err)) end
function Network.OnSocket(id, b, err)
  if id == LOGIN then
    NetManager.Instance:SendMessage(ECHO, body)
  elseif id == ECHO and not timing then
    if Time.frameCount < START_FRAME then
      NetManager.Instance:SendMessage(ECHO, body)
      return
    end
    timing, started = true, Time.realtimeSinceStartup
    for _ = 1, IN_FLIGHT do NetManager.Instance:SendMessage(ECHO, body); sent = sent + 1 end
  elseif id == ECHO then
    received = received + 1
    if sent < COUNT then
      NetManager.Instance:SendMessage(ECHO, body); sent = sent + 1
    elseif received == COUNT then
      print(string.format("echo-bench: %d echoes in %.6f s", COUNT, Time.realtimeSinceStartup - started))
      Application.Quit()
    end
  end
end
function Net.Connect(address)
  local host, port = string.match(address or "", "^([^:]+):(%d+)$")
  NetManager.Instance:SendConnect(host, tonumber(port))
end
return Net
)";
    return tree;
}

// One shell run; answers the seconds its echoes took.
double RunShell(const fs::path& work, const fs::path& tree, int port, int fps) {
    const fs::path data = work / "data";
    // The quotes keep paths with spaces in one piece. Sending stderr into the pipe as well means
    // the result line is found on either stream, and a failure can show everything the shell
    // printed.
    const std::string command = "'" + ShellBinary().string() + "' run --source '" + tree.string() +
                                "' --data '" + data.string() + "' --fps " + std::to_string(fps) +
                                " --frames 100000000 --set otherParam=127.0.0.1:" + std::to_string(port) +
                                " --log-level info 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) {
        throw std::runtime_error("cannot start the shell");
    }
    // A negative value stands for "no result line seen yet"; the check after the loop turns it
    // into an error with the whole output.
    double seconds = -1;
    std::string all;
    std::array<char, 4096> line{};
    while (std::fgets(line.data(), line.size(), out) != nullptr) {
        all += line.data();
        int count = 0;
        double took = 0;
        // The marker is searched for anywhere in the line, since a log prefix may come before it.
        // Both numbers must parse, which rules out the script's other message, "echo-bench:
        // disconnected ...".
        if (const char* at = std::strstr(line.data(), "echo-bench: ");
            at != nullptr && std::sscanf(at, "echo-bench: %d echoes in %lf s", &count, &took) == 2) {
            seconds = took;
        }
    }
    ::pclose(out);
    if (seconds < 0) {
        throw std::runtime_error("the shell's echo did not finish; it printed:\n" + all);
    }
    return seconds;
}

// The reference: a blocking TCP client sending the same packets and reading the same replies.
class RawClient {
  public:
    // Connects, logs in and waits for the login reply, so a constructed client is ready to be
    // timed and the login is not part of the measurement.
    explicit RawClient(int port) : codec_(PacketCodec::FromSettings()) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Without TCP_NODELAY the kernel may hold a small packet back until earlier data is
        // acknowledged, which would add waiting time to the echoes.
        int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("the client cannot connect");
        }
        // The server refuses a first packet that repeats another connection's, and each iteration
        // makes a new client. The process id and the counter keep the names apart: "raw-<pid>-1",
        // then "raw-<pid>-2".
        static int logins = 0;
        const std::string name = "raw-" + std::to_string(::getpid()) + "-" + std::to_string(++logins);
        Send(moonport::game_protocol::kLogin, engine::ToBytes(name));
        while (ReadPacket() != moonport::game_protocol::kLogin) {
        }
    }
    ~RawClient() { ::close(fd_); }

    // Seconds for `count` echoes with `inFlight` under way.
    double Echo(int count, int inFlight) {
        const engine::Bytes body(kBody, 'e');
        const auto t0 = std::chrono::steady_clock::now();
        int sent = 0;
        // Fills the window first; inFlight must not exceed count, or more than count messages
        // would go out. For count 5 and inFlight 2, two are sent here, replies 1 to 3 send one
        // each, and replies 4 and 5 are only counted.
        for (; sent < inFlight; ++sent) {
            Send(moonport::game_protocol::kEcho, body);
        }
        for (int received = 0; received < count;) {
            // Packets of other types are read and dropped without counting as an echo.
            if (ReadPacket() == moonport::game_protocol::kEcho) {
                ++received;
                if (sent < count) {
                    Send(moonport::game_protocol::kEcho, body);
                    ++sent;
                }
            }
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

  private:
    void Send(std::int32_t id, engine::ByteView body) {
        // The counter is raised before use, so the login carries 1 and each later packet one more.
        // Encoding happens per message and so is part of the timed echo.
        const engine::Bytes packet = codec_.EncodeClient(id, body, ++sendCount_, PacketCodec::TokenTimeNow());
        // send may accept only part of the packet, so the loop carries on from the first unsent
        // byte. MSG_NOSIGNAL makes a closed connection an error return here instead of a SIGPIPE
        // that would end the program.
        for (std::size_t at = 0; at < packet.size();) {
            const ssize_t n = ::send(fd_, packet.data() + at, packet.size() - at, MSG_NOSIGNAL);
            if (n <= 0) {
                throw std::runtime_error("the client cannot send");
            }
            at += static_cast<std::size_t>(n);
        }
    }
    // The type id of the next whole server packet.
    std::int32_t ReadPacket() {
        // The unread bytes are those from start_ up to have_. Packets already complete are
        // answered from there without a system call; recv runs only when the next one is still
        // partial.
        for (;;) {
            if (have_ - start_ >= moonport::wire::kLengthFieldSize) {
                const auto length =
                    static_cast<std::size_t>(moonport::wire::ReadInt32(buffer_.data() + start_));
                // The length does not count its own four bytes: a length of 10 needs 14 bytes in
                // the buffer, and start_ then moves on by 14. The type id is the first field after
                // the length.
                if (have_ - start_ >= 4 + length) {
                    const std::int32_t id = moonport::wire::ReadInt32(buffer_.data() + start_ + 4);
                    start_ += 4 + length;
                    return id;
                }
            }
            // Moves the partial packet to the front to free the rest of the buffer for recv. A
            // packet with its length field must fit in the 65536 bytes: with a full buffer recv
            // would be asked for zero bytes, return 0 and end in the error below.
            if (start_ > 0) {
                std::copy(buffer_.begin() + static_cast<long>(start_),
                          buffer_.begin() + static_cast<long>(have_), buffer_.begin());
                have_ -= start_;
                start_ = 0;
            }
            const ssize_t n = ::recv(fd_, buffer_.data() + have_, buffer_.size() - have_, 0);
            if (n <= 0) {
                throw std::runtime_error("the server closed the client's connection");
            }
            have_ += static_cast<std::size_t>(n);
        }
    }

    PacketCodec codec_;
    int fd_ = -1;
    std::int32_t sendCount_ = 0;
    std::array<std::uint8_t, 1 << 16> buffer_{};
    std::size_t start_ = 0;
    std::size_t have_ = 0;
};

struct Server {
    GameServer server;
    Server() {
        engine::Log::SetStderrLevel(engine::LogLevel::Warning);
        // Port 0 lets the system pick a free port; both clients get the real one from
        // server.port().
        server.Start("127.0.0.1", 0);
    }
    ~Server() { server.Stop(); }
};

void BM_Echo(benchmark::State& state) {
    const int inFlight = static_cast<int>(state.range(0));
    const int fps = static_cast<int>(state.range(1));
    const fs::path work = fs::temp_directory_path() / ("moonport-echo-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    Server server;
    const fs::path tree = MakeContent(work, kMessages, inFlight, fps);
    double shellBest = 1e9;
    double rawBest = 1e9;
    std::vector<double> pairs;
    for (auto _ : state) {
        const double shell = RunShell(work, tree, server.server.port(), fps);
        double raw = 0;
        {
            // The block closes the raw client's connection before the next shell run starts.
            RawClient client(server.server.port());
            raw = client.Echo(kMessages, inFlight);
        }
        // Only the shell's own echo time is reported, without its start-up or the raw client's
        // run.
        state.SetIterationTime(shell);
        shellBest = std::min(shellBest, shell);
        rawBest = std::min(rawBest, raw);
        // Both times of a pair come from the same iteration; the median of these ratios is kept
        // beside the ratio of the two best times.
        pairs.push_back(shell / raw);
    }
    fs::remove_all(work);
    std::sort(pairs.begin(), pairs.end());
    state.counters["shell_us_per_echo"] = shellBest / kMessages * 1e6;
    state.counters["raw_us_per_echo"] = rawBest / kMessages * 1e6;
    state.counters["ratio"] = shellBest / rawBest;
    // With the five registered iterations this is the third of the sorted ratios. The index needs
    // at least one pair.
    state.counters["median_pair_ratio"] = pairs[pairs.size() / 2];
    // main looks its targets up by this exact text, so a change of wording here must be made there
    // too, or the ratio prints without a target.
    bench::Ratios()["echo 64 B, " + std::to_string(inFlight) + " in flight, " +
                    (fps == 0 ? std::string("unlimited fps") : std::to_string(fps) + " fps") +
                    ", shell vs raw client"] = shellBest / rawBest;
}

// The raw client takes no notice of fps; the 60 fps case paces the shell alone and has no target
// in main.
BENCHMARK(BM_Echo)
    ->Args({1, 0})
    ->Args({30, 0})
    ->Args({1, 60})
    ->ArgNames({"in_flight", "fps"})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::RunBenchmarks(argc, argv)) {
        return 1;
    }
    bench::PrintRatios({{"echo 64 B, 1 in flight, unlimited fps, shell vs raw client", 1.3},
                        {"echo 64 B, 30 in flight, unlimited fps, shell vs raw client", 1.5}},
                       "shell/raw client time");
    return 0;
}
