// Asynchronous HTTP and local-file requests (GET into memory, into a file or to a streaming
// receiver, POST of form fields), advanced once per frame on the main thread by Request::PollAll.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/Bytes.h"

struct curl_slist;

namespace engine {

// Request headers in sending order, e.g. {"Range", "bytes=300-"}.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
// Form fields of a POST in sending order; names and values are escaped when the body is built.
using FormFields = std::vector<std::pair<std::string, std::string>>;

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

// One request. Created by the static factories, which start it at once: the transfer runs while
// PollAll is called (a local file is read by the next PollAll). Every callback is delivered from
// PollAll on the main thread; the factories, PollAll and all members are main-thread only.
//
// URLs with a scheme ("http://", "https://") go to libcurl; "file://" URLs and plain paths read
// local files with the same accessors, honouring a "Range: bytes=N-" or "bytes=N-M" header.
//
// The queue keeps a shared reference while a request runs. A request that is done leaves the
// queue; a running request whose owners all dropped it is aborted by the next PollAll.
class Request {
  public:
    static std::shared_ptr<Request> Get(std::string url, HttpHeaders headers = {});
    // Writes the body to `path` (parent directories are created). The body goes to a sibling
    // temporary file that replaces `path` only on success, so a failed request leaves an older
    // file untouched; the body of an HTTP error answer is never written.
    static std::shared_ptr<Request> GetFile(std::string url, std::filesystem::path path,
                                            HttpHeaders headers = {});
    // `receiver` is not owned: it must outlive the request, or the owner aborts or disposes the
    // request first (which detaches the receiver). The body of an HTTP error answer is not
    // delivered; the owner sees the error through error().
    static std::shared_ptr<Request> GetStream(std::string url, StreamReceiver& receiver,
                                              HttpHeaders headers = {});
    static std::shared_ptr<Request> GetStream(std::string url, StreamCallbacks callbacks,
                                              HttpHeaders headers = {});
    // POST of application/x-www-form-urlencoded fields; the answer is kept in memory.
    static std::shared_ptr<Request> PostForm(std::string url, FormFields fields, HttpHeaders headers = {});

    // Advances every running request without blocking: lets libcurl move data, delivers received
    // blocks and completions, and drops finished requests from the queue. Called once per frame.
    static void PollAll();
    // Waits up to `timeoutMs` for socket activity of the running transfers (returns at once when
    // a request has work that needs no socket, or when no transfer runs).
    static void WaitForActivity(int timeoutMs);
    // Number of requests in the queue (running, or finished but not yet dropped).
    static std::size_t ActiveCount();
    // Aborts every running request and releases libcurl; later requests start it again.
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
    enum class Sink { Memory, File, Stream };
    struct Tag {};

  public:
    // For the factories only (the tag is private); use Get, GetFile, GetStream or PostForm.
    Request(Tag, std::string url, Sink sink, HttpHeaders headers);

  private:
    static std::shared_ptr<Request> Create(std::string url, Sink sink, HttpHeaders headers);
    static std::size_t WriteCallback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self);

    static void Start(const std::shared_ptr<Request>& request, const std::string* postBody);
    void StartHttp(const std::string* postBody);
    void Advance();
    void AdvanceHttp();
    void AdvanceLocal();
    void TakeHeaders();
    bool IsHttpErrorStatus() const { return responseCode_ >= 400; }
    bool WriteToFile(const std::uint8_t* data, std::size_t size);
    void DeliverPending();
    bool DeliverBlock(ByteView block);
    void Finish(std::string error);
    void ReleaseTransfer();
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
    std::FILE* file_ = nullptr;
    bool tempCreated_ = false;
    std::FILE* source_ = nullptr;
    std::uint64_t sourceRemaining_ = 0;
    void* easy_ = nullptr;
    curl_slist* headerList_ = nullptr;
    std::string curlError_;
    int transferResult_ = 0;
    bool transferFinished_ = false;
    bool headersTaken_ = false;
    bool lengthReported_ = false;
    bool paused_ = false;
    bool done_ = false;
    bool disposed_ = false;
    int callbackDepth_ = 0;
    std::size_t streamBufferLimit_ = 0;
    std::string statusLine_;
    std::string sinkError_;
    std::string error_;
    long responseCode_ = 0;
    std::int64_t contentLength_ = -1;
    std::uint64_t downloaded_ = 0;
    Bytes body_;
    Bytes pending_;
    StreamCallbacks stream_;
    std::function<void(Request&)> completed_;
};

}  // namespace engine
