#include "download/Download.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <utility>

#include "download/Crc32Kernel.h"
#include "download/DownloadDefaults.h"
#include "download/Downloader.h"
#include "download/HashUtility.h"
#include "download/Hooks.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"

namespace moonport {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNetworkError = "网络错误，请尝试退出重进";
constexpr const char* kMissingFile = "文件不存在";

std::int32_t RetryLimit() {
    return static_cast<std::int32_t>(
        engine::BuildSettings::GetInt(download_defaults::kRetriesSetting, download_defaults::kRetries));
}

void RemoveFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// Replaces `target` by `source`; empty on success, otherwise the reason.
std::string MoveOver(const std::string& source, const std::string& target) {
    std::error_code ec;
    fs::rename(source, target, ec);
    if (!ec) {
        return {};
    }
    // rename cannot cross file systems; a copy can.
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        return "Failed to copy '" + source + "' to '" + target + "': " + ec.message() + ".";
    }
    RemoveFile(source);
    return {};
}

}  // namespace

Download::~Download() {
    completed = nullptr;
    Dispose();
}

void Download::Start() {
    if (running_) {
        return;
    }
    auto self = weak_from_this().lock();
    error.clear();
    finished_ = false;
    arrived_ = false;
    running_ = true;
    keepTemp_ = false;
    crcKnown_ = false;

    const std::string temp = tempPath();
    // A transfer the queue handed the service ahead of time may be writing the temporary file
    // already (or be done): it is taken over as it stands.
    if (!(lane && lane->IsPrefetched(url, temp))) {
        fs::path tempFile(temp);
        std::error_code ec;
        if (tempFile.has_parent_path()) {
            fs::create_directories(tempFile.parent_path(), ec);
        }
        std::FILE* created = std::fopen(temp.c_str(), "ab");
        if (created == nullptr) {
            error = "Failed to open '" + temp + "': " + std::strerror(errno) + ".";
            Complete(false);
            return;
        }
        std::fclose(created);
        auto size = fs::file_size(tempFile, ec);
        position = ec ? 0 : static_cast<std::int64_t>(size);
        if (!(isApk || isDll) && position >= len) {
            Complete(false);  // already complete: verified without a request
            return;
        }
    }
    try {
        request_ = engine::Request::GetFileResume(url, temp, *this, ResumeOptions());
    } catch (const std::exception& e) {
        error = e.what();
        keepTemp_ = true;
        Complete(false);
    }
}

engine::FileResumeOptions Download::ResumeOptions() const {
    engine::FileResumeOptions options;
    if (!(isApk || isDll || isExtra)) {
        // The record's length and CRC-32 are what the file must have: the transfer keeps the
        // CRC-32 as it writes and refuses to grow the file past the length.
        options.checksum = &res::crc32_kernel::Update;
        options.checksumSeed = 0xFFFFFFFFu;
        options.expectedLength = len;
    }
    options.lengthLimit = LengthKnown() ? len : maxLen;
    options.lane = lane;
    return options;
}

void Download::Update() {
    if (!running_ || !request_) {
        return;
    }
    auto self = weak_from_this().lock();
    // What the file holds is compared with the whole length rather than what this attempt
    // delivered, so a resumed transfer cut short is caught as well as a fresh one.
    bool shortDelivery = request_->isDone() && LengthKnown() && position < len;
    if (request_->refusedLength() >= 0 && RefuseLength(request_->refusedLength())) {
        return;
    }
    if (!request_->error().empty()) {
        FailAttempt(request_->error());
    } else if (shortDelivery) {
        error = kNetworkError;
        keepTemp_ = true;
        Complete(false);
    }
}

void Download::FailAttempt(const std::string& requestError) {
    error = requestError;
    keepTemp_ = request_ && request_->responseCode() < 400;
    Complete(false);
}

void Download::Complete(bool stop) {
    auto self = weak_from_this().lock();
    Dispose();
    if (stop) {
        return;
    }
    CheckError();
    if (error.empty()) {
        return;  // reported inside CheckError
    }
    if (retryTime < RetryLimit()) {
        Retry();
        return;
    }
    engine::Log::Error("[Download] Failed to download '" + url + "': " + error + ".");
    RemoveFile(tempPath());
    auto done = std::move(completed);
    completed = nullptr;
    if (done) {
        done(*this);
    }
}

bool Download::CountStall() {
    ++retryTime;
    return retryTime <= RetryLimit();
}

void Download::GiveUp(const std::string& reason) {
    auto self = weak_from_this().lock();
    Dispose();
    error = reason;
    engine::Log::Error("[Download] Failed to download '" + url + "': " + error + ".");
    auto done = std::move(completed);
    completed = nullptr;
    if (done) {
        done(*this);
    }
}

void Download::Retry() {
    Dispose();
    ++retryTime;
    Start();
}

void Download::Dispose() {
    running_ = false;
    finished_ = true;
    if (request_) {
        auto request = std::move(request_);
        request->Dispose();
    }
}

void Download::CheckError() {
    const std::string temp = tempPath();
    std::error_code ec;
    if (!fs::exists(temp, ec)) {
        error = kMissingFile;
        return;
    }
    if (error.empty()) {
        try {
            auto length = static_cast<std::int64_t>(fs::file_size(temp));
            if (length != len) {
                error = "下载的" + name + "文件长度异常:" + std::to_string(length);
            }
            // The code patch is verified by the update step before it is loaded.
            // An extra file is checked by CRC-32 only when its list gave one.
            const bool checkHash = !(isApk || isDll) && !(isExtra && hash.empty());
            if (checkHash && DownloadHooks::VerifyByHash() &&
                !res::HashUtility::VerifyCrc32Hash(TempFileHash(temp), hash)) {
                error = "下载的" + name + "文件哈希异常:" + hash;
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    if (error.empty()) {
        error = MoveOver(temp, savePath);
        if (error.empty()) {
            arrived_ = true;
            auto done = std::move(completed);
            completed = nullptr;
            if (done) {
                done(*this);
            }
            return;
        }
    }
    if (!keepTemp_) {
        RemoveFile(temp);  // the next attempt starts from byte 0
    }
}

std::string Download::TempFileHash(const std::string& temp) const {
    if (crcKnown_) {
        char text[9];
        std::snprintf(text, sizeof text, "%08x", ~crc_);
        return text;
    }
    std::ifstream file(temp, std::ios::binary);
    return res::HashUtility::GetCRC32Hash(file);
}

std::shared_ptr<Download> Download::Clone() const {
    auto copy = std::make_shared<Download>();
    copy->id = id;
    copy->hash = hash;
    copy->url = url;
    copy->len = len;
    copy->savePath = savePath;
    copy->completed = completed;
    copy->name = name;
    // A restarted package or patch must still be treated as one, and its length stays taken.
    copy->isApk = isApk;
    copy->isDll = isDll;
    copy->isExtra = isExtra;
    copy->received = received;
    copy->maxLen = maxLen;
    // Attempts carry over, so restarts of a transfer that keeps stalling end in giving up.
    copy->retryTime = retryTime;
    copy->lane = lane;
    return copy;
}

float Download::GetProgress() const {
    return len > 0 ? static_cast<float>(position) / static_cast<float>(len) : 0.0f;
}

std::string Download::ToString() const {
    return url + ", size:" + std::to_string(len) + ", hash:" + hash;
}

void Download::ErrorShow() const {
    MessageBoxTexts texts{DownloadHooks::Localize("903"), error, DownloadHooks::Localize("920"),
                          DownloadHooks::Localize("905")};
    DownloadHooks::ShowMessageBox(texts, [] { DownloadHooks::Quit(); });
}

void Download::OnRestartedFromZero() {
    engine::Log::Warning("[Download] The server ignored the range request for '" + name +
                         "': starting again from byte 0.");
    position = 0;
}

// A server that sends more than the file holds (or, for the package and the patch, more than
// their limit) is cut off at once: nothing past the expected length is written (the transfer
// itself refuses to write it).
bool Download::RefuseLength(std::int64_t length) {
    const bool tooLong = LengthKnown() ? length > len : (maxLen >= 0 && length > maxLen);
    if (!tooLong || !running_) {
        return false;
    }
    error = "下载的" + name + "文件长度异常:" + std::to_string(length);
    keepTemp_ = false;
    Complete(false);
    return true;
}

void Download::OnContentLength(std::uint64_t length) {
    auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(length, INT64_MAX / 2));
    if (request_ && RefuseLength(static_cast<std::int64_t>(request_->fileStart()) + n)) {
        return;
    }
    if (!(isApk || isDll) || received) {
        return;
    }
    engine::Log::Info("接收的文件长度" + std::to_string(n));
    engine::Log::English(engine::LogLevel::Info, "Received " + std::to_string(n) + " bytes.");
    received = true;
    len = n + position;
    auto* object = engine::GameObject::Find(isDll ? Downloader::kDllObjectName : Downloader::kObjectName);
    if (auto* queue = object != nullptr ? object->GetComponent<Downloader>() : nullptr) {
        queue->SetSize(*this, n);
    }
}

bool Download::OnWritten(std::uint64_t length) {
    position = static_cast<std::int64_t>(length);
    return running_;
}

void Download::OnComplete() {
    if (!running_) {
        return;
    }
    auto self = weak_from_this().lock();
    if (request_ && ResumeOptions().checksum != nullptr) {
        crcKnown_ = true;
        crc_ = request_->checksum();
    }
    if (LengthKnown() && position < len) {
        // The server ended the body early; the bytes so far are sound, so resume after them.
        error = kNetworkError;
        keepTemp_ = true;
    }
    Complete(false);
}

}  // namespace moonport
