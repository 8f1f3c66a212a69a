#include "download/Downloader.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "download/DownloadDefaults.h"
#include "download/Hooks.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "engine/core/Time.h"

namespace moonport {
namespace {

constexpr const char* kStalled = "the transfer stalled";

std::int32_t IntSetting(std::string_view key, std::int32_t fallback) {
    return static_cast<std::int32_t>(engine::BuildSettings::GetInt(key, fallback));
}

// A missing setting gives the fallback, but a present one must be a number to its last character:
// "0.4" is read, while "0.4s" throws instead of being cut to 0.4.
float FloatSetting(std::string_view key, float fallback) {
    auto text = engine::BuildSettings::Find(key);
    if (!text) {
        return fallback;
    }
    float value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size()) {
        throw std::invalid_argument("setting '" + std::string(key) + "' is not a number: '" + *text + "'");
    }
    return value;
}

// Shortest text that reads back as the same float.
std::string FloatText(float value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::string TwoDecimals(double value, const char* unit) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f%s", value, unit);
    return buffer;
}

// What a download adds to the queue's fetched bytes.
std::int64_t Fetched(const Download& download) {
    // Minus the bytes still missing: 300 of 1000 bytes present gives -700, a complete file gives
    // 0.
    return download.position - download.len;
}

std::int64_t TempLength(const std::string& savePath) {
    std::error_code ec;
    auto length = std::filesystem::file_size(savePath + ".tmp", ec);
    return ec ? 0 : static_cast<std::int64_t>(length);
}

}  // namespace

Downloader::Downloader()
    : maxDownloads(IntSetting(download_defaults::kMaxDownloadsSetting, download_defaults::kMaxDownloads)),
      sampleTime(FloatSetting(download_defaults::kSampleTimeSetting, download_defaults::kSampleTime)),
      checkTime(FloatSetting(download_defaults::kCheckSecondsSetting, download_defaults::kCheckSeconds)),
      limitSpeed(IntSetting(download_defaults::kLimitSpeedSetting, download_defaults::kLimitSpeed)),
      recoverNum(IntSetting(download_defaults::kRecoverNumSetting, download_defaults::kRecoverNum)),
      lane_(std::make_shared<engine::RequestLane>(std::max(maxDownloads, 0))),
      prefetchFiles_(IntSetting(download_defaults::kPrefetchFilesSetting, download_defaults::kPrefetchFiles)),
      frameBudgetMs_(IntSetting(download_defaults::kFrameBudgetSetting, download_defaults::kFrameBudgetMs)),
      recoverTime_(FloatSetting(download_defaults::kRecoverTimeSetting, download_defaults::kRecoverTime)),
      recoverNumStart_(recoverNum) {}

Downloader::~Downloader() {
    // A download someone else still holds must not report to a queue that is gone.
    for (auto& download : downloads_) {
        download->completed = nullptr;
    }
    CancelInFlight();
    WithdrawPrefetched(true);
}

float Downloader::Now() {
    return static_cast<float>(engine::Time::realtimeSinceStartup());
}

std::shared_ptr<Download> Downloader::MakeDownload(const std::string& url, const std::string& filename,
                                                   const std::string& savePath, const std::string& hash,
                                                   std::int64_t len) {
    auto download = std::make_shared<Download>();
    download->id = static_cast<std::int32_t>(downloads_.size());
    download->url = url;
    download->name = filename;
    download->savePath = savePath;
    download->hash = hash;
    download->len = len;
    // Counted as present already, so that the queue's position covers only bytes fetched from now.
    download->position = TempLength(savePath);
    download->completed = [this](Download& finished) { OnFinished(finished); };
    download->lane = lane_;
    settledFetched_ += Fetched(*download);
    downloads_.push_back(download);
    return download;
}

// A 1000-byte file with 300 bytes in its temporary file adds 700 to size here and -700 to
// _settledFetched in MakeDownload. GetDownloadSize is therefore unchanged by the call and climbs
// to 700 as the rest arrives.
void Downloader::AddDownload(const std::string& url, const std::string& filename, const std::string& savePath,
                             const std::string& hash, std::int64_t len) {
    auto download = MakeDownload(url, filename, savePath, hash, len);
    size += len - download->position;
}

// Leaves size alone; SetSize adds to it later. Until then Update skips both the speed samples and
// the stall check.
void Downloader::AddApkDownload(const std::string& url, const std::string& filename,
                                const std::string& savePath, const std::string& hash, std::int64_t len) {
    MakeDownload(url, filename, savePath, hash, len);
    isDownloadApk = true;
}

void Downloader::SetSize(Download& download, std::int64_t n) {
    (void)download;
    size += n;
    apkHasSetLen = true;
}

void Downloader::StartDownload() {
    queueStartTime_ = Now();
    toStart_.clear();
    finishedIndex_ = 0;
    lastSize_ = 0;
    Restart();
}

void Downloader::QueueNext() {
    auto& download = downloads_[static_cast<std::size_t>(downloadIndex_)];
    download->id = downloadIndex_;
    toStart_.push_back(download);
    ++downloadIndex_;
}

void Downloader::Restart() {
    startTime_ = Now();
    lastTime_ = 0;
    nowCheckTime = 0;
    checkStartTime_ = startTime_;
    restartNum = 0;
    downloadIndex_ = finishedIndex_;
    // Whatever still waited to start lies at or after downloadIndex_ now and is queued again
    // below; kept, it would start twice.
    toStart_.clear();
    // Files handed over ahead of time that have not started are handed over again below.
    WithdrawPrefetched(false);

    auto inFlight = std::move(progressing_);
    progressing_.clear();
    for (auto& download : inFlight) {
        LeaveProgressing(*download);
        if (!download->running()) {
            continue;  // ended and reported already; counted in finishedIndex_
        }
        auto clone = download->Clone();
        auto slot = static_cast<std::size_t>(download->id);
        if (slot < downloads_.size() && downloads_[slot] == download) {
            downloads_[slot] = clone;
        } else if (auto it = std::find(downloads_.begin(), downloads_.end(), download);
                   it != downloads_.end()) {
            *it = clone;
        }
        settledFetched_ += Fetched(*clone) - Fetched(*download);
        download->Complete(true);  // its temporary file stays, so the clone resumes
        toStart_.push_back(clone);
        ++downloadIndex_;
        ++restartNum;
    }
    running_ = true;

    auto waiting = static_cast<std::int32_t>(downloads_.size()) - downloadIndex_;
    auto n = std::min(waiting, maxDownloads - restartNum);
    for (std::int32_t i = 0; i < n; ++i) {
        QueueNext();
    }
    prefetchIndex_ = downloadIndex_;
}

void Downloader::Stop() {
    running_ = false;
    toStart_.clear();
    WithdrawPrefetched(false);
}

void Downloader::CancelInFlight() {
    auto inFlight = std::move(progressing_);
    progressing_.clear();
    for (auto& download : inFlight) {
        LeaveProgressing(*download);
        download->Complete(true);
    }
}

void Downloader::WithdrawPrefetched(bool underWay) {
    if (underWay) {
        lane_->CancelPrefetched();
    } else {
        lane_->CancelWaiting();
    }
    prefetchIndex_ = downloadIndex_;
}

void Downloader::EnterProgressing(const std::shared_ptr<Download>& download) {
    settledFetched_ -= Fetched(*download);
    progressing_.push_back(download);
}

void Downloader::LeaveProgressing(const Download& download) {
    settledFetched_ += Fetched(download);
}

std::vector<std::shared_ptr<Download>> Downloader::Clear() {
    finishedIndex_ = 0;
    downloadIndex_ = 0;
    advanceIndex_ = 0;
    lastSize_ = 0;
    startTime_ = 0;
    lastTime_ = 0;
    size = 0;
    position = 0;
    running_ = false;
    CancelInFlight();
    WithdrawPrefetched(true);
    std::vector<std::shared_ptr<Download>> cleared;
    cleared.swap(downloads_);
    toStart_.clear();
    settledFetched_ = 0;
    prefetchIndex_ = 0;
    recoverStartTime_ = 0;
    recoverLastTime_ = 0;
    return cleared;
}

void Downloader::AdvanceDownload(const std::string& name) {
    auto from = downloads_.begin() + std::min<std::ptrdiff_t>(downloadIndex_, std::ssize(downloads_));
    auto it = std::find_if(from, downloads_.end(), [&](const auto& d) { return d->name == name; });
    if (it == downloads_.end()) {
        return;
    }
    advanceIndex_ = std::max(advanceIndex_, downloadIndex_);
    auto download = *it;
    downloads_.erase(it);
    auto at = std::min<std::ptrdiff_t>(advanceIndex_, std::ssize(downloads_));
    downloads_.insert(downloads_.begin() + at, download);
    ++advanceIndex_;
    // The files handed over ahead of time no longer come next.
    WithdrawPrefetched(false);
}

std::int64_t Downloader::GetDownloadSize() const {
    std::int64_t fetched = size + settledFetched_;
    for (const auto& download : progressing_) {
        fetched += Fetched(*download);
    }
    return fetched;
}

void Downloader::ReSetRecoverData() {
    isRecover = false;
    recoverNum = recoverNumStart_;
}

void Downloader::OnFinished(Download& download) {
    auto self = weak_from_this().lock();  // the owner may destroy the queue in onFinished
    DownloadHooks::FileDownloaded(download.name);
    if (downloadIndex_ < std::ssize(downloads_)) {
        QueueNext();
    }
    ++finishedIndex_;
    if (finishedIndex_ == std::ssize(downloads_)) {
        // A last report with the final totals: files that end many per frame may all end
        // between two samples.
        position = GetDownloadSize();
        if (onUpdate) {
            auto report = onUpdate;
            report(position, size, speed);
        }
        engine::Log::Info("[Download] " + std::to_string(downloads_.size()) + " files (" +
                          GetDisplaySize(position) + ") ended in " + FloatText(Now() - queueStartTime_) +
                          " s.");
        running_ = false;
        if (onFinished) {
            auto finished = onFinished;
            finished();
        }
    }
}

void Downloader::AdvanceTransfers() {
    using Clock = std::chrono::steady_clock;
    const auto budgetEnd = Clock::now() + std::chrono::milliseconds(std::max(frameBudgetMs_, 0));
    for (;;) {
        while (!toStart_.empty() && maxDownloads > 0) {
            auto download = toStart_.front();
            toStart_.erase(toStart_.begin());
            EnterProgressing(download);
            download->Start();
        }
        lane_->Deliver();
        // A download's report may clear or end the queue while this runs.
        auto inFlight = progressing_;
        for (auto& download : inFlight) {
            download->Update();
        }
        std::erase_if(progressing_, [this](const auto& download) {
            if (!download->finished()) {
                return false;
            }
            LeaveProgressing(*download);
            return true;
        });
        if (!running_ || toStart_.empty() || Clock::now() >= budgetEnd) {
            return;
        }
    }
}

void Downloader::Prefetch() {
    const auto count = static_cast<std::int32_t>(downloads_.size());
    prefetchIndex_ = std::max(prefetchIndex_, downloadIndex_);
    while (prefetchIndex_ < count && static_cast<std::int32_t>(lane_->prefetchedCount()) < prefetchFiles_) {
        const auto& download = downloads_[static_cast<std::size_t>(prefetchIndex_++)];
        // The package and the code patch learn their length from the answer; an extra file is
        // not checked against its listed length. They start when their turn comes.
        if (download->isApk || download->isDll || download->isExtra || download->running() ||
            download->finished()) {
            continue;
        }
        lane_->Prefetch(download->url, download->tempPath(), download->ResumeOptions());
    }
}

void Downloader::Update() {
    if (!running_) {
        return;
    }
    auto self = weak_from_this().lock();
    lane_->SetMaxInFlight(std::max(maxDownloads, 0));
    AdvanceTransfers();
    if (!running_) {
        return;
    }
    Prefetch();
    if (isDownloadApk && !apkHasSetLen) {
        return;
    }

    float now = Now();
    nowCheckTime = now - checkStartTime_;
    if (nowCheckTime >= checkTime) {
        Stop();
        WithdrawPrefetched(true);  // a stall restarts every transfer, prefetched ones too
        if (GiveUpStalled()) {
            return;  // every download has ended
        }
        if (recoverTime_ != 0) {
            if (recoverNum < 1) {
                recoverStartTime_ = now;
            } else {
                if (!isRecover) {
                    isRecover = true;
                    recoverStartTime_ = now;
                }
                --recoverNum;
            }
        }
        Restart();
        return;
    }
    if (recoverStartTime_ != 0) {
        recoverLastTime_ = now - recoverStartTime_;
        if (recoverLastTime_ > recoverTime_) {
            engine::Log::Info("..........isrecover....4" + FloatText(recoverLastTime_) + "recoverNum" +
                              std::to_string(recoverNum));
            recoverStartTime_ = now;
            ReSetRecoverData();
        }
    }

    position = GetDownloadSize();
    float elapsed = now - startTime_ - lastTime_;
    if (elapsed < sampleTime) {
        return;
    }
    speed = static_cast<float>(position - lastSize_) / elapsed;
    if (onUpdate) {
        auto report = onUpdate;
        report(position, size, speed);
    }
    lastTime_ = now - startTime_;
    lastSize_ = position;
    if (speed > static_cast<float>(limitSpeed)) {
        checkStartTime_ = now;
        nowCheckTime = 0;
    }
}

bool Downloader::GiveUpStalled() {
    // A stalled transfer counts as a failed attempt, so one that keeps stalling ends.
    std::vector<std::shared_ptr<Download>> exhausted;
    for (const auto& download : progressing_) {
        if (download->running() && !download->CountStall()) {
            exhausted.push_back(download);
        }
    }
    for (const auto& download : exhausted) {
        LeaveProgressing(*download);
        std::erase(progressing_, download);
        download->GiveUp(kStalled);
    }
    return finishedIndex_ == std::ssize(downloads_);
}

void Downloader::OnDestroy() {
    Stop();
    CancelInFlight();
    WithdrawPrefetched(true);
}

// The unit changes at 1024 and 1048576: 1536 gives 1.50KB/s, while 1023 stays 1023.00B/s.
std::string Downloader::GetDisplaySpeed(float speed) {
    if (speed >= 1048576.0f) {
        return TwoDecimals(speed / 1048576.0f, "MB/s");
    }
    if (speed >= 1024.0f) {
        return TwoDecimals(speed / 1024.0f, "KB/s");
    }
    return TwoDecimals(speed, "B/s");
}

std::string Downloader::GetDisplaySize(std::int64_t bytes) {
    if (bytes >= 1048576) {
        return TwoDecimals(static_cast<float>(bytes) / 1048576.0f, "MB");
    }
    if (bytes >= 1024) {
        return TwoDecimals(static_cast<double>(bytes / 1024), "KB");
    }
    return TwoDecimals(static_cast<double>(bytes), "B");
}

}  // namespace moonport
