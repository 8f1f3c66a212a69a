// Asynchronous HTTP and local-file requests (GET into memory, into a file or to a streaming
// receiver, a resumable GET appended to a file with a running checksum, POST of form fields).
// HTTP transfers run on one worker thread of the service (libcurl multi, connections kept alive
// and reused); every callback is delivered on the main thread, in order, by Request::PollAll
// once per frame (and by RequestLane::Deliver for a lane's own requests). Local files are read on
// the main thread by PollAll.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/Bytes.h"

namespace engine {

// Request headers in sending order, e.g. {"Range", "bytes=300-"}.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
// Form fields of a POST in sending order; names and values are escaped when the body is built.
using FormFields = std::vector<std::pair<std::string, std::string>>;

namespace detail {
struct Transfer;
struct LaneState;
}  // namespace detail

class RequestLane;

// Receives the body of a streaming request, on the main thread from Request::PollAll only.
class StreamReceiver {
  public:
    virtual ~StreamReceiver() = default;
    // The Content-Length of the answer (for a ranged answer: the bytes that remain). Called at
    // most once, before the first block, and only when the length is known.
    virtual void OnContentLength(std::uint64_t length) { (void)length; }
    // One block of the body. Answer false to abort the transfer; no further callback follows.
    virtual bool OnData(ByteView data) = 0;
    // The whole body has arrived without error. Not called for a failed or aborted request.
    virtual void OnComplete() {}
};

// The same callbacks as functions; an empty function is skipped (an empty onData accepts all).
struct StreamCallbacks {
    std::function<void(std::uint64_t)> onContentLength;
    std::function<bool(ByteView)> onData;
    std::function<void()> onComplete;
};

// A running checksum kept over a file as its body is written: new register = update(register,
// bytes). It runs on the service's worker thread, so it must be a plain function of its input.
using ChecksumUpdate = std::uint32_t (*)(std::uint32_t reg, ByteView bytes);

// Hears how a body that the service writes to a file itself is doing, on the main thread, in
// this order: OnRestartedFromZero, OnContentLength, OnWritten (any number), OnComplete.
class FileReceiver {
  public:
    virtual ~FileReceiver() = default;
    // The server answered the ranged request with the whole file: the file was emptied and the
    // body is written from byte 0.
    virtual void OnRestartedFromZero() {}
    // The Content-Length of the answer (the bytes still to come). At most once, when known.
    virtual void OnContentLength(std::uint64_t length) { (void)length; }
    // The file now holds `length` bytes. Answer false to stop the transfer; nothing follows.
    virtual bool OnWritten(std::uint64_t length) {
        (void)length;
        return true;
    }
    // The whole body is in the file. Not called for a failed or aborted request.
    virtual void OnComplete() {}
};

// How GetFileResume appends to its file.
struct FileResumeOptions {
    // When set, the service keeps this checksum over the whole file (what the file held before is
    // read first), starting from `checksumSeed`; read it with Request::checksum().
    ChecksumUpdate checksum = nullptr;
    std::uint32_t checksumSeed = 0;
    // The length of the complete file, or -1 when unknown: a file that already holds this much
    // is not requested (the request completes at once).
    std::int64_t expectedLength = -1;
    // The most the file may hold, or -1 for no limit: an answer that would make it longer fails
    // at once (by its Content-Length, or at the first block past the limit) and nothing past the
    // limit is written; refusedLength() then tells the length it would have reached.
    std::int64_t lengthLimit = -1;
    // The lane whose slots the transfer waits for, and where a prefetched transfer for the same
    // URL and path is taken over instead of starting a new one.
    std::shared_ptr<RequestLane> lane;
};

// One request. Created by the static factories, which start it at once: the transfer runs while
// PollAll is called (a local file is read by the next PollAll). Every callback is delivered from
// PollAll on the main thread; the factories, PollAll and all members are main-thread only.
//
// URLs with a scheme ("http://", "https://") go to the worker thread (libcurl); "file://" URLs and
// plain paths read local files with the same accessors, honouring a "Range: bytes=N-" or
// "bytes=N-M" header.
//
// The queue keeps a shared reference while a request runs. A request that is done leaves the
// queue; a running request whose owners all dropped it is aborted by the next PollAll.
class Request {
  public:
    // `maxBytes` (Get, GetFile, PostForm): the longest body taken, or -1 for no limit. A longer
    // answer (an error answer's body too) fails the moment it passes the limit, by its
    // Content-Length or at the first block beyond it; nothing beyond it is kept, and
    // refusedLength() tells the length it reached.
    static std::shared_ptr<Request> Get(std::string url, HttpHeaders headers = {},
                                        std::int64_t maxBytes = -1);
    // Writes the body to `path` (parent directories are created). The body goes to a sibling
    // temporary file that replaces `path` only on success, so a failed request leaves an older
    // file untouched; the body of an HTTP error answer is never written.
    static std::shared_ptr<Request> GetFile(std::string url, std::filesystem::path path,
                                            HttpHeaders headers = {}, std::int64_t maxBytes = -1);
    // `receiver` is not owned: it must outlive the request, or the owner aborts or disposes the
    // request first (which detaches the receiver). The body of an HTTP error answer is not
    // delivered; the owner sees the error through error().
    static std::shared_ptr<Request> GetStream(std::string url, StreamReceiver& receiver,
                                              HttpHeaders headers = {});
    static std::shared_ptr<Request> GetStream(std::string url, StreamCallbacks callbacks,
                                              HttpHeaders headers = {});
    // Appends the rest of `url` to the file at `path` (created with its parent directories when
    // missing), asking with "Range: bytes=<what the file holds>-". A server that ignores the
    // range has its whole answer written from byte 0. The body of an HTTP error answer is never
    // written; an interrupted transfer leaves what arrived in the file. `receiver` is not owned
    // (see GetStream).
    static std::shared_ptr<Request> GetFileResume(std::string url, std::filesystem::path path,
                                                  FileReceiver& receiver, FileResumeOptions options = {});
    // POST of application/x-www-form-urlencoded fields; the answer is kept in memory.
    static std::shared_ptr<Request> PostForm(std::string url, FormFields fields, HttpHeaders headers = {},
                                             std::int64_t maxBytes = -1);

    // Advances every running request without blocking: takes what the worker thread received,
    // delivers it and the completions, and drops finished requests from the queue. Called once
    // per frame.
    static void PollAll();
    // Waits up to `timeoutMs` until the worker thread has news for the next poll (returns at once
    // when a request has work that needs no network, or when no transfer runs).
    static void WaitForActivity(int timeoutMs);
    // Number of requests in the queue (running, or finished but not yet dropped), and of
    // prefetched transfers under way that nobody has taken over yet.
    static std::size_t ActiveCount();
    // Aborts every running request, stops the worker thread and releases libcurl; later requests
    // start them again.
    static void Shutdown();
    // Overrides the User-Agent of requests created afterwards (default from the build settings).
    static void SetUserAgent(std::string userAgent);

    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request();

    const std::string& url() const { return url_; }
    bool isDone() const { return done_; }
    // Fraction of the body received, 0..1; 0 while the length is unknown, 1 once done.
    float progress() const;
    std::uint64_t downloadedBytes() const { return downloaded_; }
    // GetFileResume: the bytes in the file as last delivered, and the checksum register over
    // all of them (complete once the request is done without error).
    std::uint64_t fileLength() const { return fileLength_; }
    std::uint32_t checksum() const { return checksum_; }
    // The bytes the file held when this transfer began (0 after a restart from byte 0).
    std::uint64_t fileStart() const { return fileStart_; }
    // The length past the limit that the answer would have made the file, or -1.
    std::int64_t refusedLength() const { return refusedLength_; }
    // Expected body length (remaining bytes for a ranged answer), or -1 while unknown.
    std::int64_t contentLength() const { return contentLength_; }
    // Empty on success. An HTTP status of 400 or more gives its status line
    // ("HTTP/1.1 404 Not Found"); a transfer failure gives libcurl's message; Abort gives
    // "Request aborted".
    const std::string& error() const { return error_; }
    // The HTTP status (the last one after redirects); 200 or 206 for a local file that was read.
    long responseCode() const { return responseCode_; }
    // The body of a GET into memory or of a POST (also the body of an HTTP error answer).
    const Bytes& bytes() const { return body_; }
    std::string text() const { return ToText(body_); }

    // Called once when the request finishes on its own, successfully or not (after the stream
    // receiver's OnComplete); never after Abort or Dispose.
    void SetCompleted(std::function<void(Request&)> completed) { completed_ = std::move(completed); }

    // Stops the transfer; the request is done with error "Request aborted" (unless it had
    // already finished). No callback is delivered afterwards; a partial file is removed.
    void Abort();
    // Aborts a running request and releases its handles, buffers and callbacks. isDone, error
    // and responseCode stay readable; the body is released.
    void Dispose();

  private:
    enum class Sink { Memory, File, Stream, Resume };
    struct Tag {};
    friend class RequestLane;

  public:
    // For the factories only (the tag is private); use Get, GetFile, GetStream or PostForm.
    Request(Tag, std::string url, Sink sink, HttpHeaders headers);

  private:
    static std::shared_ptr<Request> Create(std::string url, Sink sink, HttpHeaders headers);
    static void Start(const std::shared_ptr<Request>& request, const std::string* postBody);
    static void Enqueue(const std::shared_ptr<Request>& request);
    void Advance();
    void AdvanceHttp();
    void AdvanceLocal();
    bool OpenLocal();
    bool WriteToFile(const std::uint8_t* data, std::size_t size);
    bool WriteResume(ByteView data);
    void DeliverLength();
    bool DeliverStream(Bytes& data);
    bool DeliverWritten();
    bool DeliverBlock(ByteView block);
    void Finish(std::string error);
    void ReleaseLocal();
    void DiscardTempFile();
    void DropCallbacks();

    // Keeps callbacks alive while one of them runs: Abort or Dispose inside a callback must not
    // destroy the function that is executing.
    class CallbackScope {
      public:
        explicit CallbackScope(Request& request) : request_(request) { ++request_.callbackDepth_; }
        ~CallbackScope();
        CallbackScope(const CallbackScope&) = delete;
        CallbackScope& operator=(const CallbackScope&) = delete;

      private:
        Request& request_;
    };

    std::string url_;
    Sink sink_;
    HttpHeaders headers_;
    bool local_ = false;
    std::filesystem::path localPath_;
    std::filesystem::path filePath_;
    std::filesystem::path tempPath_;
    // The transfer on the worker thread (HTTP only).
    std::shared_ptr<detail::Transfer> transfer_;
    // Local file requests, on the main thread.
    std::FILE* file_ = nullptr;
    bool tempCreated_ = false;
    std::FILE* source_ = nullptr;
    std::uint64_t sourceRemaining_ = 0;
    int resumeFd_ = -1;
    FileResumeOptions resume_;
    std::int64_t maxBytes_ = -1;  // Memory and File sinks
    bool headersTaken_ = false;
    bool lengthReported_ = false;
    bool restartReported_ = false;
    bool writtenReported_ = false;
    bool done_ = false;
    bool disposed_ = false;
    int callbackDepth_ = 0;
    std::string sinkError_;
    std::string error_;
    long responseCode_ = 0;
    std::int64_t contentLength_ = -1;
    std::uint64_t downloaded_ = 0;
    std::uint64_t fileLength_ = 0;
    std::uint64_t fileStart_ = 0;
    std::int64_t refusedLength_ = -1;
    std::uint64_t fileLengthReported_ = 0;
    bool fileLengthKnown_ = false;
    bool restartedFromZero_ = false;
    std::uint32_t checksum_ = 0;
    Bytes body_;
    StreamCallbacks stream_;
    FileReceiver* fileReceiver_ = nullptr;
    std::function<void(Request&)> completed_;
};

// A set of resumable file transfers that share a bound on how many run at once (e.g. one
// download queue's). The lane is also where a caller hands the service, ahead of time, the files
// it will ask for next: a prefetched transfer starts as soon as a slot is free, so the next file
// arrives without waiting for the main thread, and GetFileResume for the same URL and path takes
// it over (running, or already done) instead of starting another. Requests the caller asked for
// go before prefetched ones. Main-thread only.
class RequestLane {
  public:
    explicit RequestLane(int maxInFlight);
    ~RequestLane();
    RequestLane(const RequestLane&) = delete;
    RequestLane& operator=(const RequestLane&) = delete;

    void SetMaxInFlight(int maxInFlight);
    int maxInFlight() const { return maxInFlight_; }

    // Hands over a transfer that GetFileResume(url, path, receiver, options) will take over with
    // this lane in `options`. Local URLs and a path already prefetched are ignored.
    void Prefetch(const std::string& url, const std::filesystem::path& path, FileResumeOptions options);
    // A prefetched transfer for this URL and path waits to be taken over.
    bool IsPrefetched(const std::string& url, const std::filesystem::path& path) const;
    std::size_t prefetchedCount() const { return prefetched_.size(); }
    // Stops every prefetched transfer that was not taken over; their files keep what arrived.
    void CancelPrefetched();
    // Withdraws only the prefetched transfers that have not started; those under way go on and
    // can still be taken over.
    void CancelWaiting();
    // Delivers now, in order, what the worker thread has for the requests taken over from or
    // started in this lane (as the next PollAll would).
    void Deliver();

  private:
    friend class Request;
    struct Prefetched {
        std::string url;
        std::shared_ptr<detail::Transfer> transfer;
    };
    std::shared_ptr<Request> TakeOver(const std::string& url, const std::filesystem::path& path);

    int maxInFlight_;
    std::shared_ptr<detail::LaneState> state_;
    std::unordered_map<std::string, Prefetched> prefetched_;
    std::vector<std::weak_ptr<Request>> requests_;
};

}  // namespace engine
