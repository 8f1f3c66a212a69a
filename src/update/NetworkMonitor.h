// Watches the device's network reachability during the update phase and tells its listener when
// it changes (0 none, 1 carrier data, 2 local area network).
#pragma once

#include "engine/core/Component.h"

namespace moonport {

class INetworkMonitorListener {
  public:
    virtual ~INetworkMonitorListener() = default;
    virtual void OnReachablityChanged(int reachability) = 0;
};

// Samples at most once per sampleTime seconds of scene time. The listener is not owned; its
// owner clears it before it goes away.
class NetworkMonitor : public engine::Component {
  public:
    NetworkMonitor();

    INetworkMonitorListener* listener = nullptr;
    float sampleTime;  // seconds between samples

    int reachability() const { return reachability_; }
    bool started() const { return monitoring_; }

    void Restart();
    void Stop();

    void Start() override;
    void Update() override;
    const char* TypeName() const override { return "NetworkMonitor"; }

  private:
    static float Now();

    int reachability_ = 0;
    float time_ = 0;
    bool monitoring_ = false;
};

}  // namespace moonport
