// Lanes: a bound on the transfers that run at once, and the files handed over ahead of time.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/io/Request.h"
#include "engine/io/RequestQueue.h"
#include "engine/io/RequestService.h"
#include "engine/io/RequestUrl.h"

namespace engine {

using detail::ApplyResume;
using detail::DeliveryGuard;
using detail::IsLocal;
using detail::LaneState;
using detail::MakeTransfer;
using detail::Service;
using detail::SinkKind;
using detail::Transfer;

RequestLane::RequestLane(int maxInFlight)
    : maxInFlight_(maxInFlight), state_(std::make_shared<LaneState>(maxInFlight)) {}

// Transfers that were taken over have left prefetched_, so they are not cancelled here.
RequestLane::~RequestLane() {
    CancelPrefetched();
}

void RequestLane::SetMaxInFlight(int maxInFlight) {
    if (maxInFlight == maxInFlight_) {
        return;
    }
    maxInFlight_ = maxInFlight;
    Service::Get().SetLaneBound(state_, maxInFlight);
}

// Keeps one entry per target path. A second call for the same path does nothing, even with another
// URL, so two prefetches of this lane do not write to one file.
void RequestLane::Prefetch(const std::string& url, const std::filesystem::path& path,
                           FileResumeOptions options) {
    std::filesystem::path ignored;
    // Local files are read on the main thread by the request itself, so there is nothing to fetch
    // ahead.
    if (IsLocal(url, ignored)) {
        return;
    }
    auto [it, added] = prefetched_.try_emplace(path.string());
    if (!added) {
        return;
    }
    auto transfer = MakeTransfer(url, SinkKind::Resume, {});
    ApplyResume(*transfer, path, options, state_);
    it->second = {url, transfer};
    Service::Get().Submit(transfer, true);
}

// The URL must match too, since the path alone could hold the content of another address.
bool RequestLane::IsPrefetched(const std::string& url, const std::filesystem::path& path) const {
    auto it = prefetched_.find(path.string());
    return it != prefetched_.end() && it->second.url == url;
}

void RequestLane::CancelPrefetched() {
    auto& service = Service::Get();
    for (auto& [path, entry] : prefetched_) {
        service.Cancel(entry.transfer);
    }
    prefetched_.clear();
}

// Withdraws the prefetches that have not begun and leaves the running ones in prefetched_, where
// TakeOver can still find them.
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
            // Begin tests this flag under the same lock before it sets begun, so a withdrawn
            // transfer is not started.
            it->second.transfer->cancelled = true;
            withdrawn.push_back(std::move(it->second.transfer));
            it = prefetched_.erase(it);
        }
    }
    // Runs after the lock is released; withdrawn keeps the transfers alive until then.
    for (auto& transfer : withdrawn) {
        service.ForgetCancelled(transfer);
    }
}

// Hands a prefetched transfer to a new request, or returns null when there is none for this path.
// The entry leaves the lane either way, so a transfer is taken over once.
std::shared_ptr<Request> RequestLane::TakeOver(const std::string& url, const std::filesystem::path& path) {
    auto it = prefetched_.find(path.string());
    if (it == prefetched_.end()) {
        return nullptr;
    }
    auto entry = std::move(it->second);
    prefetched_.erase(it);
    // The prefetch writes to the same path but from another address, so it is cancelled rather
    // than reused.
    if (entry.url != url) {
        Service::Get().Cancel(entry.transfer);
        return nullptr;
    }
    auto request = Request::Create(url, Request::Sink::Resume, {});
    request->filePath_ = path;
    request->transfer_ = entry.transfer;
    // From here on a request waits for this transfer, so it moves ahead of those that are still
    // mere prefetches.
    Service::Get().Promote(entry.transfer);
    return request;
}

// Does nothing when called from inside a running delivery.
void RequestLane::Deliver() {
    DeliveryGuard guard;
    if (!guard.entered()) {
        return;
    }
    // Requests taken over during the delivery are first delivered next time.
    auto requests = requests_;
    for (auto& weak : requests) {
        // The locked pointer keeps the request alive while Advance runs, even if its owner lets go
        // of it meanwhile.
        auto request = weak.lock();
        if (request && !request->done_) {
            request->Advance();
        }
    }
}

}  // namespace engine
