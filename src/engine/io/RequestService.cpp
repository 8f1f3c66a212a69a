/*
 * Runs HTTP transfers on a worker thread through one libcurl multi handle. Commands are taken from
 * a queue, and each transfer goes through Begin, the curl callbacks, Done and Conclude. Transfers
 * in a lane first wait in one of its two queues until Pump finds a free slot. The lock guards what
 * the main thread shares with a transfer, such as its cancelled flag, received data and outcome.
 * Functions that take the lock must not be called with it held, while TakeHeaders expects its
 * caller to hold it.
 */
#include "engine/io/RequestService.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "engine/core/FrameWake.h"
#include "engine/io/Defaults.h"
#include "engine/io/RequestFiles.h"
#include "engine/io/RequestUrl.h"

namespace engine::detail {

// Each round takes the commands, lets curl work, and settles the finished transfers. On stopping,
// commands not yet taken are left unhandled.
void Service::Run() {
    std::vector<Command> batch;
    for (;;) {
        batch.clear();
        {
            std::lock_guard lock(mutex);
            if (stopping_) {
                break;
            }
            // Swapping empties the shared queue in one short step. The commands are handled
            // without the lock because Begin and Conclude take it themselves.
            batch.swap(commands_);
        }
        startedSome_ = false;
        for (auto& command : batch) {
            Handle(command);
        }
        int stillRunning = 0;
        // The write callback takes the lock from inside this call, so it must not be held here.
        curl_multi_perform(multi_, &stillRunning);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            Transfer* raw = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
            if (raw != nullptr) {
                // The result is passed by value: Done removes the handle from the multi handle,
                // after which message is no longer valid.
                Done(*raw, message->data.result);
            }
        }
        if (startedSome_) {
            continue;  // the next transfers of a lane are sent before anything waits
        }
        // Sleeps until there is socket activity or a wake-up, for at most a second.
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // Stopping: every transfer still known ends as aborted.
    for (auto& [raw, transfer] : std::unordered_map(active_)) {
        Release(*transfer);
        Conclude(*transfer, "Request aborted");
    }
    active_.clear();
    for (auto& weak : lanes_) {
        if (auto lane = weak.lock()) {
            // Running transfers were ended above, so the lane queues hold only those that never
            // began.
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
            // Without a lane there is no bound, so the transfer starts right away.
            if (!transfer->lane) {
                Begin(transfer);
                return;
            }
            auto& lane = *transfer->lane;
            // lanes_ exists so that stopping can reach the waiting transfers. A lane is added
            // once, and the entries of destroyed lanes are dropped at the same time.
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
            // The transfer may have finished between the request to abort and this command.
            if (transfer->ended) {
                return;
            }
            if (transfer->easy != nullptr) {
                Release(*transfer);
            }
            Conclude(*transfer, "Request aborted");
            if (transfer->lane) {
                auto& lane = *transfer->lane;
                for (auto* queue : {&lane.asked, &lane.prefetched}) {
                    // It may still be waiting in either queue, and would otherwise be started
                    // later by Pump.
                    std::erase(*queue, transfer);
                }
                LeaveLane(*transfer);
                Pump(lane);  // the freed slot goes to the next waiting transfer
            }
            return;
        }
        case Op::Resume:
            // A transfer that has ended, or has not begun, has no handle to continue.
            if (transfer->easy != nullptr) {
                curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
            }
            return;
        case Op::Promote:
            // Once promoted it no longer counts as a running prefetch, whether it is waiting or
            // already running.
            transfer->prefetch = false;
            Uncount(*transfer);
            // Only a waiting transfer has to change queues. The number of free slots stays the
            // same, so no Pump is needed.
            if (transfer->lane && !transfer->ended && !transfer->inLaneSlot) {
                auto& lane = *transfer->lane;
                if (auto it = std::find(lane.prefetched.begin(), lane.prefetched.end(), transfer);
                    it != lane.prefetched.end()) {
                    lane.prefetched.erase(it);
                    lane.asked.push_back(transfer);
                }
            }
            return;
        case Op::LaneBound:
            // Lowering the bound stops nothing that runs: with 4 running and a new bound of 2,
            // Pump starts nothing until fewer than 2 are left.
            command.lane->maxInFlight = command.value;
            Pump(*command.lane);
            return;
    }
}

// Fills the free slots, taking from prefetched only when asked is empty. With a bound of 2, one
// running, A asked and P prefetched, A starts and P waits.
void Service::Pump(LaneState& lane) {
    while (lane.inFlight < lane.maxInFlight && (!lane.asked.empty() || !lane.prefetched.empty())) {
        auto& queue = lane.asked.empty() ? lane.prefetched : lane.asked;
        auto transfer = std::move(queue.front());
        queue.pop_front();
        // The slot is taken before Begin and given back if the transfer ends there, so the loop
        // can go straight on to the next one.
        transfer->inLaneSlot = true;
        ++lane.inFlight;
        if (!Begin(transfer)) {
            LeaveLane(*transfer);  // ended at once (a complete file, or an error)
        }
    }
}

// inLaneSlot makes this safe to repeat: a transfer gives its slot back once, and one that was only
// waiting does not lower the count.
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
        // The cancelled test and the begun mark form one step under the lock, so the main thread
        // sees a transfer either as still withdrawable or as begun.
        std::lock_guard lock(mutex);
        if (transfer.cancelled) {
            transfer.ended = true;
            return false;
        }
        transfer.begun = true;
    }
    // countedRunning records that this transfer was added to the count, so that Uncount takes it
    // off exactly once.
    if (transfer.prefetch) {
        transfer.countedRunning = true;
        ++prefetchedRunning;
    }
    // Resume must open its file first, because the Range header below needs the length already
    // held.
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
    // Run gets the transfer back from the handle through this pointer, which stays valid because
    // active_ owns the transfer while curl runs it.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.curlError);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Service::WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Service::HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    // Keeps libcurl from using signals for timeouts, which do not suit a program with several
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
    // Redirects are held to the same two schemes, so a server cannot send the transfer on to a
    // file: address, for example.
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
        // With 500 bytes held this asks for "bytes=500-"; with an empty file "bytes=0-" asks for
        // everything.
        std::string range = "Range: bytes=" + std::to_string(transfer.fileLength) + "-";
        transfer.headerList = curl_slist_append(transfer.headerList, range.c_str());
    }
    if (transfer.post) {
        // A form is small; waiting for "100 Continue" would only cost a round trip.
        transfer.headerList = curl_slist_append(transfer.headerList, "Expect:");
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(transfer.postBody.size()));
        // libcurl does not copy this data, so postBody must stay unchanged until the handle is
        // released.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.postBody.c_str());
    }
    if (transfer.headerList != nullptr) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList);
    }
    CURLMcode added = curl_multi_add_handle(multi_, easy);
    if (added != CURLM_OK) {
        // The handle never joined the multi handle, yet Release still has to free it and the
        // header list.
        Release(transfer);
        Conclude(transfer, "Failed to start '" + transfer.url + "': " + curl_multi_strerror(added));
        return false;
    }
    // Shared ownership from here until Release, so the raw pointers given to curl do not dangle.
    active_[&transfer] = shared;
    startedSome_ = true;
    return true;
}

// Opens the file and reads what it holds; false when the transfer ended (complete or failed).
bool Service::BeginResume(Transfer& transfer) {
    int fd = -1;
    std::uint64_t length = 0;
    std::uint32_t reg = 0;
    // Works on local variables without the lock, since reading a big file through the checksum can
    // take long.
    std::string error =
        OpenForResume(transfer.filePath, transfer.checksumUpdate, transfer.checksumSeed, fd, length, reg);
    if (!error.empty()) {
        Conclude(transfer, std::move(error));
        return false;
    }
    {
        // Published before the completeness test, so the held length is known even when no request
        // is sent.
        std::lock_guard lock(mutex);
        transfer.fd = fd;
        transfer.fileOpened = true;
        transfer.fileStart = length;
        transfer.fileLength = length;
        transfer.checksum = reg;
        Publish();
    }
    // A negative expectedLength means unknown. With 500 expected and 500 held, no request is sent,
    // which also avoids asking for a range that starts at the end of the file.
    if (transfer.expectedLength >= 0 && length >= static_cast<std::uint64_t>(transfer.expectedLength)) {
        Conclude(transfer, {});  // nothing left to fetch
        return false;
    }
    return true;
}

// Runs once per transfer with the lock held, from the first body block or, when there was none,
// from Done. Problems are left in sinkError for the caller to act on.
void Service::TakeHeaders(Transfer& transfer) {
    transfer.headersTaken = true;
    long code = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &code);
    transfer.status = code;
    // Stays at -1 when the server names no length; the limit is then enforced block by block.
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    transfer.contentLength = length;
    transfer.statusLine = transfer.statusLineSeen;
    if (transfer.sink == SinkKind::Resume && code == 200 && transfer.fileLength > 0 && transfer.fd >= 0) {
        // The range was ignored: the whole file comes, so what the file held goes.
        if (::ftruncate(transfer.fd, 0) != 0 || ::lseek(transfer.fd, 0, SEEK_SET) < 0) {
            transfer.sinkError = Reason(transfer.filePath, "Cannot write");
        }
        // The counters and the checksum start again with the emptied file, so that they describe
        // only the new bytes.
        transfer.fileStart = 0;
        transfer.fileLength = 0;
        transfer.checksum = transfer.checksumSeed;
        transfer.restartedFromZero = true;
    }
    // Counts the held bytes: 600 held and 500 announced against a limit of 1000 is refused with
    // 1100. After a restart from zero the same 500 would fit. Error answers are exempt, as their
    // body is not written to the file.
    if (transfer.sink == SinkKind::Resume && code < 400 && transfer.lengthLimit >= 0 && length >= 0 &&
        transfer.fileLength + static_cast<std::uint64_t>(length) >
            static_cast<std::uint64_t>(transfer.lengthLimit)) {
        RefuseLength(transfer, transfer.fileLength + static_cast<std::uint64_t>(length));
    }
    // An unknown length of -1 is never above a limit of 0 or more, so it passes.
    if (transfer.sink != SinkKind::Resume && transfer.lengthLimit >= 0 && length > transfer.lengthLimit) {
        RefuseLength(transfer, static_cast<std::uint64_t>(length));
    }
}

// Exactly the limit is still allowed: with 900 received and a limit of 1000, a block of 100 passes
// and one of 200 is refused with 1100.
bool Service::PassesBodyLimit(Transfer& transfer, std::size_t length) {
    if (transfer.lengthLimit < 0 ||
        transfer.received + length <= static_cast<std::uint64_t>(transfer.lengthLimit)) {
        return true;
    }
    RefuseLength(transfer, transfer.received + length);
    return false;
}

// Only records the refusal; the write callback stops the transfer by returning 0 when it finds it.
void Service::RefuseLength(Transfer& transfer, std::uint64_t length) {
    transfer.refusedLength = static_cast<std::int64_t>(length);
    const std::string target = transfer.filePath.empty() ? transfer.url : transfer.filePath.string();
    transfer.sinkError = "The answer for '" + target + "' would make it " + std::to_string(length) +
                         " bytes, more than the " + std::to_string(transfer.lengthLimit) + " it may hold";
}

// Each status line replaces the one before, so after redirects or interim answers the last one
// remains. TakeHeaders copies it to statusLine under the lock.
std::size_t Service::HeaderCallback(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::size_t length = size * count;
    std::string_view line(data, length);
    if (StartsWithNoCase(line, "HTTP/")) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        transfer->statusLineSeen.assign(line);
    }
    return length;
}

// Must return length to go on. For a block that holds data, 0 makes curl fail the transfer, and
// Done then prefers the reason in sinkError to curl's generic write error.
std::size_t Service::WriteCallback(char* data, std::size_t size, std::size_t count, void* self) {
    auto& service = Get();
    auto& transfer = *static_cast<Transfer*>(self);
    std::size_t length = size * count;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    // Held for the whole block, including file writes, so the main thread does not see
    // half-updated counters.
    std::lock_guard lock(service.mutex);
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
    // Resume has its own check below, which compares the length of the whole file and not only the
    // bytes received now.
    if (transfer.sink != SinkKind::Resume && !PassesBodyLimit(transfer, length)) {
        service.Publish();
        return 0;
    }
    // Tested before the sinks so that an error page does not end up in a file or a stream. For
    // Memory it is kept, so the answer's text can be read along with the failure.
    if (transfer.status >= 400) {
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
            // The temporary file is opened with the first block of a good answer, so an error
            // answer leaves none behind.
            if (transfer.fd < 0) {
                std::error_code ec;
                if (transfer.filePath.has_parent_path()) {
                    std::filesystem::create_directories(transfer.filePath.parent_path(), ec);
                }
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
            // The fill level is tested before adding, so pending may pass the limit by up to one
            // block: with a limit of 100, 90 waiting and 30 arriving give 120, and the next block
            // pauses. curl hands over a paused block again, so it must not be stored here.
            if (length > 0 && transfer.pending.size() >= transfer.streamLimit) {
                transfer.paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            transfer.pending.insert(transfer.pending.end(), bytes, bytes + length);
            break;
        case SinkKind::Resume:
            // Needed besides the check in TakeHeaders for answers that announce no length.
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
            // Follows the write, so the checksum covers only bytes that were written in full.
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

// Settles a transfer that curl has finished with: picks its error, frees the handle, gives the
// slot back, publishes the outcome and then starts the next in the lane.
void Service::Done(Transfer& transfer, CURLcode result) {
    std::string error;
    {
        std::lock_guard lock(mutex);
        // An answer without a body never reached the write callback, so its status has not been
        // read yet.
        if (!transfer.headersTaken) {
            TakeHeaders(transfer);
        }
        // The most specific reason wins: our own sink error, then the HTTP status, then curl's
        // text. curl itself reports success for a status such as 404.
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

// Usable at any stage, since it skips what is not there. The handle goes before the header list
// because curl still refers to the list. Erasing from active_ may drop the last owner, so callers
// hold a reference of their own.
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
    if (transfer.countedRunning) {
        transfer.countedRunning = false;
        --prefetchedRunning;
    }
}

// Only the first call has an effect, so an abort that meets an already ended transfer changes
// nothing. An empty error means success.
void Service::Conclude(Transfer& transfer, std::string error) {
    Uncount(transfer);
    std::lock_guard lock(mutex);
    if (transfer.ended) {
        return;
    }
    transfer.ended = true;
    // Taking the descriptor out of the transfer leaves a single place responsible for closing it.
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
        // Closed before the rename because close can still report a failed write; such a file must
        // not take the final name.
        if (fd >= 0 && ::close(std::exchange(fd, -1)) != 0 && error.empty()) {
            error = Reason(transfer.filePath, "Cannot write");
        }
        if (error.empty()) {
            std::error_code ec;
            // The target path gets the new content only here, so a failed download leaves an
            // existing file there untouched.
            std::filesystem::rename(transfer.tempPath, transfer.filePath, ec);
            if (ec) {
                error = "Cannot write file '" + transfer.filePath.string() + "': " + ec.message();
            } else {
                transfer.tempCreated = false;
            }
        }
        // Covers failures during the transfer as well as those of the close and the rename above.
        if (!error.empty() && transfer.tempCreated) {
            std::error_code ec;
            std::filesystem::remove(transfer.tempPath, ec);
            transfer.tempCreated = false;
        }
    }
    // Reached with an open descriptor by Resume, whose file keeps its bytes for a later attempt,
    // and by cancelled downloads.
    if (fd >= 0) {
        ::close(fd);
    }
    if (transfer.cancelled) {
        return;
    }
    transfer.finished = true;
    transfer.error = std::move(error);
    Publish();
    FrameWake::Signal();  // the next frame delivers it without waiting out its pacing sleep
}

}  // namespace engine::detail
