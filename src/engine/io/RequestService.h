// The worker thread of HTTP requests: the transfers it runs for the main thread and the lanes
// that bound how many of them run at once.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/core/Bytes.h"
#include "engine/io/Request.h"

namespace engine::detail {

enum class SinkKind { Memory, File, Stream, Resume };

// One HTTP transfer, shared by its main-thread request (or prefetching lane) and the worker
// thread. The fields under "shared" are guarded by the service mutex.
struct Transfer {
    // Set on the main thread before the transfer is handed over; read-only afterwards.
    std::string url;
    SinkKind sink = SinkKind::Memory;
    HttpHeaders headers;
    bool post = false;
    std::string postBody;
    std::filesystem::path filePath;  // File: the final path; Resume: the file appended to
    std::filesystem::path tempPath;  // File: where the body goes until it is complete
    std::size_t streamLimit = 0;
    ChecksumUpdate checksumUpdate = nullptr;
    std::uint32_t checksumSeed = 0;
    std::int64_t expectedLength = -1;
    std::int64_t lengthLimit = -1;
    std::shared_ptr<LaneState> lane;
    std::string userAgent;
    long connectTimeoutMs = 0;
    long maxRedirects = 0;
    long lowSpeedBytes = 0;
    long lowSpeedSeconds = 0;

    // Worker thread only.
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char curlError[CURL_ERROR_SIZE + 1] = {};
    std::string statusLineSeen;
    bool inLaneSlot = false;
    bool ended = false;
    bool prefetch = false;  // handed over ahead of time and not yet taken over
    bool countedRunning = false;

    // Shared.
    bool cancelled = false;
    bool begun = false;  // handed to libcurl (or its file opened): no longer only waiting
    int fd = -1;         // the file written (File, Resume); opened and closed by the worker
    bool tempCreated = false;
    bool headersTaken = false;
    long status = 0;
    std::string statusLine;
    std::int64_t contentLength = -1;
    std::uint64_t received = 0;
    Bytes body;
    Bytes pending;
    bool paused = false;
    bool fileOpened = false;
    std::uint64_t fileStart = 0;
    std::int64_t refusedLength = -1;
    std::uint64_t fileLength = 0;
    std::uint32_t checksum = 0;
    bool restartedFromZero = false;
    std::string sinkError;
    bool finished = false;
    std::string error;
};

// A lane's slots and waiting transfers: worker thread only, apart from the first bound.
struct LaneState {
    explicit LaneState(int max) : maxInFlight(max) {}
    int maxInFlight;
    int inFlight = 0;
    std::deque<std::shared_ptr<Transfer>> asked;       // requested by the main thread: first
    std::deque<std::shared_ptr<Transfer>> prefetched;  // handed over ahead of time
};

// The HTTP side of the service: one worker thread that owns the libcurl multi handle. The main
// thread hands it transfers and commands; the worker publishes what arrived under `mutex` and
// wakes waiters through `news`.
class Service {
  public:
    static Service& Get() {
        // Never destroyed: requests held by static objects may outlive any destruction order.
        static auto* service = new Service;
        return *service;
    }

    std::mutex mutex;
    std::condition_variable news;
    std::uint64_t events = 0;  // bumped at every publication, under the mutex
    std::uint64_t seen = 0;
    // Prefetched transfers under way that nobody has taken over yet.
    std::atomic<int> prefetchedRunning{0};

    void Submit(const std::shared_ptr<Transfer>& transfer, bool prefetch) {
        EnsureRunning();
        Push({prefetch ? Op::Prefetch : Op::Start, transfer, nullptr, 0});
    }
    // Nothing of the transfer is written or published afterwards; an unfinished file download
    // loses its partial file at once.
    void Cancel(const std::shared_ptr<Transfer>& transfer) {
        {
            std::lock_guard lock(mutex);
            if (transfer->cancelled) {
                return;
            }
            transfer->cancelled = true;
            if (transfer->sink == SinkKind::File && transfer->tempCreated && !transfer->finished) {
                std::error_code ec;
                std::filesystem::remove(transfer->tempPath, ec);
                transfer->tempCreated = false;
            }
        }
        Push({Op::Abort, transfer, nullptr, 0});
    }
    // For a transfer marked cancelled under the mutex by the caller: the worker drops it.
    void ForgetCancelled(const std::shared_ptr<Transfer>& transfer) {
        Push({Op::Abort, transfer, nullptr, 0});
    }
    void Resume(const std::shared_ptr<Transfer>& transfer) { Push({Op::Resume, transfer, nullptr, 0}); }
    void Promote(const std::shared_ptr<Transfer>& transfer) { Push({Op::Promote, transfer, nullptr, 0}); }
    void SetLaneBound(const std::shared_ptr<LaneState>& lane, int bound) {
        Push({Op::LaneBound, nullptr, lane, bound});
    }

    void MarkSeen() {
        std::lock_guard lock(mutex);
        seen = events;
    }
    void WaitForNews(int timeoutMs) {
        std::unique_lock lock(mutex);
        news.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [this] { return events != seen || !running_; });
    }
    // Called with the mutex held.
    void Publish() {
        ++events;
        news.notify_all();
    }

    void Stop() {
        {
            std::lock_guard lock(mutex);
            if (!running_) {
                return;
            }
            stopping_ = true;
        }
        curl_multi_wakeup(multi_);
        worker_.join();
        std::lock_guard lock(mutex);
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
        commands_.clear();
        running_ = false;
        stopping_ = false;
        if (curlReady_) {
            curl_global_cleanup();
            curlReady_ = false;
        }
    }

  private:
    enum class Op { Start, Prefetch, Abort, Resume, Promote, LaneBound };
    struct Command {
        Op op;
        std::shared_ptr<Transfer> transfer;
        std::shared_ptr<LaneState> lane;
        int value;
    };

    void EnsureRunning() {
        std::lock_guard lock(mutex);
        if (running_) {
            return;
        }
        if (!curlReady_) {
            if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
                throw std::runtime_error("[Request] Failed to initialise libcurl.");
            }
            curlReady_ = true;
        }
        multi_ = curl_multi_init();
        if (multi_ == nullptr) {
            throw std::runtime_error("[Request] Failed to create the libcurl multi handle.");
        }
        // Enough idle connections kept for every lane and the odd request beside them.
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 16L);
        running_ = true;
        worker_ = std::thread([this] { Run(); });
    }

    void Push(Command command) {
        {
            std::lock_guard lock(mutex);
            if (!running_) {
                return;  // nothing runs that the command could concern
            }
            commands_.push_back(std::move(command));
        }
        curl_multi_wakeup(multi_);
    }

    void Run();
    void Handle(Command& command);
    void Pump(LaneState& lane);
    bool Begin(const std::shared_ptr<Transfer>& transfer);
    bool BeginResume(Transfer& transfer);
    void Done(Transfer& transfer, CURLcode result);
    void Release(Transfer& transfer);
    void LeaveLane(Transfer& transfer);
    void Conclude(Transfer& transfer, std::string error);
    void Uncount(Transfer& transfer);
    static void TakeHeaders(Transfer& transfer);
    static void RefuseLength(Transfer& transfer, std::uint64_t length);
    // Memory and File sinks: whether `length` more body bytes stay within the limit (else the
    // transfer is refused).
    static bool PassesBodyLimit(Transfer& transfer, std::size_t length);
    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self);

    bool running_ = false;
    bool stopping_ = false;
    bool curlReady_ = false;
    CURLM* multi_ = nullptr;
    std::thread worker_;
    std::vector<Command> commands_;
    // Worker thread only.
    std::unordered_map<Transfer*, std::shared_ptr<Transfer>> active_;
    std::vector<std::weak_ptr<LaneState>> lanes_;
    bool startedSome_ = false;
};

}  // namespace engine::detail
