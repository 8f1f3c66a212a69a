/*
 * Loads URLs and local files into memory, a file, a stream of blocks or the end of a partly held
 * file, and reports the outcome on the polling thread. HTTP runs on one worker thread around a
 * libcurl multi handle: commands reach it through a queue, and results come back in a transfer's
 * shared fields, guarded by one mutex. Polling copies those fields into the request and then runs
 * callbacks with the mutex released. Local files are read during the poll itself. Lanes bound how
 * many resumable transfers run at once and let some start ahead of time. Shutdown aborts queued
 * requests before stopping the worker.
 */
#include "engine/io/Request.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "engine/core/BuildSettings.h"
#include "engine/io/Defaults.h"

namespace engine {
namespace detail {

// Request::Start casts Request::Sink to this type by number, so both must give the same kinds the
// same values.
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
    // Pending bytes at which a stream is paused.
    std::size_t streamLimit = 0;
    // Null means that no checksum is kept.
    ChecksumUpdate checksumUpdate = nullptr;
    std::uint32_t checksumSeed = 0;
    // A resumed file holding at least this many bytes counts as complete; -1 when unknown.
    std::int64_t expectedLength = -1;
    // Largest length a resumed file may reach; -1 for no limit.
    std::int64_t lengthLimit = -1;
    // Null for a transfer that starts at once, without waiting for a slot.
    std::shared_ptr<LaneState> lane;
    std::string userAgent;
    long connectTimeoutMs = 0;
    long maxRedirects = 0;
    long lowSpeedBytes = 0;
    long lowSpeedSeconds = 0;

    // Worker thread only.
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    // libcurl writes here while the easy handle exists, so the buffer has to live as long as the
    // handle.
    char curlError[CURL_ERROR_SIZE + 1] = {};
    std::string statusLineSeen;
    // Holds one of the lane's slots; LeaveLane clears it, so that the slot is given back once.
    bool inLaneSlot = false;
    // Concluded for the worker, cancelled or not. The shared flag finished is set only when the
    // outcome is published.
    bool ended = false;
    bool prefetch = false;  // handed over ahead of time and not yet taken over
    // Included in prefetchedRunning; Uncount clears it together with the one decrement.
    bool countedRunning = false;

    // Shared.
    bool cancelled = false;
    bool begun = false;  // handed to libcurl (or its file opened): no longer only waiting
    int fd = -1;         // the file written (File, Resume); opened and closed by the worker
    bool tempCreated = false;
    // Status, length and status line below are valid once this is set.
    bool headersTaken = false;
    long status = 0;
    std::string statusLine;
    std::int64_t contentLength = -1;
    std::uint64_t received = 0;
    Bytes body;
    // Stream: bytes that arrived since the main thread last took them.
    Bytes pending;
    // Stream: libcurl holds a block back until the main thread has emptied pending and sent
    // Resume.
    bool paused = false;
    bool fileOpened = false;
    // Resume: bytes the file held before this answer; 0 after a restart from zero.
    std::uint64_t fileStart = 0;
    // The length that would have passed lengthLimit, or -1 when nothing was refused.
    std::int64_t refusedLength = -1;
    std::uint64_t fileLength = 0;
    // Covers the first fileLength bytes of the file, so the two change together.
    std::uint32_t checksum = 0;
    bool restartedFromZero = false;
    // Why a callback stopped the transfer; Done prefers it to libcurl's own error.
    std::string sinkError;
    bool finished = false;
    std::string error;
};

// A lane's slots and waiting transfers: worker thread only, apart from the first bound.
struct LaneState {
    explicit LaneState(int max) : maxInFlight(max) {}
    int maxInFlight;
    // Raised in Pump and lowered in LeaveLane. It may stay above maxInFlight for a while after the
    // bound is lowered.
    int inFlight = 0;
    std::deque<std::shared_ptr<Transfer>> asked;       // requested by the main thread: first
    std::deque<std::shared_ptr<Transfer>> prefetched;  // handed over ahead of time
};

}  // namespace detail

namespace {

using detail::LaneState;
using detail::SinkKind;
using detail::Transfer;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // std::tolower needs a value that fits unsigned char; a negative char would be undefined
        // behaviour.
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// Equal lengths turn the prefix test into a comparison of the whole text: "Range" matches "range"
// but not "Range-Unit".
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

// Returns -1 for a character that is no hexadecimal digit, by which PercentDecode recognises a
// broken escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Turns "a%20b" into "a b". A percent sign without two hexadecimal digits behind it is kept, so
// "100%" comes through unchanged.
std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Index i + 2 must exist: in "%41" at i = 0 it is 2, below the size 3, so an escape at the
        // very end still decodes.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = HexValue(text[i + 1]);
            int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // The loop's own increment covers the percent sign, so just the two digits are
                // skipped here.
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// application/x-www-form-urlencoded: unreserved characters stay, space becomes '+'.
void AppendFormEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            // The high and low four bits become the two digits: '&' is 0x26 and is written as %26.
            // A multi-byte UTF-8 character gives one such group per byte.
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
}

// Joins the fields in their given order: {"a b", "c&d"} and {"x", ""} give a+b=c%26d&x=. Escaping
// keeps a '&' or '=' inside a name or value from being read as a separator.
std::string EncodeForm(const FormFields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        // Even an empty name and value leave a '=' behind, so a body that is not empty means that
        // a field came before.
        if (!body.empty()) {
            body.push_back('&');
        }
        AppendFormEscaped(body, name);
        body.push_back('=');
        AppendFormEscaped(body, value);
    }
    return body;
}

// Plain paths and file:// URLs are local; anything with another scheme goes to libcurl.
bool IsLocal(std::string_view url, std::filesystem::path& path) {
    if (StartsWithNoCase(url, "file://")) {
        std::string_view rest = url.substr(7);
        if (StartsWithNoCase(rest, "localhost/")) {
            rest.remove_prefix(9);
        }
        path = PercentDecode(rest);
        return true;
    }
    if (url.find("://") != std::string_view::npos) {
        return false;
    }
    path = std::string(url);
    return true;
}

// Zero and negative settings give the fallback, since a buffer or read budget of zero would let a
// transfer make no progress.
std::size_t SettingSize(std::string_view key, long long fallback) {
    long long value = BuildSettings::GetInt(key, fallback);
    return value > 0 ? static_cast<std::size_t>(value) : static_cast<std::size_t>(fallback);
}

// "bytes=N-" or "bytes=N-M" against a file of `size` bytes; false for a malformed or
// unsatisfiable range. A start exactly at the end yields an empty body.
bool ParseRange(std::string_view value, std::uint64_t size, std::uint64_t& start, std::uint64_t& count) {
    if (!StartsWithNoCase(value, "bytes=")) {
        return false;
    }
    value.remove_prefix(6);
    auto dash = value.find('-');
    // A leading dash would ask for the last bytes of the file ("bytes=-500"); that form is
    // refused.
    if (dash == std::string_view::npos || dash == 0) {
        return false;
    }
    auto parse = [](std::string_view digits, std::uint64_t& out) {
        // Nineteen digits stay below 2^64, so the sum below cannot overflow; twenty digits could.
        if (digits.empty() || digits.size() > 19) {
            return false;
        }
        out = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                return false;
            }
            out = out * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return true;
    };
    std::uint64_t first = 0;
    if (!parse(value.substr(0, dash), first) || first > size) {
        return false;
    }
    // size - 1 would wrap round for an empty file, so 0 stands in and the count below still comes
    // out as 0.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    std::string_view tail = value.substr(dash + 1);
    if (!tail.empty()) {
        if (!parse(tail, last) || last < first) {
            return false;
        }
        // An end beyond the file is cut to its last byte: "bytes=4-99" of 10 bytes gives last = 9,
        // start = 4 and count = 6.
        last = std::min(last, size == 0 ? 0 : size - 1);
    }
    start = first;
    count = first >= size ? 0 : last - first + 1;
    return true;
}

// Reads errno, so it has to run straight after the failed call, before another call can change the
// value.
std::string Reason(const std::filesystem::path& path, const char* what) {
    return std::string(what) + " file '" + path.string() + "': " + std::strerror(errno);
}

// Repeats write() because one call may accept less than asked: of 1000 bytes 600 may go first and
// 400 after. On false, errno holds the reason and part of the block may already be in the file.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            // A signal interrupted the call before it wrote anything, so the same bytes are tried
            // again.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Opens a file to append to (parent directories created) and runs what it holds through the
// checksum. Empty on success; `fd`, `length` and `reg` are then set.
std::string OpenForResume(const std::filesystem::path& path, ChecksumUpdate update, std::uint32_t seed,
                          int& fd, std::uint64_t& length, std::uint32_t& reg) {
    // An error from creating the directories is not looked at; if they are missing, the open below
    // fails and supplies the message.
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    // No O_TRUNC, as the bytes held are to be kept, and O_RDWR because the checksum reads them
    // back through the same descriptor.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return Reason(path, "Cannot write");
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // The message is built before close(), which may change errno. Setting fd to -1 tells the
        // caller that there is nothing to close.
        std::string error = Reason(path, "Cannot read");
        ::close(std::exchange(fd, -1));
        return error;
    }
    length = static_cast<std::uint64_t>(info.st_size);
    // Stays at the seed for an empty file or without a checksum function.
    reg = seed;
    if (update != nullptr && length > 0) {
        Bytes buffer(1 << 20);
        std::uint64_t offset = 0;
        while (offset < length) {
            // With 2.5 MiB held and full reads, the 1 MiB buffer is filled twice and then half
            // filled.
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - offset));
            ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
            // A read of 0 before the known length means that the file shrank meanwhile. It counts
            // as a failure, as the loop would not end otherwise.
            if (got <= 0) {
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                std::string error = Reason(path, "Cannot read");
                ::close(std::exchange(fd, -1));
                return error;
            }
            reg = update(reg, ByteView(buffer.data(), static_cast<std::size_t>(got)));
            offset += static_cast<std::uint64_t>(got);
        }
    }
    // pread() does not move the file offset, which is still at the start; without this seek the
    // first write would overwrite the bytes held.
    if (::lseek(fd, 0, SEEK_END) < 0) {
        std::string error = Reason(path, "Cannot write");
        ::close(std::exchange(fd, -1));
        return error;
    }
    return {};
}

// The HTTP side of the service: one worker thread that owns the libcurl multi handle. The main
// thread hands it transfers and commands; the worker publishes what arrived under `mutex` and
// wakes waiters through `news`.
class Service {
  public:
    // Creates the service on first use; libcurl and the worker thread start later, with the first
    // Submit.
    static Service& Get() {
        // Never destroyed: requests held by static objects may outlive any destruction order.
        static auto* service = new Service;
        return *service;
    }

    // Guards the shared transfer fields, the event counters, the command queue and the run flags.
    // It is not recursive: Push and Cancel lock it themselves, and libcurl calls that may run
    // WriteCallback must be made without it.
    std::mutex mutex;
    std::condition_variable news;
    std::uint64_t events = 0;  // bumped at every publication, under the mutex
    // The value of events when the latest poll began.
    std::uint64_t seen = 0;
    // Prefetched transfers under way that nobody has taken over yet.
    std::atomic<int> prefetchedRunning{0};

    // The worker may read the transfer as soon as this returns or even before, so its settings
    // must be complete by now.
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
            // The name can be removed while the worker still has the file open; the worker closes
            // its descriptor in Conclude. After finished, the file has its final name or is gone
            // already.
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
    // Lets libcurl deliver again after WriteCallback paused a full stream.
    void Resume(const std::shared_ptr<Transfer>& transfer) { Push({Op::Resume, transfer, nullptr, 0}); }
    void Promote(const std::shared_ptr<Transfer>& transfer) { Push({Op::Promote, transfer, nullptr, 0}); }
    // The bound changes on the worker thread, because Pump reads it there without a lock.
    void SetLaneBound(const std::shared_ptr<LaneState>& lane, int bound) {
        Push({Op::LaneBound, nullptr, lane, bound});
    }

    // Called before a poll reads the transfers, so that a publication during the poll still counts
    // as news for the next wait. Marking afterwards would hide it until the timeout.
    void MarkSeen() {
        std::lock_guard lock(mutex);
        seen = events;
    }
    // The condition also catches news from before the wait: events 7 against seen 6 returns
    // without sleeping. With no worker running nothing could arrive, so that ends the wait too.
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

    // Ends the worker and releases libcurl; a later Submit starts both again. The flag is set
    // first, then the poll is woken, and the multi handle is cleaned up after the join, when the
    // worker has stopped using it.
    void Stop() {
        {
            std::lock_guard lock(mutex);
            if (!running_) {
                return;
            }
            stopping_ = true;
        }
        curl_multi_wakeup(multi_);
        // Joined without the mutex, which the worker needs to see the flag and to conclude its
        // transfers.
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
    // LaneBound uses lane and value; the other commands use transfer.
    struct Command {
        Op op;
        std::shared_ptr<Transfer> transfer;
        std::shared_ptr<LaneState> lane;
        int value;
    };

    // Holds the mutex throughout, so running_ becomes true together with a usable multi handle. If
    // creating that handle fails, curlReady_ stays set and the next try does not initialise
    // libcurl twice.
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
        // May be called from a thread other than the one using the handle. It ends a
        // curl_multi_poll early; without it a command could wait for the whole timeout of 1000 ms.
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
    // Lets Run find transfers that still wait when it stops. Weak, so that the list does not keep
    // a lane's state alive.
    std::vector<std::weak_ptr<LaneState>> lanes_;
    // Set by Begin when it adds a handle, so that Run performs again before it sleeps.
    bool startedSome_ = false;
};

// Each round takes the queued commands, lets libcurl work, settles the transfers that ended and
// sleeps until a socket, a wake-up or the timeout. Commands run in the order they were pushed, and
// callers depend on that: an Abort pushed before a Start for the same file closes the file first.
void Service::Run() {
    std::vector<Command> batch;
    for (;;) {
        batch.clear();
        {
            std::lock_guard lock(mutex);
            if (stopping_) {
                break;
            }
            // Swapped out so that the commands run without the mutex, which Begin and Conclude
            // take themselves.
            batch.swap(commands_);
        }
        startedSome_ = false;
        for (auto& command : batch) {
            Handle(command);
        }
        int stillRunning = 0;
        // WriteCallback and HeaderCallback run on this thread, inside this call.
        curl_multi_perform(multi_, &stillRunning);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            Transfer* raw = nullptr;
            // The raw pointer was stored by Begin and stays valid because active_ owns the
            // transfer until Release.
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
            if (raw != nullptr) {
                Done(*raw, message->data.result);
            }
        }
        if (startedSome_) {
            continue;  // the next transfers of a lane are sent before anything waits
        }
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // Stopping: every transfer still known ends as aborted.
    for (auto& [raw, transfer] : std::unordered_map(active_)) {
        // The loop goes over a copy, as Release erases from active_ itself.
        Release(*transfer);
        Conclude(*transfer, "Request aborted");
    }
    active_.clear();
    for (auto& weak : lanes_) {
        // Waiting transfers have no libcurl handle and are not in active_, so they are reached
        // through their lanes.
        if (auto lane = weak.lock()) {
            for (auto* queue : {&lane->asked, &lane->prefetched}) {
                for (auto& transfer : *queue) {
                    Conclude(*transfer, "Request aborted");
                }
                queue->clear();
            }
            lane->inFlight = 0;
        }
    }
    lanes_.clear();
}

void Service::Handle(Command& command) {
    auto& transfer = command.transfer;
    switch (command.op) {
        case Op::Start:
        case Op::Prefetch: {
            transfer->prefetch = command.op == Op::Prefetch;
            // Without a lane no bound applies and the transfer starts right away.
            if (!transfer->lane) {
                Begin(transfer);
                return;
            }
            auto& lane = *transfer->lane;
            // The first transfer of a lane registers it; expired lanes are dropped at the same
            // time, which keeps the list short.
            if (std::none_of(lanes_.begin(), lanes_.end(),
                             [&](const auto& weak) { return weak.lock() == transfer->lane; })) {
                std::erase_if(lanes_, [](const auto& weak) { return weak.expired(); });
                lanes_.push_back(transfer->lane);
            }
            (command.op == Op::Start ? lane.asked : lane.prefetched).push_back(transfer);
            Pump(lane);
            return;
        }
        case Op::Abort: {
            // A transfer that has ended holds neither a handle nor a slot to give back.
            if (transfer->ended) {
                return;
            }
            if (transfer->easy != nullptr) {
                Release(*transfer);
            }
            Conclude(*transfer, "Request aborted");
            if (transfer->lane) {
                auto& lane = *transfer->lane;
                // If it was still waiting it sits in one of the two queues; erasing from both
                // saves finding out which.
                for (auto* queue : {&lane.asked, &lane.prefetched}) {
                    std::erase(*queue, transfer);
                }
                LeaveLane(*transfer);
                Pump(lane);  // the freed slot goes to the next waiting transfer
            }
            return;
        }
        case Op::Resume:
            if (transfer->easy != nullptr) {
                // libcurl may call WriteCallback with the held block inside this call, and the
                // callback locks the mutex, so the mutex must be free here.
                curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
            }
            return;
        case Op::Promote:
            transfer->prefetch = false;
            // From now on its request in the poll queue stands for it, and ActiveCount would
            // otherwise count it twice.
            Uncount(*transfer);
            if (transfer->lane && !transfer->ended && !transfer->inLaneSlot) {
                auto& lane = *transfer->lane;
                // Still waiting: it moves behind the transfers already asked for and ahead of the
                // prefetched ones. One that has a slot just keeps running.
                if (auto it = std::find(lane.prefetched.begin(), lane.prefetched.end(), transfer);
                    it != lane.prefetched.end()) {
                    lane.prefetched.erase(it);
                    lane.asked.push_back(transfer);
                }
            }
            return;
        case Op::LaneBound:
            // A higher bound may open slots, which Pump fills. Under a lower one the running
            // transfers go on, and none starts until inFlight has fallen below it.
            command.lane->maxInFlight = command.value;
            Pump(*command.lane);
            return;
    }
}

// Fills the free slots, transfers asked for first. With two slots, one of them taken, A asked for
// and B prefetched, A starts and B waits. When Begin ends a transfer at once, its slot is returned
// and the loop offers it to the next.
void Service::Pump(LaneState& lane) {
    while (lane.inFlight < lane.maxInFlight && (!lane.asked.empty() || !lane.prefetched.empty())) {
        auto& queue = lane.asked.empty() ? lane.prefetched : lane.asked;
        auto transfer = std::move(queue.front());
        queue.pop_front();
        transfer->inLaneSlot = true;
        ++lane.inFlight;
        if (!Begin(transfer)) {
            LeaveLane(*transfer);  // ended at once (a complete file, or an error)
        }
    }
}

// The flag keeps a second call, or one for a transfer that was still waiting, from lowering the
// count wrongly.
void Service::LeaveLane(Transfer& transfer) {
    if (transfer.inLaneSlot && transfer.lane) {
        transfer.inLaneSlot = false;
        --transfer.lane->inFlight;
    }
}

// Starts the transfer; false when it ended at once.
bool Service::Begin(const std::shared_ptr<Transfer>& shared) {
    Transfer& transfer = *shared;
    {
        // Checking cancelled and setting begun are one step under the mutex. CancelWaiting
        // therefore either sees begun and leaves the transfer alone, or has cancelled it before
        // this point.
        std::lock_guard lock(mutex);
        if (transfer.cancelled) {
            transfer.ended = true;
            return false;
        }
        transfer.begun = true;
    }
    if (transfer.prefetch) {
        // Counted before BeginResume, whose early endings go through Conclude and are uncounted
        // there.
        transfer.countedRunning = true;
        ++prefetchedRunning;
    }
    if (transfer.sink == SinkKind::Resume && !BeginResume(transfer)) {
        return false;
    }
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        Conclude(transfer, "Failed to create a transfer for '" + transfer.url + "'");
        return false;
    }
    transfer.easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, transfer.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.curlError);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Service::WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Service::HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    // Keeps libcurl from using signals for timeouts, which do not suit a process with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, transfer.maxRedirects);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, transfer.connectTimeoutMs);
    // A transfer slower than this for that long fails, so a server that never answers ends.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, transfer.lowSpeedBytes);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, transfer.lowSpeedSeconds);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, transfer.userAgent.c_str());
    if (transfer.sink == SinkKind::File || transfer.sink == SinkKind::Resume) {
        // Larger blocks: fewer writes and wake-ups for big files.
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(io_defaults::kFileBlockBytes));
    }
    for (const auto& [name, value] : transfer.headers) {
        std::string line = name + ": " + value;
        transfer.headerList = curl_slist_append(transfer.headerList, line.c_str());
    }
    if (transfer.sink == SinkKind::Resume) {
        // Asks for what follows the bytes held: with 1500 held the header is "Range: bytes=1500-",
        // and byte offsets count from 0. An empty file asks for "bytes=0-".
        std::string range = "Range: bytes=" + std::to_string(transfer.fileLength) + "-";
        transfer.headerList = curl_slist_append(transfer.headerList, range.c_str());
    }
    if (transfer.post) {
        // A form is small; waiting for "100 Continue" would only cost a round trip.
        transfer.headerList = curl_slist_append(transfer.headerList, "Expect:");
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(transfer.postBody.size()));
        // libcurl keeps the pointer and does not copy the body, so postBody must stay unchanged
        // until the handle is released.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.postBody.c_str());
    }
    if (transfer.headerList != nullptr) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList);
    }
    CURLMcode added = curl_multi_add_handle(multi_, easy);
    if (added != CURLM_OK) {
        Release(transfer);
        Conclude(transfer, "Failed to start '" + transfer.url + "': " + curl_multi_strerror(added));
        return false;
    }
    // libcurl now holds raw pointers to the transfer. This entry keeps it alive even if the main
    // thread lets go of its own reference.
    active_[&transfer] = shared;
    startedSome_ = true;
    return true;
}

// Opens the file and reads what it holds; false when the transfer ended (complete or failed).
bool Service::BeginResume(Transfer& transfer) {
    int fd = -1;
    std::uint64_t length = 0;
    std::uint32_t reg = 0;
    // Runs without the mutex: reading back a large file takes time, and the main thread's poll
    // would have to wait for it.
    std::string error =
        OpenForResume(transfer.filePath, transfer.checksumUpdate, transfer.checksumSeed, fd, length, reg);
    if (!error.empty()) {
        Conclude(transfer, std::move(error));
        return false;
    }
    {
        std::lock_guard lock(mutex);
        transfer.fd = fd;
        transfer.fileOpened = true;
        transfer.fileStart = length;
        transfer.fileLength = length;
        transfer.checksum = reg;
        // Lets the receiver learn the length held before the server has answered.
        Publish();
    }
    // With 5000 bytes expected and 5000 or more held, the transfer succeeds without a request. At
    // -1 the server is asked in any case.
    if (transfer.expectedLength >= 0 && length >= static_cast<std::uint64_t>(transfer.expectedLength)) {
        Conclude(transfer, {});  // nothing left to fetch
        return false;
    }
    return true;
}

// Fills the shared answer fields and, for a resumed file, settles whether the body continues it or
// replaces it. Runs once per transfer with the mutex held: from the first body block or, when no
// body came, from Done.
void Service::TakeHeaders(Transfer& transfer) {
    transfer.headersTaken = true;
    long code = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &code);
    transfer.status = code;
    // Stays -1 when the answer does not state a length.
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    transfer.contentLength = length;
    transfer.statusLine = transfer.statusLineSeen;
    if (transfer.sink == SinkKind::Resume && code == 200 && transfer.fileLength > 0 && transfer.fd >= 0) {
        // The range was ignored: the whole file comes, so what the file held goes.
        if (::ftruncate(transfer.fd, 0) != 0 || ::lseek(transfer.fd, 0, SEEK_SET) < 0) {
            transfer.sinkError = Reason(transfer.filePath, "Cannot write");
        }
        transfer.fileStart = 0;
        transfer.fileLength = 0;
        // The checksum has to describe the bytes in the file, so it starts over with them.
        transfer.checksum = transfer.checksumSeed;
        transfer.restartedFromZero = true;
    }
    // Refuses by the announced length, before a byte of the body is written: 600 held and 500 to
    // come make 1100, too many for a limit of 1000. Without an announced length, WriteCallback
    // checks block by block.
    if (transfer.sink == SinkKind::Resume && code < 400 && transfer.lengthLimit >= 0 && length >= 0 &&
        transfer.fileLength + static_cast<std::uint64_t>(length) >
            static_cast<std::uint64_t>(transfer.lengthLimit)) {
        RefuseLength(transfer, transfer.fileLength + static_cast<std::uint64_t>(length));
    }
}

// Needs the mutex held. The error set here is what makes WriteCallback stop the transfer and what
// Done reports.
void Service::RefuseLength(Transfer& transfer, std::uint64_t length) {
    transfer.refusedLength = static_cast<std::int64_t>(length);
    transfer.sinkError = "The answer for '" + transfer.filePath.string() + "' would make it " +
                         std::to_string(length) + " bytes, more than the " +
                         std::to_string(transfer.lengthLimit) + " it may hold";
}

// Keeps the latest status line, trimmed: "HTTP/1.1 404 Not Found" later serves as the error text.
// No lock is needed, as statusLineSeen belongs to the worker until TakeHeaders copies it.
std::size_t Service::HeaderCallback(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::size_t length = size * count;
    std::string_view line(data, length);
    // Each answer in a chain of redirects brings such a line, and the last one replaces those
    // before it.
    if (StartsWithNoCase(line, "HTTP/")) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        transfer->statusLineSeen.assign(line);
    }
    // libcurl treats a different number as a failure and ends the transfer.
    return length;
}

// Holds the mutex for the whole block, so the main thread sees none or all of it. Returning a
// number other than length ends the transfer, except for the pause value, which makes libcurl keep
// the block and offer it again later.
std::size_t Service::WriteCallback(char* data, std::size_t size, std::size_t count, void* self) {
    auto& service = Get();
    auto& transfer = *static_cast<Transfer*>(self);
    std::size_t length = size * count;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    std::lock_guard lock(service.mutex);
    // Looked at under the mutex, so no block is stored after Cancel has returned.
    if (transfer.cancelled) {
        return 0;
    }
    if (!transfer.headersTaken) {
        // libcurl hands over no body of a redirect it follows, so the first block belongs to the
        // final answer and its headers are complete.
        TakeHeaders(transfer);
        if (!transfer.sinkError.empty()) {
            return 0;
        }
    }
    if (transfer.status >= 400) {
        // A memory request keeps the body of an error answer for its caller; in a file or stream
        // it would pass for the wanted data.
        if (transfer.sink == SinkKind::Memory) {
            transfer.body.insert(transfer.body.end(), bytes, bytes + length);
            transfer.received += length;
            service.Publish();
        }
        return length;  // the body of an error answer goes nowhere else
    }
    switch (transfer.sink) {
        case SinkKind::Memory:
            transfer.body.insert(transfer.body.end(), bytes, bytes + length);
            transfer.received += length;
            break;
        case SinkKind::File:
            // Opened when the first block of a good answer arrives, so an answer with an error
            // status creates no file.
            if (transfer.fd < 0) {
                std::error_code ec;
                if (transfer.filePath.has_parent_path()) {
                    std::filesystem::create_directories(transfer.filePath.parent_path(), ec);
                }
                // O_TRUNC discards what an earlier, unfinished download may have left under the
                // temporary name.
                transfer.fd =
                    ::open(transfer.tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (transfer.fd < 0) {
                    transfer.sinkError = Reason(transfer.filePath, "Cannot write");
                    return 0;
                }
                transfer.tempCreated = true;
            }
            if (!WriteAll(transfer.fd, bytes, length)) {
                transfer.sinkError = Reason(transfer.filePath, "Cannot write");
                return 0;
            }
            transfer.received += length;
            break;
        case SinkKind::Stream:
            // Tested before the block is added, so pending may pass the limit by part of one
            // block: with a limit of 1,048,576 and 1,048,575 held, a block of 16,384 is still
            // taken. The next one pauses the transfer until AdvanceHttp has emptied pending.
            if (length > 0 && transfer.pending.size() >= transfer.streamLimit) {
                transfer.paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            transfer.pending.insert(transfer.pending.end(), bytes, bytes + length);
            break;
        case SinkKind::Resume:
            // Checked before the write, so that a block which would pass the limit leaves the file
            // as it was.
            if (transfer.lengthLimit >= 0 &&
                transfer.fileLength + length > static_cast<std::uint64_t>(transfer.lengthLimit)) {
                RefuseLength(transfer, transfer.fileLength + length);
                service.Publish();
                return 0;
            }
            if (!WriteAll(transfer.fd, bytes, length)) {
                transfer.sinkError = Reason(transfer.filePath, "Cannot write");
                return 0;
            }
            // Checksum and length move on only after the whole block has been written, so both
            // describe the same bytes.
            if (transfer.checksumUpdate != nullptr) {
                transfer.checksum = transfer.checksumUpdate(transfer.checksum, ByteView(bytes, length));
            }
            transfer.fileLength += length;
            transfer.received += length;
            break;
    }
    service.Publish();
    return length;
}

// Turns the result into one error text, empty for success, and hands the freed slot to the lane's
// next transfer.
void Service::Done(Transfer& transfer, CURLcode result) {
    std::string error;
    {
        std::lock_guard lock(mutex);
        // An answer without a body never reached WriteCallback, so its headers are taken here.
        if (!transfer.headersTaken) {
            TakeHeaders(transfer);
        }
        // The callback's own reason comes first, since libcurl knows just that a block was refused
        // and reports a write error. The status comes next, because an answer of 404 still ends
        // with CURLE_OK.
        if (!transfer.sinkError.empty()) {
            error = transfer.sinkError;
        } else if (transfer.status >= 400) {
            error =
                transfer.statusLine.empty() ? "HTTP " + std::to_string(transfer.status) : transfer.statusLine;
        } else if (result != CURLE_OK) {
            error =
                transfer.curlError[0] != '\0' ? std::string(transfer.curlError) : curl_easy_strerror(result);
        }
    }
    auto keep = active_[&transfer];  // alive until the lane has moved on
    Release(transfer);
    LeaveLane(transfer);
    Conclude(transfer, std::move(error));
    if (transfer.lane) {
        Pump(*transfer.lane);
    }
}

// The handle leaves the multi handle before it is cleaned up, and the header list goes after the
// handle that points to it. Erasing the entry may drop the last reference, so a caller that goes
// on using the transfer must hold one itself.
void Service::Release(Transfer& transfer) {
    if (transfer.easy != nullptr) {
        curl_multi_remove_handle(multi_, transfer.easy);
        curl_easy_cleanup(transfer.easy);
        transfer.easy = nullptr;
    }
    if (transfer.headerList != nullptr) {
        curl_slist_free_all(transfer.headerList);
        transfer.headerList = nullptr;
    }
    active_.erase(&transfer);
}

// The transfer's last word: its files are closed (a complete download moves into place) and the
// outcome is published, unless the main thread cancelled it.
void Service::Uncount(Transfer& transfer) {
    // Both Promote and Conclude come here; the flag allows one decrement for the one increment in
    // Begin.
    if (transfer.countedRunning) {
        transfer.countedRunning = false;
        --prefetchedRunning;
    }
}

// A second call returns at ended. The closing and renaming are done under the mutex, so Cancel
// cannot remove the partial file in the middle of the move.
void Service::Conclude(Transfer& transfer, std::string error) {
    Uncount(transfer);
    std::lock_guard lock(mutex);
    if (transfer.ended) {
        return;
    }
    transfer.ended = true;
    int fd = std::exchange(transfer.fd, -1);
    if (transfer.sink == SinkKind::File && !transfer.cancelled) {
        if (error.empty() && fd < 0) {
            // An empty body still makes a file.
            fd = ::open(transfer.tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                error = Reason(transfer.filePath, "Cannot write");
            } else {
                transfer.tempCreated = true;
            }
        }
        // close() can report a write that failed late, so its result is checked before the file
        // gets its final name.
        if (fd >= 0 && ::close(std::exchange(fd, -1)) != 0 && error.empty()) {
            error = Reason(transfer.filePath, "Cannot write");
        }
        if (error.empty()) {
            std::error_code ec;
            // The temporary file lies beside the target, so the rename replaces an older file in
            // one step, and a reader finds either the old file or the complete new one.
            std::filesystem::rename(transfer.tempPath, transfer.filePath, ec);
            if (ec) {
                error = "Cannot write file '" + transfer.filePath.string() + "': " + ec.message();
            } else {
                transfer.tempCreated = false;
            }
        }
        if (!error.empty() && transfer.tempCreated) {
            std::error_code ec;
            std::filesystem::remove(transfer.tempPath, ec);
            transfer.tempCreated = false;
        }
    }
    // Still open for a resumed file, whose bytes stay on disk for the next attempt, and for a
    // cancelled download.
    if (fd >= 0) {
        ::close(fd);
    }
    if (transfer.cancelled) {
        return;
    }
    transfer.finished = true;
    transfer.error = std::move(error);
    Publish();
}

// State of the main thread, used without a lock: requests have to be created, polled and delivered
// on that one thread. The references in the queue keep a request alive until a poll finds it done.
struct RequestQueue {
    std::vector<std::shared_ptr<Request>> queue;
    // Set while PollAll or RequestLane::Deliver is running.
    bool polling = false;
    std::string userAgent;
    // Tells an agent set on purpose, even an empty one, from one not looked up yet; the setting is
    // read once.
    bool userAgentSet = false;
};

RequestQueue& Queue() {
    static auto* queue = new RequestQueue;
    return *queue;
}

// Marks a delivery as running; false when one runs already (a callback that polls would
// re-enter the delivery of its own request).
class DeliveryGuard {
  public:
    DeliveryGuard() : entered_(!Queue().polling) {
        if (entered_) {
            Queue().polling = true;
        }
    }
    ~DeliveryGuard() {
        // A nested guard did not set the flag and must leave it, or the outer delivery would lose
        // its protection.
        if (entered_) {
            Queue().polling = false;
        }
    }
    DeliveryGuard(const DeliveryGuard&) = delete;
    DeliveryGuard& operator=(const DeliveryGuard&) = delete;
    bool entered() const { return entered_; }

  private:
    bool entered_;
};

// Copies the settings into the transfer on the main thread, so the worker need not look them up. A
// setting changed later affects new transfers, not those already made.
std::shared_ptr<Transfer> MakeTransfer(const std::string& url, SinkKind sink, const HttpHeaders& headers) {
    auto transfer = std::make_shared<Transfer>();
    transfer->url = url;
    transfer->sink = sink;
    transfer->headers = headers;
    auto& queue = Queue();
    if (!queue.userAgentSet) {
        queue.userAgent = BuildSettings::Get(io_defaults::kUserAgentSetting, io_defaults::kUserAgent);
        queue.userAgentSet = true;
    }
    transfer->userAgent = queue.userAgent;
    transfer->maxRedirects = static_cast<long>(
        BuildSettings::GetInt(io_defaults::kMaxRedirectsSetting, io_defaults::kMaxRedirects));
    transfer->connectTimeoutMs = static_cast<long>(
        BuildSettings::GetInt(io_defaults::kConnectTimeoutSetting, io_defaults::kConnectTimeoutMs));
    transfer->lowSpeedBytes = static_cast<long>(
        BuildSettings::GetInt(io_defaults::kLowSpeedBytesSetting, io_defaults::kLowSpeedBytes));
    transfer->lowSpeedSeconds = static_cast<long>(
        BuildSettings::GetInt(io_defaults::kLowSpeedTimeSetting, io_defaults::kLowSpeedSeconds));
    return transfer;
}

// Shared by Start and RequestLane::Prefetch, so that a prefetched transfer is set up like a
// requested one. It has to run before Submit, as the worker reads these fields without a lock.
void ApplyResume(Transfer& transfer, const std::filesystem::path& path, const FileResumeOptions& options,
                 const std::shared_ptr<LaneState>& lane) {
    transfer.filePath = path;
    transfer.checksumUpdate = options.checksum;
    transfer.checksumSeed = options.checksumSeed;
    transfer.expectedLength = options.expectedLength;
    transfer.lengthLimit = options.lengthLimit;
    transfer.lane = lane;
}

}  // namespace

// Destroying a function object while it runs would pull it away from under itself, so an abort
// inside a callback leaves the callbacks in place. The outermost scope drops them here once the
// request is done.
Request::CallbackScope::~CallbackScope() {
    if (--request_.callbackDepth_ == 0 && request_.done_) {
        request_.DropCallbacks();
    }
}

Request::Request(Tag, std::string url, Sink sink, HttpHeaders headers)
    : url_(std::move(url)), sink_(sink), headers_(std::move(headers)) {}

// A request that ended has already let go of its transfer, so Cancel concerns one still under way.
Request::~Request() {
    if (transfer_ && !done_) {
        Service::Get().Cancel(transfer_);
    }
    ReleaseLocal();
    DiscardTempFile();
}

// Does not start the request, but settles whether its URL is read from disk or through libcurl.
std::shared_ptr<Request> Request::Create(std::string url, Sink sink, HttpHeaders headers) {
    auto request = std::make_shared<Request>(Tag{}, std::move(url), sink, std::move(headers));
    request->local_ = IsLocal(request->url_, request->localPath_);
    return request;
}

std::shared_ptr<Request> Request::Get(std::string url, HttpHeaders headers) {
    auto request = Create(std::move(url), Sink::Memory, std::move(headers));
    Start(request, nullptr);
    return request;
}

std::shared_ptr<Request> Request::GetFile(std::string url, std::filesystem::path path, HttpHeaders headers) {
    auto request = Create(std::move(url), Sink::File, std::move(headers));
    request->filePath_ = std::move(path);
    // The body goes to a ".part" file beside the target, and the final name appears when the
    // download is complete.
    request->tempPath_ = request->filePath_;
    request->tempPath_ += ".part";
    Start(request, nullptr);
    return request;
}

// The callbacks hold a plain pointer, so the receiver must live until the request is done or
// aborted.
std::shared_ptr<Request> Request::GetStream(std::string url, StreamReceiver& receiver, HttpHeaders headers) {
    StreamReceiver* target = &receiver;
    StreamCallbacks callbacks;
    callbacks.onContentLength = [target](std::uint64_t length) { target->OnContentLength(length); };
    callbacks.onData = [target](ByteView data) { return target->OnData(data); };
    callbacks.onComplete = [target] { target->OnComplete(); };
    return GetStream(std::move(url), std::move(callbacks), std::move(headers));
}

std::shared_ptr<Request> Request::GetStream(std::string url, StreamCallbacks callbacks, HttpHeaders headers) {
    auto request = Create(std::move(url), Sink::Stream, std::move(headers));
    request->stream_ = std::move(callbacks);
    Start(request, nullptr);
    return request;
}

// Continues a partly held file. A transfer prefetched for the same URL and path is taken over and
// runs on with the options given to Prefetch; otherwise a new one starts with the options given
// here. The receiver is held by pointer and must live until the request is done or aborted.
std::shared_ptr<Request> Request::GetFileResume(std::string url, std::filesystem::path path,
                                                FileReceiver& receiver, FileResumeOptions options) {
    std::shared_ptr<Request> request;
    if (options.lane) {
        request = options.lane->TakeOver(url, path);
    }
    const bool takenOver = request != nullptr;
    if (!takenOver) {
        request = Create(std::move(url), Sink::Resume, {});
        request->filePath_ = std::move(path);
    }
    request->fileReceiver_ = &receiver;
    request->resume_ = std::move(options);
    if (request->resume_.lane) {
        auto& owned = request->resume_.lane->requests_;
        // The lane holds weak references; those to dead or finished requests are dropped here, so
        // the list does not grow with each new file.
        std::erase_if(owned, [](const auto& weak) {
            auto alive = weak.lock();
            return !alive || alive->done_;
        });
        owned.push_back(request);
    }
    if (takenOver) {
        // Prefetch has submitted the transfer already, so the request just joins the poll queue.
        Enqueue(request);
    } else {
        Start(request, nullptr);
    }
    return request;
}

std::shared_ptr<Request> Request::PostForm(std::string url, FormFields fields, HttpHeaders headers) {
    auto request = Create(std::move(url), Sink::Memory, std::move(headers));
    std::string body = EncodeForm(fields);
    Start(request, &body);
    return request;
}

// Hands an HTTP request to the worker and puts every request into the poll queue. A local file is
// not touched here; it is opened at the first Advance, so no callback runs inside the creating
// call.
void Request::Start(const std::shared_ptr<Request>& request, const std::string* postBody) {
    if (request->local_ && postBody != nullptr) {
        // Finishes on the next poll like every other request, so callers see one behaviour.
        request->sinkError_ = "Cannot post to local file '" + request->localPath_.string() + "'";
    } else if (!request->local_) {
        auto kind = static_cast<SinkKind>(static_cast<int>(request->sink_));
        auto transfer = MakeTransfer(request->url_, kind, request->headers_);
        if (postBody != nullptr) {
            transfer->post = true;
            transfer->postBody = *postBody;
        }
        transfer->filePath = request->filePath_;
        transfer->tempPath = request->tempPath_;
        transfer->streamLimit =
            SettingSize(io_defaults::kStreamBufferSetting, io_defaults::kStreamBufferBytes);
        if (request->sink_ == Sink::Resume) {
            const auto& lane = request->resume_.lane;
            ApplyResume(*transfer, request->filePath_, request->resume_, lane ? lane->state_ : nullptr);
        }
        request->transfer_ = transfer;
        Service::Get().Submit(transfer, false);
    }
    Enqueue(request);
}

void Request::Enqueue(const std::shared_ptr<Request>& request) {
    Queue().queue.push_back(request);
}

void Request::PollAll() {
    DeliveryGuard guard;
    if (!guard.entered()) {
        return;
    }
    auto& engine = Queue();
    Service::Get().MarkSeen();

    // Requests created by callbacks land in the fresh queue and are first advanced next poll.
    std::vector<std::shared_ptr<Request>> active;
    active.swap(engine.queue);
    for (auto& request : active) {
        if (request->done_) {
            continue;
        }
        if (request.use_count() == 1) {
            request->Abort();  // nobody can see the result any more
            continue;
        }
        request->Advance();
    }
    // Unfinished requests keep their order and go ahead of those that callbacks added; finished
    // ones lose the queue's reference here.
    std::vector<std::shared_ptr<Request>> kept;
    kept.reserve(active.size() + engine.queue.size());
    for (auto& request : active) {
        if (!request->done_) {
            kept.push_back(std::move(request));
        }
    }
    for (auto& request : engine.queue) {
        kept.push_back(std::move(request));
    }
    engine.queue.swap(kept);
}

// Sleeps until the worker publishes something or the time is up. A prefetch under way is worth
// waiting for even without a request in the queue; with no transfer at all the call returns at
// once.
void Request::WaitForActivity(int timeoutMs) {
    bool transfers = false;
    for (const auto& request : Queue().queue) {
        if (request->done_ || request->local_) {
            return;  // the next poll has work without waiting for the network
        }
        transfers = transfers || request->transfer_ != nullptr;
    }
    if (transfers || Service::Get().prefetchedRunning.load() > 0) {
        Service::Get().WaitForNews(timeoutMs);
    }
}

// A running prefetch has no request in the queue until it is taken over, so it is added
// separately.
std::size_t Request::ActiveCount() {
    return Queue().queue.size() +
           static_cast<std::size_t>(std::max(0, Service::Get().prefetchedRunning.load()));
}

// Requests are aborted before the worker stops, so their transfers are already cancelled when it
// ends them. Completion callbacks do not run for them.
void Request::Shutdown() {
    auto& engine = Queue();
    std::vector<std::shared_ptr<Request>> queue;
    queue.swap(engine.queue);
    for (auto& request : queue) {
        request->Abort();
    }
    queue.clear();
    Service::Get().Stop();
}

// Applies to transfers made from now on; the others hold their own copy.
void Request::SetUserAgent(std::string userAgent) {
    auto& engine = Queue();
    engine.userAgent = std::move(userAgent);
    engine.userAgentSet = true;
}

// 300 of 1200 bytes give 0.25. An unknown or zero length gives 0 until the request is done, and
// bytes beyond the announced length do not raise the value above 1.
float Request::progress() const {
    if (done_) {
        return 1.0f;
    }
    if (contentLength_ <= 0) {
        return 0.0f;
    }
    double fraction = static_cast<double>(downloaded_) / static_cast<double>(contentLength_);
    return static_cast<float>(std::min(1.0, fraction));
}

void Request::Advance() {
    // Start left this error for a post to a local file; it is reported here, during a poll.
    if (!sinkError_.empty() && local_) {
        Finish(sinkError_);
    } else if (local_) {
        AdvanceLocal();
    } else {
        AdvanceHttp();
    }
}

// Copies the worker's progress in one locked step and reports it without the lock, in a fixed
// order: restart, length, data, end. As finished is read together with the data, nothing can
// arrive after it. A callback may abort the request, so done_ is checked between the steps.
void Request::AdvanceHttp() {
    auto& service = Service::Get();
    auto& transfer = *transfer_;
    Bytes data;
    bool finished = false;
    bool resume = false;
    std::string error;
    {
        std::lock_guard lock(service.mutex);
        if (transfer.headersTaken && !headersTaken_) {
            headersTaken_ = true;
            responseCode_ = transfer.status;
            contentLength_ = transfer.contentLength;
        }
        switch (sink_) {
            case Sink::Memory:
            case Sink::File:
                downloaded_ = transfer.received;
                break;
            case Sink::Stream:
                // The swap takes the data without copying and leaves pending empty, which gives
                // the resumed transfer its room.
                data.swap(transfer.pending);
                if (transfer.paused) {
                    transfer.paused = false;
                    resume = true;
                }
                break;
            case Sink::Resume:
                downloaded_ = transfer.received;
                if (transfer.fileOpened) {
                    fileLengthKnown_ = true;
                    fileStart_ = transfer.fileStart;
                    fileLength_ = transfer.fileLength;
                    checksum_ = transfer.checksum;
                }
                refusedLength_ = transfer.refusedLength;
                restartedFromZero_ = transfer.restartedFromZero;
                break;
        }
        finished = transfer.finished;
        if (finished) {
            error = transfer.error;
            if (sink_ == Sink::Memory) {
                body_.swap(transfer.body);
            }
        }
    }
    if (resume) {
        service.Resume(transfer_);  // may hand over the held block at once; it waits for the next poll
    }
    // Reported once and ahead of the new file length, because lengths the receiver heard earlier
    // no longer hold.
    if (restartedFromZero_ && !restartReported_) {
        restartReported_ = true;
        if (fileReceiver_ != nullptr) {
            CallbackScope scope(*this);
            fileReceiver_->OnRestartedFromZero();
        }
        if (done_) {
            return;
        }
    }
    DeliverLength();
    if (done_) {
        return;
    }
    if (!data.empty() && !DeliverStream(data)) {
        return;
    }
    if (sink_ == Sink::Resume && !DeliverWritten()) {
        return;
    }
    if (finished) {
        Finish(std::move(error));
    }
}

// Gives a local file the shape of an HTTP answer, with a status and a content length, so the later
// steps treat both alike. False means that the request has ended, through an error, a complete
// file or a callback.
bool Request::OpenLocal() {
    std::error_code ec;
    std::string shown = localPath_.string();
    // The request's URL names the file; the open error says only what went wrong.
    if (!std::filesystem::is_regular_file(localPath_, ec)) {
        Finish("Cannot open file: it does not exist");
        return false;
    }
    std::uint64_t size = std::filesystem::file_size(localPath_, ec);
    source_ = ec ? nullptr : std::fopen(localPath_.c_str(), "rb");
    if (source_ == nullptr) {
        Finish(std::string("Cannot open file: ") + (ec ? ec.message() : std::strerror(errno)));
        return false;
    }
    std::uint64_t start = 0;
    std::uint64_t count = size;
    bool ranged = false;
    for (const auto& [name, value] : headers_) {
        // Follows the header as a server would: "bytes=4-" on a file of 10 bytes gives start 4,
        // count 6 and status 206.
        if (EqualsNoCase(name, "Range")) {
            if (!ParseRange(value, size, start, count)) {
                Finish("Range '" + value + "' not satisfiable for file '" + shown + "'");
                return false;
            }
            ranged = true;
        }
    }
    if (sink_ == Sink::Resume) {
        std::uint64_t held = 0;
        std::string error =
            OpenForResume(filePath_, resume_.checksum, resume_.checksumSeed, resumeFd_, held, checksum_);
        if (!error.empty()) {
            Finish(std::move(error));
            return false;
        }
        fileStart_ = held;
        fileLength_ = held;
        fileLengthKnown_ = true;
        // The file already holds what is expected, so nothing is copied.
        if (resume_.expectedLength >= 0 && held >= static_cast<std::uint64_t>(resume_.expectedLength)) {
            Finish({});
            return false;
        }
        // A source shorter than the bytes held cannot continue them. Equal lengths pass and leave
        // a count of 0.
        if (held > size) {
            Finish("Range 'bytes=" + std::to_string(held) + "-' not satisfiable for file '" + shown + "'");
            return false;
        }
        start = held;
        count = size - held;
        ranged = true;
    }
    // fseeko takes an off_t, which can reach offsets that do not fit the long of fseek on some
    // platforms.
    if (start > 0 && fseeko(source_, static_cast<off_t>(start), SEEK_SET) != 0) {
        Finish("Cannot read file '" + shown + "': " + std::strerror(errno));
        return false;
    }
    sourceRemaining_ = count;
    contentLength_ = static_cast<std::int64_t>(count);
    responseCode_ = ranged ? 206 : 200;
    headersTaken_ = true;
    // A receiver hears the length, and for a resumed file the bytes held, before the first block.
    // Either callback may end the request.
    if (sink_ == Sink::Stream || sink_ == Sink::Resume) {
        DeliverLength();
        if (done_ || (sink_ == Sink::Resume && !DeliverWritten())) {
            return false;
        }
    }
    return true;
}

// Reads at most one budget per call. With the defaults that is 8 MiB in 128 blocks of 64 KiB, so a
// file of 20 MiB takes three calls and finishes in the third.
void Request::AdvanceLocal() {
    if (source_ == nullptr && !OpenLocal()) {
        return;
    }
    std::size_t budget =
        SettingSize(io_defaults::kLocalReadBudgetSetting, io_defaults::kLocalReadBudgetBytes);
    Bytes block;
    while (sourceRemaining_ > 0 && budget > 0) {
        // The smallest of the three wins: a budget of 100,000 gives blocks of 65,536 and 34,464
        // bytes.
        std::size_t want =
            std::min<std::uint64_t>({io_defaults::kStreamBlockBytes, sourceRemaining_, budget});
        block.resize(want);
        // The size was taken when the file was opened; a shorter read now fails the request, as
        // the announced length could not be kept.
        if (std::fread(block.data(), 1, want, source_) != want) {
            Finish("Cannot read file '" + localPath_.string() + "': unexpected end of file");
            return;
        }
        sourceRemaining_ -= want;
        budget -= std::min(budget, want);
        switch (sink_) {
            case Sink::Memory:
                body_.insert(body_.end(), block.begin(), block.end());
                downloaded_ += want;
                break;
            case Sink::File:
                if (!WriteToFile(block.data(), want)) {
                    Finish(sinkError_);
                    return;
                }
                downloaded_ += want;
                break;
            case Sink::Stream:
                // False means that the request has ended already, so there is nothing left to
                // finish.
                if (!DeliverBlock(block)) {
                    return;
                }
                break;
            case Sink::Resume:
                if (!WriteResume(block)) {
                    Finish(sinkError_);
                    return;
                }
                break;
        }
    }
    // Reports the new length once per call, after the blocks, rather than after each block.
    if (sink_ == Sink::Resume && !DeliverWritten()) {
        return;
    }
    if (sourceRemaining_ == 0) {
        Finish({});
    }
}

// Opens the temporary file at the first call. Finish passes a size of 0 to make a file for an
// empty source.
bool Request::WriteToFile(const std::uint8_t* data, std::size_t size) {
    if (file_ == nullptr) {
        std::error_code ec;
        if (filePath_.has_parent_path()) {
            std::filesystem::create_directories(filePath_.parent_path(), ec);
        }
        file_ = std::fopen(tempPath_.c_str(), "wb");
        tempCreated_ = file_ != nullptr;
        if (file_ == nullptr) {
            sinkError_ = "Cannot write file '" + filePath_.string() + "': " + std::strerror(errno);
            return false;
        }
    }
    if (size > 0 && std::fwrite(data, 1, size, file_) != size) {
        sinkError_ = "Cannot write file '" + filePath_.string() + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

// The local counterpart of the Resume case in Service::WriteCallback, working on the request's own
// fields. Both follow the same rules, so a change to the limit, checksum or length here belongs
// there too.
bool Request::WriteResume(ByteView data) {
    if (resume_.lengthLimit >= 0 &&
        fileLength_ + data.size() > static_cast<std::uint64_t>(resume_.lengthLimit)) {
        refusedLength_ = static_cast<std::int64_t>(fileLength_ + data.size());
        sinkError_ = "The answer for '" + filePath_.string() + "' would make it " +
                     std::to_string(refusedLength_) + " bytes, more than the " +
                     std::to_string(resume_.lengthLimit) + " it may hold";
        return false;
    }
    if (!WriteAll(resumeFd_, data.data(), data.size())) {
        sinkError_ = Reason(filePath_, "Cannot write");
        return false;
    }
    if (resume_.checksum != nullptr) {
        checksum_ = resume_.checksum(checksum_, data);
    }
    fileLength_ += data.size();
    downloaded_ += data.size();
    return true;
}

// Runs the callback at most once, and not for an error answer or an unknown length. For a resumed
// file it is the length of the part to come: with 1000 of 1500 bytes held and the range honoured,
// 500.
void Request::DeliverLength() {
    if (lengthReported_ || !headersTaken_ || responseCode_ >= 400 || contentLength_ < 0) {
        return;
    }
    lengthReported_ = true;
    CallbackScope scope(*this);
    if (sink_ == Sink::Resume) {
        if (fileReceiver_ != nullptr) {
            fileReceiver_->OnContentLength(static_cast<std::uint64_t>(contentLength_));
        }
    } else if (stream_.onContentLength) {
        stream_.onContentLength(static_cast<std::uint64_t>(contentLength_));
    }
}

// Hands over a batch in blocks; false when the request ended meanwhile.
bool Request::DeliverStream(Bytes& data) {
    ByteView all(data);
    // 150,000 bytes go out as blocks of 65,536, 65,536 and 18,928.
    for (std::size_t offset = 0; offset < all.size(); offset += io_defaults::kStreamBlockBytes) {
        if (!DeliverBlock(
                all.subspan(offset, std::min(io_defaults::kStreamBlockBytes, all.size() - offset)))) {
            return false;
        }
    }
    return true;
}

// The receiver stops the request by returning false or by aborting it inside the callback; done_
// tells the second case and is therefore checked first.
bool Request::DeliverBlock(ByteView block) {
    downloaded_ += block.size();
    bool keep = true;
    if (stream_.onData) {
        CallbackScope scope(*this);
        keep = stream_.onData(block);
    }
    if (done_) {
        return false;
    }
    if (!keep) {
        Abort();
        return false;
    }
    return true;
}

// Reports the file length when it differs from the last report, and once at the start even if
// nothing was added, so the receiver learns what the file held. False means that the request has
// ended.
bool Request::DeliverWritten() {
    if (!fileLengthKnown_ || (writtenReported_ && fileLength_ == fileLengthReported_)) {
        return !done_;
    }
    writtenReported_ = true;
    fileLengthReported_ = fileLength_;
    bool keep = true;
    if (fileReceiver_ != nullptr) {
        CallbackScope scope(*this);
        keep = fileReceiver_->OnWritten(fileLength_);
    }
    if (done_) {
        return false;
    }
    if (!keep) {
        Abort();
        return false;
    }
    return true;
}

// Ends the request; an empty error means success. A local download is closed and renamed and done_
// is set before the callbacks run, so they find the complete file and a finished request. The
// stream's or receiver's completion call follows success alone, the completed_ listener follows
// failure too.
void Request::Finish(std::string error) {
    if (done_) {
        return;
    }
    if (local_ && sink_ == Sink::File && error.empty()) {
        // An empty source wrote no block, so the file is made here; if that works, control passes
        // to the fclose branch and on to the rename.
        if (file_ == nullptr && !WriteToFile(nullptr, 0)) {
            error = sinkError_;
        } else if (std::fclose(std::exchange(file_, nullptr)) != 0) {
            error = "Cannot write file '" + filePath_.string() + "': " + std::strerror(errno);
        } else {
            std::error_code ec;
            std::filesystem::rename(tempPath_, filePath_, ec);
            if (!ec) {
                tempCreated_ = false;
            } else {
                error = "Cannot write file '" + filePath_.string() + "': " + ec.message();
            }
        }
    }
    if (!error.empty()) {
        DiscardTempFile();
    }
    ReleaseLocal();
    // The transfer has ended by itself, so it is released without a Cancel.
    transfer_.reset();
    error_ = std::move(error);
    done_ = true;
    // Done and in scope: the callbacks are dropped when this scope ends, after the last of them
    // has run.
    CallbackScope scope(*this);
    if (error_.empty()) {
        if (sink_ == Sink::Resume) {
            if (fileReceiver_ != nullptr) {
                fileReceiver_->OnComplete();
            }
        } else if (stream_.onComplete) {
            stream_.onComplete();
        }
    }
    // Moved out first, so that a listener replacing itself does not destroy the running function.
    auto completed = std::move(completed_);
    completed_ = nullptr;
    // The completion call above may have disposed of the request. completed_ is still set then,
    // because DropCallbacks waits for the scope, so the flag is what keeps the listener from
    // running.
    if (completed && !disposed_) {
        completed(*this);
    }
}

// Ends the request without running a callback; on a request that is already done it changes
// nothing.
void Request::Abort() {
    if (done_) {
        return;
    }
    if (transfer_) {
        Service::Get().Cancel(transfer_);
        transfer_.reset();
    }
    ReleaseLocal();
    DiscardTempFile();
    error_ = "Request aborted";
    done_ = true;
    DropCallbacks();
}

// Also meant for a finished request, where Abort returns early: the result's memory is still freed
// and the callbacks dropped.
void Request::Dispose() {
    Abort();
    ReleaseLocal();
    DiscardTempFile();
    disposed_ = true;
    // Swapping with an empty temporary gives the memory back, while clear() would keep the
    // capacity.
    Bytes().swap(body_);
    DropCallbacks();
}

void Request::DropCallbacks() {
    if (callbackDepth_ > 0) {
        return;  // the scope of the running callback drops them when it ends
    }
    stream_ = {};
    fileReceiver_ = nullptr;
    completed_ = nullptr;
}

// Resets what it closes, so repeated calls do nothing more. Bytes written to a resumed file stay
// on disk.
void Request::ReleaseLocal() {
    if (source_ != nullptr) {
        std::fclose(source_);
        source_ = nullptr;
    }
    if (resumeFd_ >= 0) {
        ::close(resumeFd_);
        resumeFd_ = -1;
    }
}

// After a successful rename tempCreated_ is false, so the finished file is not touched.
void Request::DiscardTempFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (tempCreated_) {
        tempCreated_ = false;
        std::error_code ec;
        std::filesystem::remove(tempPath_, ec);
    }
}

// ---- lanes ----------------------------------------------------------------------------------------

RequestLane::RequestLane(int maxInFlight)
    : maxInFlight_(maxInFlight), state_(std::make_shared<LaneState>(maxInFlight)) {}

// Requests already taken over go on: their transfers share the lane's state, which outlives this
// object.
RequestLane::~RequestLane() {
    CancelPrefetched();
}

void RequestLane::SetMaxInFlight(int maxInFlight) {
    if (maxInFlight == maxInFlight_) {
        return;
    }
    // The main thread's copy, used for the comparison above; the worker has its own in LaneState.
    maxInFlight_ = maxInFlight;
    Service::Get().SetLaneBound(state_, maxInFlight);
}

// Starts a resumable download that GetFileResume may take over later. Local URLs are left out, as
// they are read without a transfer.
void RequestLane::Prefetch(const std::string& url, const std::filesystem::path& path,
                           FileResumeOptions options) {
    std::filesystem::path ignored;
    if (IsLocal(url, ignored)) {
        return;
    }
    // One entry per path: while it exists, further calls for that path do nothing, even with
    // another URL.
    auto [it, added] = prefetched_.try_emplace(path.string());
    if (!added) {
        return;
    }
    auto transfer = MakeTransfer(url, SinkKind::Resume, {});
    ApplyResume(*transfer, path, options, state_);
    it->second = {url, transfer};
    Service::Get().Submit(transfer, true);
}

// Also false when the path is being fetched from another URL, since TakeOver would not use that
// transfer.
bool RequestLane::IsPrefetched(const std::string& url, const std::filesystem::path& path) const {
    auto it = prefetched_.find(path.string());
    return it != prefetched_.end() && it->second.url == url;
}

// Stops running transfers as well as waiting ones. What they have written stays in the files and
// can be continued later.
void RequestLane::CancelPrefetched() {
    auto& service = Service::Get();
    for (auto& [path, entry] : prefetched_) {
        service.Cancel(entry.transfer);
    }
    prefetched_.clear();
}

// Withdraws the prefetched transfers that have not begun; those under way go on and can still be
// taken over.
void RequestLane::CancelWaiting() {
    auto& service = Service::Get();
    std::vector<std::shared_ptr<Transfer>> withdrawn;
    {
        // Decided under the service's lock, so a transfer cannot begin between the look and the
        // cancellation.
        std::lock_guard lock(service.mutex);
        for (auto it = prefetched_.begin(); it != prefetched_.end();) {
            if (it->second.transfer->begun) {
                ++it;
                continue;
            }
            it->second.transfer->cancelled = true;
            withdrawn.push_back(std::move(it->second.transfer));
            it = prefetched_.erase(it);
        }
    }
    // Done after the lock is released, since ForgetCancelled locks the same mutex to queue its
    // command.
    for (auto& transfer : withdrawn) {
        service.ForgetCancelled(transfer);
    }
}

// Gives a prefetched transfer a request of its own, or returns null when there is none for this
// path and URL. The caller still has to set the receiver and options and to queue the request.
std::shared_ptr<Request> RequestLane::TakeOver(const std::string& url, const std::filesystem::path& path) {
    auto it = prefetched_.find(path.string());
    if (it == prefetched_.end()) {
        return nullptr;
    }
    auto entry = std::move(it->second);
    prefetched_.erase(it);
    if (entry.url != url) {
        // The path is wanted from another URL. This Abort is queued before the caller's new Start,
        // so the worker closes the file before it opens it again.
        Service::Get().Cancel(entry.transfer);
        return nullptr;
    }
    auto request = Request::Create(url, Request::Sink::Resume, {});
    request->filePath_ = path;
    request->transfer_ = entry.transfer;
    // Moves a waiting transfer ahead of the prefetched ones. One that has ended already keeps its
    // result, which the next Advance picks up.
    Service::Get().Promote(entry.transfer);
    return request;
}

// Advances this lane's requests without a full poll. What a request has reported is noted in the
// request, so the next PollAll does not repeat it; PollAll also removes the finished ones from the
// queue.
void RequestLane::Deliver() {
    DeliveryGuard guard;
    if (!guard.entered()) {
        return;
    }
    // Requests taken over during the delivery are first delivered next time.
    auto requests = requests_;
    for (auto& weak : requests) {
        auto request = weak.lock();
        if (request && !request->done_) {
            request->Advance();
        }
    }
}

}  // namespace engine
