#include "engine/io/Request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "engine/core/BuildSettings.h"
#include "engine/io/Defaults.h"

namespace engine {
namespace {

struct RequestEngine {
    CURLM* multi = nullptr;
    bool curlReady = false;
    std::vector<std::shared_ptr<Request>> queue;
    bool polling = false;
    std::string userAgent;
    bool userAgentSet = false;
};

// Never destroyed: requests held by static objects may outlive any destruction order we could
// choose, and their handles must still find the multi handle they belong to.
RequestEngine& Engine() {
    static auto* engine = new RequestEngine;
    return *engine;
}

CURLM* Multi() {
    auto& e = Engine();
    if (!e.curlReady) {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw std::runtime_error("[Request] Failed to initialise libcurl.");
        }
        e.curlReady = true;
    }
    if (e.multi == nullptr) {
        e.multi = curl_multi_init();
        if (e.multi == nullptr) {
            throw std::runtime_error("[Request] Failed to create the libcurl multi handle.");
        }
    }
    return e.multi;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = HexValue(text[i + 1]);
            int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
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
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
}

std::string EncodeForm(const FormFields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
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
    if (dash == std::string_view::npos || dash == 0) {
        return false;
    }
    auto parse = [](std::string_view digits, std::uint64_t& out) {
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
    std::uint64_t last = size == 0 ? 0 : size - 1;
    std::string_view tail = value.substr(dash + 1);
    if (!tail.empty()) {
        if (!parse(tail, last) || last < first) {
            return false;
        }
        last = std::min(last, size == 0 ? 0 : size - 1);
    }
    start = first;
    count = first >= size ? 0 : last - first + 1;
    return true;
}

}  // namespace

Request::CallbackScope::~CallbackScope() {
    if (--request_.callbackDepth_ == 0 && request_.done_) {
        request_.DropCallbacks();
    }
}

Request::Request(Tag, std::string url, Sink sink, HttpHeaders headers)
    : url_(std::move(url)), sink_(sink), headers_(std::move(headers)) {}

Request::~Request() {
    ReleaseTransfer();
    DiscardTempFile();
}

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
    request->tempPath_ = request->filePath_;
    request->tempPath_ += ".part";
    Start(request, nullptr);
    return request;
}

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
    request->streamBufferLimit_ =
        SettingSize(io_defaults::kStreamBufferSetting, io_defaults::kStreamBufferBytes);
    Start(request, nullptr);
    return request;
}

std::shared_ptr<Request> Request::PostForm(std::string url, FormFields fields, HttpHeaders headers) {
    auto request = Create(std::move(url), Sink::Memory, std::move(headers));
    std::string body = EncodeForm(fields);
    Start(request, &body);
    return request;
}

void Request::Start(const std::shared_ptr<Request>& request, const std::string* postBody) {
    if (request->local_ && postBody != nullptr) {
        // Finishes on the next poll like every other request, so callers see one behaviour.
        request->sinkError_ = "Cannot post to local file '" + request->localPath_.string() + "'";
    } else if (!request->local_) {
        request->StartHttp(postBody);
    }
    Engine().queue.push_back(request);
}

void Request::StartHttp(const std::string* postBody) {
    CURLM* multi = Multi();
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        throw std::runtime_error("[Request] Failed to create a transfer for '" + url_ + "'.");
    }
    easy_ = easy;
    auto& engine = Engine();
    if (!engine.userAgentSet) {
        engine.userAgent = BuildSettings::Get(io_defaults::kUserAgentSetting, io_defaults::kUserAgent);
        engine.userAgentSet = true;
    }
    curlError_.assign(CURL_ERROR_SIZE + 1, '\0');
    curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curlError_.data());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Request::WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Request::HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS,
                     static_cast<long>(BuildSettings::GetInt(io_defaults::kMaxRedirectsSetting,
                                                             io_defaults::kMaxRedirects)));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(BuildSettings::GetInt(io_defaults::kConnectTimeoutSetting,
                                                             io_defaults::kConnectTimeoutMs)));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(BuildSettings::GetInt(io_defaults::kLowSpeedBytesSetting,
                                                             io_defaults::kLowSpeedBytes)));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(BuildSettings::GetInt(io_defaults::kLowSpeedTimeSetting,
                                                             io_defaults::kLowSpeedSeconds)));
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, engine.userAgent.c_str());
    for (const auto& [name, value] : headers_) {
        std::string line = name + ": " + value;
        headerList_ = curl_slist_append(headerList_, line.c_str());
    }
    if (postBody != nullptr) {
        // A form is small; waiting for "100 Continue" would only cost a round trip.
        headerList_ = curl_slist_append(headerList_, "Expect:");
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, postBody->c_str());
    }
    if (headerList_ != nullptr) {
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_);
    }
    CURLMcode added = curl_multi_add_handle(multi, easy);
    if (added != CURLM_OK) {
        ReleaseTransfer();
        throw std::runtime_error("[Request] Failed to start '" + url_ + "': " + curl_multi_strerror(added) +
                                 ".");
    }
}

std::size_t Request::HeaderCallback(char* data, std::size_t size, std::size_t count, void* self) {
    auto* request = static_cast<Request*>(self);
    std::size_t length = size * count;
    std::string_view line(data, length);
    if (StartsWithNoCase(line, "HTTP/")) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        request->statusLine_.assign(line);
    }
    return length;
}

std::size_t Request::WriteCallback(char* data, std::size_t size, std::size_t count, void* self) {
    auto* request = static_cast<Request*>(self);
    std::size_t length = size * count;
    if (!request->headersTaken_) {
        // libcurl hands over no body of a redirect it follows, so the first block belongs to the
        // final answer and its headers are complete.
        request->TakeHeaders();
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    if (request->IsHttpErrorStatus()) {
        if (request->sink_ == Sink::Memory) {
            request->body_.insert(request->body_.end(), bytes, bytes + length);
            request->downloaded_ += length;
        }
        return length;
    }
    switch (request->sink_) {
        case Sink::Memory:
            request->body_.insert(request->body_.end(), bytes, bytes + length);
            request->downloaded_ += length;
            return length;
        case Sink::File:
            if (!request->WriteToFile(bytes, length)) {
                return 0;
            }
            request->downloaded_ += length;
            return length;
        case Sink::Stream:
            if (length > 0 && request->pending_.size() >= request->streamBufferLimit_) {
                request->paused_ = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            request->pending_.insert(request->pending_.end(), bytes, bytes + length);
            return length;
    }
    return 0;
}

void Request::TakeHeaders() {
    headersTaken_ = true;
    if (easy_ == nullptr) {
        return;
    }
    long code = 0;
    curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_RESPONSE_CODE, &code);
    responseCode_ = code;
    curl_off_t length = -1;
    curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    contentLength_ = length;
}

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

void Request::PollAll() {
    auto& engine = Engine();
    if (engine.polling) {
        return;  // a callback that polls would re-enter the delivery of its own request
    }
    engine.polling = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{engine.polling};

    if (engine.multi != nullptr) {
        int running = 0;
        curl_multi_perform(engine.multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(engine.multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            Request* request = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request);
            if (request != nullptr) {
                request->transferFinished_ = true;
                request->transferResult_ = static_cast<int>(message->data.result);
            }
        }
    }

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

void Request::WaitForActivity(int timeoutMs) {
    auto& engine = Engine();
    bool transfers = false;
    for (const auto& request : engine.queue) {
        if (request->done_ || request->local_ || request->transferFinished_ || !request->pending_.empty() ||
            request->paused_) {
            return;  // the next poll has work without waiting for a socket
        }
        transfers = transfers || request->easy_ != nullptr;
    }
    if (transfers && engine.multi != nullptr) {
        curl_multi_poll(engine.multi, nullptr, 0, timeoutMs, nullptr);
    }
}

std::size_t Request::ActiveCount() {
    return Engine().queue.size();
}

void Request::Shutdown() {
    auto& engine = Engine();
    std::vector<std::shared_ptr<Request>> queue;
    queue.swap(engine.queue);
    for (auto& request : queue) {
        request->Abort();
    }
    queue.clear();
    if (engine.multi != nullptr) {
        curl_multi_cleanup(engine.multi);
        engine.multi = nullptr;
    }
    if (engine.curlReady) {
        curl_global_cleanup();
        engine.curlReady = false;
    }
}

void Request::SetUserAgent(std::string userAgent) {
    auto& engine = Engine();
    engine.userAgent = std::move(userAgent);
    engine.userAgentSet = true;
}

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
    if (!sinkError_.empty() && local_) {
        Finish(sinkError_);
    } else if (local_) {
        AdvanceLocal();
    } else {
        AdvanceHttp();
    }
}

void Request::AdvanceHttp() {
    if (transferFinished_ && !headersTaken_) {
        TakeHeaders();
    }
    if (sink_ == Sink::Stream) {
        DeliverPending();
        if (done_) {
            return;
        }
        if (paused_) {
            // May hand over the held block at once; it waits in pending_ for the next poll.
            paused_ = false;
            curl_easy_pause(static_cast<CURL*>(easy_), CURLPAUSE_CONT);
        }
    }
    if (!transferFinished_ || !pending_.empty()) {
        return;
    }
    if (!sinkError_.empty()) {
        Finish(sinkError_);
    } else if (IsHttpErrorStatus()) {
        Finish(statusLine_.empty() ? "HTTP " + std::to_string(responseCode_) : statusLine_);
    } else if (transferResult_ != CURLE_OK) {
        std::string message = curlError_.c_str();
        Finish(message.empty() ? curl_easy_strerror(static_cast<CURLcode>(transferResult_)) : message);
    } else {
        Finish({});
    }
}

void Request::AdvanceLocal() {
    if (source_ == nullptr) {
        std::error_code ec;
        std::string shown = localPath_.string();
        // The request's URL names the file; the open error says only what went wrong.
        if (!std::filesystem::is_regular_file(localPath_, ec)) {
            Finish("Cannot open file: it does not exist");
            return;
        }
        std::uint64_t size = std::filesystem::file_size(localPath_, ec);
        source_ = ec ? nullptr : std::fopen(localPath_.c_str(), "rb");
        if (source_ == nullptr) {
            Finish(std::string("Cannot open file: ") + (ec ? ec.message() : std::strerror(errno)));
            return;
        }
        std::uint64_t start = 0;
        std::uint64_t count = size;
        bool ranged = false;
        for (const auto& [name, value] : headers_) {
            if (EqualsNoCase(name, "Range")) {
                if (!ParseRange(value, size, start, count)) {
                    Finish("Range '" + value + "' not satisfiable for file '" + shown + "'");
                    return;
                }
                ranged = true;
            }
        }
        if (start > 0 && fseeko(source_, static_cast<off_t>(start), SEEK_SET) != 0) {
            Finish("Cannot read file '" + shown + "': " + std::strerror(errno));
            return;
        }
        sourceRemaining_ = count;
        contentLength_ = static_cast<std::int64_t>(count);
        responseCode_ = ranged ? 206 : 200;
        headersTaken_ = true;
        if (sink_ == Sink::Stream) {
            DeliverPending();  // reports the length
            if (done_) {
                return;
            }
        }
    }
    std::size_t budget =
        SettingSize(io_defaults::kLocalReadBudgetSetting, io_defaults::kLocalReadBudgetBytes);
    Bytes block;
    while (sourceRemaining_ > 0 && budget > 0) {
        std::size_t want =
            std::min<std::uint64_t>({io_defaults::kStreamBlockBytes, sourceRemaining_, budget});
        block.resize(want);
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
                if (!DeliverBlock(block)) {
                    return;
                }
                break;
        }
    }
    if (sourceRemaining_ == 0) {
        Finish({});
    }
}

void Request::DeliverPending() {
    if (!lengthReported_ && headersTaken_ && !IsHttpErrorStatus() && contentLength_ >= 0) {
        lengthReported_ = true;
        if (stream_.onContentLength) {
            CallbackScope scope(*this);
            stream_.onContentLength(static_cast<std::uint64_t>(contentLength_));
        }
        if (done_) {
            return;
        }
    }
    if (pending_.empty()) {
        return;
    }
    // Delivered from a local buffer: a callback may abort or dispose this request meanwhile.
    Bytes data;
    data.swap(pending_);
    ByteView all(data);
    for (std::size_t offset = 0; offset < all.size(); offset += io_defaults::kStreamBlockBytes) {
        if (!DeliverBlock(
                all.subspan(offset, std::min(io_defaults::kStreamBlockBytes, all.size() - offset)))) {
            return;
        }
    }
    data.clear();
    if (pending_.empty()) {
        pending_.swap(data);  // keeps the capacity for the next poll
    }
}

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

void Request::Finish(std::string error) {
    if (done_) {
        return;
    }
    if (sink_ == Sink::File && error.empty()) {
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
    ReleaseTransfer();
    error_ = std::move(error);
    done_ = true;
    CallbackScope scope(*this);
    if (error_.empty() && stream_.onComplete) {
        stream_.onComplete();
    }
    // Moved out first, so that a listener replacing itself does not destroy the running function.
    auto completed = std::move(completed_);
    completed_ = nullptr;
    if (completed && !disposed_) {
        completed(*this);
    }
}

void Request::Abort() {
    if (done_) {
        return;
    }
    ReleaseTransfer();
    DiscardTempFile();
    pending_.clear();
    error_ = "Request aborted";
    done_ = true;
    DropCallbacks();
}

void Request::Dispose() {
    Abort();
    ReleaseTransfer();
    DiscardTempFile();
    disposed_ = true;
    Bytes().swap(body_);
    Bytes().swap(pending_);
    DropCallbacks();
}

void Request::DropCallbacks() {
    if (callbackDepth_ > 0) {
        return;  // the scope of the running callback drops them when it ends
    }
    stream_ = {};
    completed_ = nullptr;
}

void Request::ReleaseTransfer() {
    if (easy_ != nullptr) {
        auto& engine = Engine();
        if (engine.multi != nullptr) {
            curl_multi_remove_handle(engine.multi, static_cast<CURL*>(easy_));
        }
        curl_easy_cleanup(static_cast<CURL*>(easy_));
        easy_ = nullptr;
    }
    if (headerList_ != nullptr) {
        curl_slist_free_all(headerList_);
        headerList_ = nullptr;
    }
    if (source_ != nullptr) {
        std::fclose(source_);
        source_ = nullptr;
    }
    paused_ = false;
}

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

}  // namespace engine
