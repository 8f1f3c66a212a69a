// Deployment defaults of the start-up configuration: server hosts and crash-report ids.
// Each can be overridden by the setting of the same key (key file or --set).
#pragma once

#include "engine/core/BuildSettings.h"

namespace moonport::defaults {

// Loopback by default, so that nothing leaves the machine (crash reports included: their upload
// address follows this host) until a team sets the host of its own development servers.
inline constexpr const char* kLanDevHostKey = "server.lan_dev_host";
inline constexpr const char* kLanDevHost = "127.0.0.1";
MOONPORT_SETTING(kLanDevHostKey, kLanDevHost,
                 "Host of the LAN development servers (server type 0) and of the crash-report upload; "
                 "loopback until a team sets its own");
inline constexpr const char* kLanStableHostKey = "server.lan_stable_host";
inline constexpr const char* kLanStableHost = "192.168.1.30";
MOONPORT_SETTING(kLanStableHostKey, kLanStableHost, "Host of the LAN stable servers (server type 1)");
inline constexpr const char* kPublicTestHostKey = "server.public_test_host";
inline constexpr const char* kPublicTestHost = "test.moonport.example";
MOONPORT_SETTING(kPublicTestHostKey, kPublicTestHost, "Host of the public test servers (server type 2)");
inline constexpr const char* kProductionCenterHostKey = "server.production_center_host";
inline constexpr const char* kProductionCenterHost = "center.moonport.example";
MOONPORT_SETTING(kProductionCenterHostKey, kProductionCenterHost,
                 "Host of the production center server (server type 3)");
inline constexpr const char* kProductionContentHostKey = "server.production_content_host";
inline constexpr const char* kProductionContentHost = "cdn.moonport.example";
MOONPORT_SETTING(kProductionContentHostKey, kProductionContentHost,
                 "Host of the production content server (server type 3)");

inline constexpr const char* kBuglyAndroidIdKey = "bugly.android_id";
inline constexpr const char* kBuglyAndroidId = "3f9a1c07be";
MOONPORT_SETTING(kBuglyAndroidIdKey, kBuglyAndroidId,
                 "Crash-report application id on Android (10 hexadecimal digits)");
inline constexpr const char* kBuglyIosIdKey = "bugly.ios_id";
inline constexpr const char* kBuglyIosId = "8d24e6b05a";
MOONPORT_SETTING(kBuglyIosIdKey, kBuglyIosId, "Crash-report application id on iOS (10 hexadecimal digits)");

}  // namespace moonport::defaults
