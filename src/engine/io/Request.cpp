/*
 * Runs the life of a request on the main thread: a factory creates it, Start hands a filled
 * Transfer to the service for HTTP, and Enqueue puts it in the shared queue. PollAll then advances
 * the queued requests; for HTTP, AdvanceHttp copies what the worker has produced under the service
 * mutex and delivers it after unlocking. A request ends through Finish, which runs the completion
 * callbacks, or through Abort, which drops them; done_ marks both and is not cleared again. Since
 * a callback may abort its own request, done_ is checked after a callback before more is
 * delivered.
 */
#include "engine/io/Request.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "engine/core/BuildSettings.h"
#include "engine/io/Defaults.h"
#include "engine/io/RequestQueue.h"
#include "engine/io/RequestService.h"
#include "engine/io/RequestUrl.h"

namespace engine {
namespace detail {

RequestQueue& Queue() {
    // Allocated once and not deleted, so the queue can still be reached while other static objects
    // are being destroyed.
    static auto* queue = new RequestQueue;
    return *queue;
}

std::shared_ptr<Transfer> MakeTransfer(const std::string& url, SinkKind sink, const HttpHeaders& headers) {
    auto transfer = std::make_shared<Transfer>();
    transfer->url = url;
    transfer->sink = sink;
    transfer->headers = headers;
    auto& queue = Queue();
    // The build setting is looked up only while no agent is set, so a value from SetUserAgent is
    // not overwritten. The transfer gets its own copy, and a later change affects only later
    // transfers.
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

void ApplyResume(Transfer& transfer, const std::filesystem::path& path, const FileResumeOptions& options,
                 const std::shared_ptr<LaneState>& lane) {
    transfer.filePath = path;
    transfer.checksumUpdate = options.checksum;
    transfer.checksumSeed = options.checksumSeed;
    transfer.expectedLength = options.expectedLength;
    transfer.lengthLimit = options.lengthLimit;
    // Sharing the lane state keeps it alive for the transfer even if the RequestLane itself is
    // destroyed first.
    transfer.lane = lane;
}

// A setting of zero or less counts as unset: 0 or -5 with a fallback of 4096 gives 4096. The
// fallback is not checked, so it must be positive.
std::size_t SettingSize(std::string_view key, long long fallback) {
    long long value = BuildSettings::GetInt(key, fallback);
    return value > 0 ? static_cast<std::size_t>(value) : static_cast<std::size_t>(fallback);
}

}  // namespace detail

using detail::ApplyResume;
using detail::DeliveryGuard;
using detail::EncodeForm;
using detail::IsLocal;
using detail::MakeTransfer;
using detail::Queue;
using detail::Service;
using detail::SettingSize;
using detail::SinkKind;

Request::CallbackScope::~CallbackScope() {
    // The depth is lowered before the test because DropCallbacks does nothing while it is above
    // zero. With Dispose called inside onData, the depth is 1 and the drop is put off; it happens
    // here once the depth is back at 0.
    if (--request_.callbackDepth_ == 0 && request_.done_) {
        request_.DropCallbacks();
    }
}

Request::Request(Tag, std::string url, Sink sink, HttpHeaders headers)
    : url_(std::move(url)), sink_(sink), headers_(std::move(headers)) {}

Request::~Request() {
    if (transfer_ && !done_) {
        Service::Get().Cancel(transfer_);
    }
    ReleaseLocal();
    DiscardTempFile();
}

std::shared_ptr<Request> Request::Create(std::string url, Sink sink, HttpHeaders headers) {
    // make_shared needs a public constructor; the private Tag still keeps outside code from
    // calling it.
    auto request = std::make_shared<Request>(Tag{}, std::move(url), sink, std::move(headers));
    request->local_ = IsLocal(request->url_, request->localPath_);
    return request;
}

std::shared_ptr<Request> Request::Get(std::string url, HttpHeaders headers, std::int64_t maxBytes) {
    auto request = Create(std::move(url), Sink::Memory, std::move(headers));
    request->maxBytes_ = maxBytes;
    Start(request, nullptr);
    return request;
}

std::shared_ptr<Request> Request::GetFile(std::string url, std::filesystem::path path, HttpHeaders headers,
                                          std::int64_t maxBytes) {
    auto request = Create(std::move(url), Sink::File, std::move(headers));
    request->maxBytes_ = maxBytes;
    request->filePath_ = std::move(path);
    request->tempPath_ = request->filePath_;
    // For "data.bin" this gives "data.bin.part" in the same folder, so the final rename stays
    // within one file system.
    request->tempPath_ += ".part";
    Start(request, nullptr);
    return request;
}

std::shared_ptr<Request> Request::GetStream(std::string url, StreamReceiver& receiver, HttpHeaders headers) {
    StreamReceiver* target = &receiver;
    StreamCallbacks callbacks;
    // The receiver is wrapped in functions so that both forms of GetStream share one delivery
    // path. Only its address is captured, which is why it has to outlive the request.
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

std::shared_ptr<Request> Request::GetFileResume(std::string url, std::filesystem::path path,
                                                FileReceiver& receiver, FileResumeOptions options) {
    std::shared_ptr<Request> request;
    if (options.lane) {
        // url and path must still be intact here; they are moved from only when nothing is taken
        // over.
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
        // Ended requests are pruned on each add, so the list does not grow with every file. The
        // lane holds weak references because a shared one would count as an owner and defeat the
        // use_count test in PollAll.
        std::erase_if(owned, [](const auto& weak) {
            auto alive = weak.lock();
            return !alive || alive->done_;
        });
        owned.push_back(request);
    }
    if (takenOver) {
        // A request taken over already has its transfer; Start would submit a second one for the
        // same file.
        Enqueue(request);
    } else {
        Start(request, nullptr);
    }
    return request;
}

std::shared_ptr<Request> Request::PostForm(std::string url, FormFields fields, HttpHeaders headers,
                                           std::int64_t maxBytes) {
    auto request = Create(std::move(url), Sink::Memory, std::move(headers));
    request->maxBytes_ = maxBytes;
    std::string body = EncodeForm(fields);
    Start(request, &body);
    return request;
}

void Request::Start(const std::shared_ptr<Request>& request, const std::string* postBody) {
    if (request->local_ && postBody != nullptr) {
        // Finishes on the next poll like every other request, so callers see one behaviour.
        request->sinkError_ = "Cannot post to local file '" + request->localPath_.string() + "'";
    } else if (!request->local_) {
        // Converted by number, so Sink and SinkKind must keep their enumerators in the same order.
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
            // A resumed file takes its limit from the options, as the length of the whole file;
            // the other sinks limit the body by maxBytes_.
            ApplyResume(*transfer, request->filePath_, request->resume_, lane ? lane->state_ : nullptr);
        } else {
            transfer->lengthLimit = request->maxBytes_;
        }
        request->transfer_ = transfer;
        // Submitted only once every field is filled in, because the worker thread may use the
        // transfer from here on.
        Service::Get().Submit(transfer, false);
    }
    Enqueue(request);
}

void Request::Enqueue(const std::shared_ptr<Request>& request) {
    Queue().queue.push_back(request);
}

void Request::PollAll() {
    // A call that cannot enter the guard, such as PollAll from inside a callback, returns without
    // touching the queue.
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
        // The swap left the reference in active as the queue's only one, so a count of 1 means
        // that no owner remains. Copying the queue instead would raise the count and hide this.
        if (request.use_count() == 1) {
            request->Abort();  // nobody can see the result any more
            continue;
        }
        request->Advance();
    }
    std::vector<std::shared_ptr<Request>> kept;
    kept.reserve(active.size() + engine.queue.size());
    for (auto& request : active) {
        if (!request->done_) {
            kept.push_back(std::move(request));
        }
    }
    // Unfinished requests come first and those added by callbacks follow, which keeps the starting
    // order: with A finished, B running and C new, the queue becomes B, C.
    for (auto& request : engine.queue) {
        kept.push_back(std::move(request));
    }
    engine.queue.swap(kept);
}

void Request::WaitForActivity(int timeoutMs) {
    bool transfers = false;
    for (const auto& request : Queue().queue) {
        if (request->done_ || request->local_) {
            return;  // the next poll has work without waiting for the network
        }
        transfers = transfers || request->transfer_ != nullptr;
    }
    // Prefetched transfers have no Request in the queue yet, so they are asked for separately.
    if (transfers || Service::Get().prefetchedRunning.load() > 0) {
        Service::Get().WaitForNews(timeoutMs);
    }
}

std::size_t Request::ActiveCount() {
    return Queue().queue.size() +
           static_cast<std::size_t>(std::max(0, Service::Get().prefetchedRunning.load()));
}

void Request::Shutdown() {
    auto& engine = Queue();
    std::vector<std::shared_ptr<Request>> queue;
    // The requests are taken out and aborted before Stop, since Abort still calls the service to
    // cancel their transfers.
    queue.swap(engine.queue);
    for (auto& request : queue) {
        request->Abort();
    }
    queue.clear();
    Service::Get().Stop();
}

void Request::SetUserAgent(std::string userAgent) {
    auto& engine = Queue();
    engine.userAgent = std::move(userAgent);
    engine.userAgentSet = true;
}

float Request::progress() const {
    if (done_) {
        return 1.0f;
    }
    // Covers the unknown length (-1) and also an empty body (0), which would otherwise divide by
    // zero. With 300 of 1200 bytes the result is 0.25; a count past the announced length is capped
    // at 1.
    if (contentLength_ <= 0) {
        return 0.0f;
    }
    double fraction = static_cast<double>(downloaded_) / static_cast<double>(contentLength_);
    return static_cast<float>(std::min(1.0, fraction));
}

void Request::Advance() {
    // Start leaves an error here for a POST to a local file, so the request fails without the file
    // being opened.
    if (!sinkError_.empty() && local_) {
        Finish(sinkError_);
    } else if (local_) {
        AdvanceLocal();
    } else {
        AdvanceHttp();
    }
}

void Request::AdvanceHttp() {
    auto& service = Service::Get();
    // Use this reference only inside the locked block: a callback further down may abort the
    // request and reset transfer_.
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
                refusedLength_ = transfer.refusedLength;
                break;
            case Sink::Stream:
                // The swap takes all waiting bytes without copying and leaves the worker an empty
                // buffer, so the lock is held only briefly.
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
        // Read under the same lock as the data, so when it is true the last bytes have been taken
        // as well and completion cannot overtake them.
        finished = transfer.finished;
        if (finished) {
            error = transfer.error;
            if (sink_ == Sink::Memory) {
                // The body moves over only at the end, so bytes() stays empty while the request
                // runs. This happens for a failed transfer too, which keeps the body of an error
                // answer readable.
                body_.swap(transfer.body);
            }
        }
    }
    if (resume) {
        service.Resume(transfer_);  // may hand over the held block at once; it waits for the next poll
    }
    if (restartedFromZero_ && !restartReported_) {
        restartReported_ = true;
        if (fileReceiver_ != nullptr) {
            CallbackScope scope(*this);
            fileReceiver_->OnRestartedFromZero();
        }
        // The receiver may have aborted or disposed the request in the callback; nothing more may
        // reach it then.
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

void Request::DeliverLength() {
    // Returning before the flag is set lets a later poll try again once the headers are in. A 206
    // with length 700 is reported, and so is a length of 0; a 404 or an unknown length is not.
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
    // The last block may be shorter: with blocks of 4 bytes, 10 bytes go out as 4, 4 and 2. The
    // blocks are views into the caller's local buffer, so a receiver must copy whatever it wants
    // to keep.
    for (std::size_t offset = 0; offset < all.size(); offset += io_defaults::kStreamBlockBytes) {
        if (!DeliverBlock(
                all.subspan(offset, std::min(io_defaults::kStreamBlockBytes, all.size() - offset)))) {
            return false;
        }
    }
    return true;
}

bool Request::DeliverBlock(ByteView block) {
    // Counted before the callback, so progress() and downloadedBytes() already include this block
    // when read from inside it.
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
        // Runs after the scope has closed, so the callbacks can be dropped at once unless an outer
        // one is still running.
        Abort();
        return false;
    }
    return true;
}

bool Request::DeliverWritten() {
    // Only the newest length is reported: growth from 300 to 800 to 1200 between two polls gives
    // one OnWritten(1200). The separate flag lets the first report through even at length 0, which
    // equals the initial fileLengthReported_.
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

void Request::Finish(std::string error) {
    if (done_) {
        return;
    }
    // Only local copies are completed here. If file_ is still null no byte was written, so
    // WriteToFile is called with no data to open the file for an empty source.
    if (local_ && sink_ == Sink::File && error.empty()) {
        if (file_ == nullptr && !WriteToFile(nullptr, 0)) {
            // fclose flushes buffered data, so a full disk may only show up here. The exchange
            // clears file_ first, because the handle must not be closed a second time by
            // DiscardTempFile, even when fclose fails.
            error = sinkError_;
        } else if (std::fclose(std::exchange(file_, nullptr)) != 0) {
            error = "Cannot write file '" + filePath_.string() + "': " + std::strerror(errno);
        } else {
            std::error_code ec;
            std::filesystem::rename(tempPath_, filePath_, ec);
            if (!ec) {
                // The temporary file now bears its final name, so there is nothing left to remove.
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
    transfer_.reset();
    error_ = std::move(error);
    // Set before the callbacks run, so they see the final state, and an Abort from inside one
    // returns at once and keeps the error.
    done_ = true;
    // As done_ is already true, the end of the outermost scope drops all callbacks. That also
    // frees a request kept alive by its own completion function.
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
    // The completion callback above may have called Dispose, and after that the listener must not
    // run.
    if (completed && !disposed_) {
        completed(*this);
    }
}

void Request::Abort() {
    // A finished request keeps its own result; a late Abort does not replace its error.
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

void Request::Dispose() {
    Abort();
    // Abort returns early for a finished request, so the clean-up is repeated here; both calls do
    // nothing when there is nothing left.
    ReleaseLocal();
    DiscardTempFile();
    disposed_ = true;
    // Swapping with an empty temporary gives up the storage along with the contents.
    Bytes().swap(body_);
    DropCallbacks();
}

void Request::DropCallbacks() {
    if (callbackDepth_ > 0) {
        return;  // the scope of the running callback drops them when it ends
    }
    stream_ = {};
    // The delivery methods test this pointer, so a detached receiver is skipped.
    fileReceiver_ = nullptr;
    completed_ = nullptr;
}

void Request::ReleaseLocal() {
    if (source_ != nullptr) {
        std::fclose(source_);
        // Cleared after closing, because Finish, Abort, Dispose and the destructor may each call
        // this on the same request.
        source_ = nullptr;
    }
    if (resumeFd_ >= 0) {
        ::close(resumeFd_);
        resumeFd_ = -1;
    }
}

void Request::DiscardTempFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    // The flag keeps a request that made no temporary file from deleting one that lies at the same
    // path. A failed removal is ignored.
    if (tempCreated_) {
        tempCreated_ = false;
        std::error_code ec;
        std::filesystem::remove(tempPath_, ec);
    }
}

}  // namespace engine
