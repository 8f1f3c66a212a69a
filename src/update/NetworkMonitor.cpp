/*
 * Polls the platform's reachability from the component's frame update and reports a sample only
 * when it differs from the one before. Start takes the baseline, Update compares against it, and
 * Stop and Restart switch the sampling off and on without touching that baseline.
 */
#include "update/NetworkMonitor.h"

#include <charconv>
#include <stdexcept>
#include <string>

#include "engine/core/Application.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Time.h"
#include "update/Defaults.h"

namespace moonport {
namespace {

float SampleTimeSetting() {
    auto text = engine::BuildSettings::Find(update_defaults::kReachabilitySampleSetting);
    if (!text) {
        return update_defaults::kReachabilitySample;
    }
    float value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must parse: "0.5" passes, "0.5s" stops before the "s" and throws. Zero is
    // accepted and samples on every Update.
    if (ec != std::errc() || end != text->data() + text->size() || value < 0) {
        throw std::invalid_argument(std::string(update_defaults::kMonitorTag) + " Failed to read setting '" +
                                    std::string(update_defaults::kReachabilitySampleSetting) + "': '" +
                                    *text + "' is not a number of seconds.");
    }
    return value;
}

}  // namespace

NetworkMonitor::NetworkMonitor() : sampleTime(SampleTimeSetting()) {}

float NetworkMonitor::Now() {
    return static_cast<float>(engine::Time::timeSinceLevelLoad());
}

void NetworkMonitor::Start() {
    reachability_ = engine::Application::Instance().internetReachability();
    time_ = Now();
    monitoring_ = true;
}

// Keeps the last reachability, unlike Start, so a change that happened while stopped is still
// reported, once a full sampleTime has passed.
void NetworkMonitor::Restart() {
    time_ = Now();
    monitoring_ = true;
}

void NetworkMonitor::Stop() {
    monitoring_ = false;
}

void NetworkMonitor::Update() {
    if (!monitoring_ || Now() - time_ < sampleTime) {
        return;
    }
    int r = engine::Application::Instance().internetReachability();
    // Both are taken before the listener runs: a listener that throws must not see the same
    // change again on every frame.
    time_ = Now();
    if (r != reachability_) {
        reachability_ = r;
        if (listener != nullptr) {
            listener->OnReachablityChanged(r);
        }
    }
}

}  // namespace moonport
