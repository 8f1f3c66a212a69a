/*
 * Carries files from a waiting list through transfers to a final report, one frame at a time.
 * Added files sit in _downloads; StartDownload queues the first few in _tostart, Update moves them
 * to _progressing and drives them, and OnFinished queues a successor while files still wait.
 * _downloadIndex marks the first file not yet queued, and Prefetch works ahead of it. Progress is
 * a settled sum plus a live sum over _progressing. When samples stay slow for too long, Update
 * stops the queue, gives up exhausted transfers and has Restart clone the rest.
 */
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

// Members are initialised in the order the class declares them, so the lane can use maxDownloads
// and _recoverNumStart can use recoverNum. Declaring either source after its user would read it
// before it has a value.
Downloader::Downloader()
    : maxDownloads(IntSetting(download_defaults::kMaxDownloadsSetting, download_defaults::kMaxDownloads)),
      sampleTime(FloatSetting(download_defaults::kSampleTimeSetting, download_defaults::kSampleTime)),
      checkTime(FloatSetting(download_defaults::kCheckSecondsSetting, download_defaults::kCheckSeconds)),
      limitSpeed(IntSetting(download_defaults::kLimitSpeedSetting, download_defaults::kLimitSpeed)),
      recoverNum(IntSetting(download_defaults::kRecoverNumSetting, download_defaults::kRecoverNum)),
      _lane(std::make_shared<engine::RequestLane>(std::max(maxDownloads, 0))),
      _prefetchFiles(IntSetting(download_defaults::kPrefetchFilesSetting, download_defaults::kPrefetchFiles)),
      _frameBudgetMs(IntSetting(download_defaults::kFrameBudgetSetting, download_defaults::kFrameBudgetMs)),
      _recoverTime(FloatSetting(download_defaults::kRecoverTimeSetting, download_defaults::kRecoverTime)),
      _recoverNumStart(recoverNum) {}

Downloader::~Downloader() {
    // A download someone else still holds must not report to a queue that is gone.
    for (auto& download : _downloads) {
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
    // Provisional: QueueNext sets the id again, since AdvanceDownload may have moved the file by
    // then.
    download->id = static_cast<std::int32_t>(_downloads.size());
    download->url = url;
    download->name = filename;
    download->savePath = savePath;
    download->hash = hash;
    download->len = len;
    // Counted as present already, so that the queue's position covers only bytes fetched from now.
    download->position = TempLength(savePath);
    download->completed = [this](Download& finished) { OnFinished(finished); };
    download->lane = _lane;
    _settledFetched += Fetched(*download);
    _downloads.push_back(download);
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

// _finishedIndex must be 0 before Restart, which derives the first file to queue from it. Restart
// itself leaves _lastSize alone, since progress carries on across a stall restart.
void Downloader::StartDownload() {
    _queueStartTime = Now();
    _tostart.clear();
    _finishedIndex = 0;
    _lastSize = 0;
    Restart();
}

void Downloader::QueueNext() {
    auto& download = _downloads[static_cast<std::size_t>(_downloadIndex)];
    download->id = _downloadIndex;
    _tostart.push_back(download);
    ++_downloadIndex;
}

// Rebuilds the queue position from the number of ended files. With 10 downloads, 4 ended, 2
// running and maxDownloads 3, _downloadIndex goes from 4 to 6 as the two are cloned, and min(4, 3
// - 2) = 1 further file is queued.
void Downloader::Restart() {
    _startTime = Now();
    _lastTime = 0;
    nowCheckTime = 0;
    _checkStartTime = _startTime;
    restartNum = 0;
    _downloadIndex = _finishedIndex;
    // Whatever still waited to start lies at or after _downloadIndex now and is queued again
    // below; kept, it would start twice.
    _tostart.clear();
    // Files handed over ahead of time that have not started are handed over again below.
    WithdrawPrefetched(false);

    // The loop works on its own list while downloads are completed; clear() is needed because a
    // moved-from vector has unspecified contents.
    auto inFlight = std::move(_progressing);
    _progressing.clear();
    for (auto& download : inFlight) {
        LeaveProgressing(*download);
        if (!download->running()) {
            continue;  // ended and reported already; counted in _finishedIndex
        }
        auto clone = download->Clone();
        auto slot = static_cast<std::size_t>(download->id);
        if (slot < _downloads.size() && _downloads[slot] == download) {
            _downloads[slot] = clone;
        } else if (auto it = std::find(_downloads.begin(), _downloads.end(), download);
                   it != _downloads.end()) {
            *it = clone;
        }
        // LeaveProgressing has just added the old download's share; this swaps it for the clone's.
        // At length 1000, a position going from 600 to 500 lowers the sum by 100.
        _settledFetched += Fetched(*clone) - Fetched(*download);
        download->Complete(true);  // its temporary file stays, so the clone resumes
        _tostart.push_back(clone);
        ++_downloadIndex;
        ++restartNum;
    }
    _started = true;

    auto waiting = static_cast<std::int32_t>(_downloads.size()) - _downloadIndex;
    auto n = std::min(waiting, maxDownloads - restartNum);
    for (std::int32_t i = 0; i < n; ++i) {
        QueueNext();
    }
    _prefetchIndex = _downloadIndex;
}

// Files dropped from _tostart were already counted in _downloadIndex, so merely setting _started
// again would skip them. Going on needs Restart, which works the index out afresh from
// _finishedIndex.
void Downloader::Stop() {
    _started = false;
    _tostart.clear();
    WithdrawPrefetched(false);
}

void Downloader::CancelInFlight() {
    auto inFlight = std::move(_progressing);
    _progressing.clear();
    for (auto& download : inFlight) {
        LeaveProgressing(*download);
        download->Complete(true);
    }
}

void Downloader::WithdrawPrefetched(bool underWay) {
    if (underWay) {
        _lane->CancelPrefetched();
    } else {
        _lane->CancelWaiting();
    }
    _prefetchIndex = _downloadIndex;
}

// Takes the download's share out of the settled sum, because GetDownloadSize adds it live from now
// on. LeaveProgressing is the reverse for the sum only; its callers remove the download from
// _progressing themselves.
void Downloader::EnterProgressing(const std::shared_ptr<Download>& download) {
    _settledFetched -= Fetched(*download);
    _progressing.push_back(download);
}

void Downloader::LeaveProgressing(const Download& download) {
    _settledFetched += Fetched(download);
}

void Downloader::Clear() {
    _finishedIndex = 0;
    _downloadIndex = 0;
    _advanceIndex = 0;
    _lastSize = 0;
    _startTime = 0;
    _lastTime = 0;
    size = 0;
    position = 0;
    _started = false;
    CancelInFlight();
    WithdrawPrefetched(true);
    _downloads.clear();
    _tostart.clear();
    // Zeroed after CancelInFlight, which adds the shares of the cancelled transfers to this sum.
    _settledFetched = 0;
    _prefetchIndex = 0;
    _recoverStartTime = 0;
    _recoverLastTime = 0;
}

// Only files at or after _downloadIndex are searched, so started ones keep their places. With
// _downloadIndex 3, a first call moves its file to position 3 and a call for another file then
// uses position 4, which keeps the order of the requests.
void Downloader::AdvanceDownload(const std::string& name) {
    auto from = _downloads.begin() + std::min<std::ptrdiff_t>(_downloadIndex, std::ssize(_downloads));
    auto it = std::find_if(from, _downloads.end(), [&](const auto& d) { return d->name == name; });
    if (it == _downloads.end()) {
        return;
    }
    _advanceIndex = std::max(_advanceIndex, _downloadIndex);
    auto download = *it;
    _downloads.erase(it);
    auto at = std::min<std::ptrdiff_t>(_advanceIndex, std::ssize(_downloads));
    _downloads.insert(_downloads.begin() + at, download);
    ++_advanceIndex;
    // The files handed over ahead of time no longer come next.
    WithdrawPrefetched(false);
}

std::int64_t Downloader::GetDownloadSize() const {
    std::int64_t fetched = size + _settledFetched;
    for (const auto& download : _progressing) {
        fetched += Fetched(*download);
    }
    return fetched;
}

void Downloader::ReSetRecoverData() {
    isRecover = false;
    recoverNum = _recoverNumStart;
}

void Downloader::OnFinished(Download& download) {
    auto self = weak_from_this().lock();  // the owner may destroy the queue in onFinished
    DownloadHooks::FileDownloaded(download.name);
    if (_downloadIndex < std::ssize(_downloads)) {
        QueueNext();
    }
    // Counts endings, not positions: the third file may end before the first.
    ++_finishedIndex;
    if (_finishedIndex == std::ssize(_downloads)) {
        // A last report with the final totals: files that end many per frame may all end
        // between two samples.
        position = GetDownloadSize();
        if (onUpdate) {
            // A copy is called, because the handler may replace or clear the member while it runs.
            auto report = onUpdate;
            report(position, size, speed);
        }
        engine::Log::Info("[Download] " + std::to_string(_downloads.size()) + " files (" +
                          GetDisplaySize(position) + ") ended in " + FloatText(Now() - _queueStartTime) +
                          " s.");
        // Cleared before the handler runs, so that a handler which starts the queue again is not
        // undone afterwards.
        _started = false;
        if (onFinished) {
            auto finished = onFinished;
            finished();
        }
    }
}

// An ending seen in one pass queues a successor, which the next pass can start within the same
// frame. The clock is compared only after a pass, so even a budget of 0 lets one pass run.
void Downloader::AdvanceTransfers() {
    using Clock = std::chrono::steady_clock;
    const auto budgetEnd = Clock::now() + std::chrono::milliseconds(std::max(_frameBudgetMs, 0));
    for (;;) {
        while (!_tostart.empty() && maxDownloads > 0) {
            auto download = _tostart.front();
            _tostart.erase(_tostart.begin());
            EnterProgressing(download);
            download->Start();
        }
        _lane->Deliver();
        // A download's report may clear or end the queue while this runs.
        auto inFlight = _progressing;
        for (auto& download : inFlight) {
            download->Update();
        }
        // Until here an ended download is still summed live, so a final report made during the
        // updates above counts it exactly once.
        std::erase_if(_progressing, [this](const auto& download) {
            if (!download->finished()) {
                return false;
            }
            LeaveProgressing(*download);
            return true;
        });
        if (!_started || _tostart.empty() || Clock::now() >= budgetEnd) {
            return;
        }
    }
}

void Downloader::Prefetch() {
    const auto count = static_cast<std::int32_t>(_downloads.size());
    _prefetchIndex = std::max(_prefetchIndex, _downloadIndex);
    while (_prefetchIndex < count && static_cast<std::int32_t>(_lane->prefetchedCount()) < _prefetchFiles) {
        const auto& download = _downloads[static_cast<std::size_t>(_prefetchIndex++)];
        // The package and the code patch learn their length from the answer; an extra file is
        // not checked against its listed length. They start when their turn comes.
        if (download->isApk || download->isDll || download->isExtra || download->running() ||
            download->finished()) {
            continue;
        }
        _lane->Prefetch(download->url, download->tempPath(), download->ResumeOptions());
    }
}

void Downloader::Update() {
    if (!_started) {
        return;
    }
    // Callbacks reached from here may drop the last outside reference, and members are still used
    // after they return.
    auto self = weak_from_this().lock();
    _lane->SetMaxInFlight(std::max(maxDownloads, 0));
    AdvanceTransfers();
    if (!_started) {
        return;
    }
    Prefetch();
    if (isDownloadApk && !apkHasSetLen) {
        return;
    }

    float now = Now();
    nowCheckTime = now - _checkStartTime;
    if (nowCheckTime >= checkTime) {
        Stop();
        WithdrawPrefetched(true);  // a stall restarts every transfer, prefetched ones too
        if (GiveUpStalled()) {
            return;  // every download has ended
        }
        if (_recoverTime != 0) {
            // With no restarts left, the window start moves to now. Otherwise the first stall
            // opens the window and each stall takes one off the count. Restart follows in either
            // case.
            if (recoverNum < 1) {
                _recoverStartTime = now;
            } else {
                if (!isRecover) {
                    isRecover = true;
                    _recoverStartTime = now;
                }
                --recoverNum;
            }
        }
        Restart();
        return;
    }
    // A start time of 0 means no window has been opened. Past _recoverTime the window starts over
    // and the count returns to its initial value.
    if (_recoverStartTime != 0) {
        _recoverLastTime = now - _recoverStartTime;
        if (_recoverLastTime > _recoverTime) {
            engine::Log::Info("..........isrecover....4" + FloatText(_recoverLastTime) + "recoverNum" +
                              std::to_string(recoverNum));
            _recoverStartTime = now;
            ReSetRecoverData();
        }
    }

    position = GetDownloadSize();
    // _lastTime is relative to _startTime. With _startTime 100, _lastTime 2 and now 102.5, elapsed
    // is 0.5 s; 4096 new bytes then give 8192 bytes per second, which is above a limit of 5120 and
    // restarts the stall clock.
    float elapsed = now - _startTime - _lastTime;
    if (elapsed < sampleTime) {
        return;
    }
    speed = static_cast<float>(position - _lastSize) / elapsed;
    if (onUpdate) {
        auto report = onUpdate;
        report(position, size, speed);
    }
    _lastTime = now - _startTime;
    _lastSize = position;
    if (speed > static_cast<float>(limitSpeed)) {
        _checkStartTime = now;
        nowCheckTime = 0;
    }
}

bool Downloader::GiveUpStalled() {
    // A stalled transfer counts as a failed attempt, so one that keeps stalling ends.
    std::vector<std::shared_ptr<Download>> exhausted;
    // Collected first, because the second loop erases from _progressing.
    for (const auto& download : _progressing) {
        if (download->running() && !download->CountStall()) {
            exhausted.push_back(download);
        }
    }
    for (const auto& download : exhausted) {
        // Settled and removed before GiveUp, so that totals reported during that call hold this
        // download once.
        LeaveProgressing(*download);
        std::erase(_progressing, download);
        download->GiveUp(kStalled);
    }
    return _finishedIndex == std::ssize(_downloads);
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
