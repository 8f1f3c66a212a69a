// The main thread's queue of running requests, shared by requests and lanes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/io/Request.h"
#include "engine/io/RequestService.h"

namespace engine::detail {

struct RequestQueue {
    std::vector<std::shared_ptr<Request>> queue;
    bool polling = false;
    std::string userAgent;
    bool userAgentSet = false;
};

RequestQueue& Queue();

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

// A transfer of `url` with the service's settings (user agent, redirects, timeouts).
std::shared_ptr<Transfer> MakeTransfer(const std::string& url, SinkKind sink, const HttpHeaders& headers);
// Makes the transfer a resumable GET of `path` in `lane`.
void ApplyResume(Transfer& transfer, const std::filesystem::path& path, const FileResumeOptions& options,
                 const std::shared_ptr<LaneState>& lane);
// A positive size setting, or `fallback`.
std::size_t SettingSize(std::string_view key, long long fallback);

}  // namespace engine::detail
