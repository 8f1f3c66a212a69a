// Deployment defaults of the start-up configuration: server hosts and crash-report ids.
// Each can be overridden by the setting of the same key (key file or --set).
#pragma once

namespace moonport::defaults {

inline constexpr const char* kLanDevHostKey = "server.lan_dev_host";
inline constexpr const char* kLanDevHost = "192.168.1.20";
inline constexpr const char* kLanStableHostKey = "server.lan_stable_host";
inline constexpr const char* kLanStableHost = "192.168.1.30";
inline constexpr const char* kPublicTestHostKey = "server.public_test_host";
inline constexpr const char* kPublicTestHost = "test.moonport.example";
inline constexpr const char* kProductionCenterHostKey = "server.production_center_host";
inline constexpr const char* kProductionCenterHost = "center.moonport.example";
inline constexpr const char* kProductionContentHostKey = "server.production_content_host";
inline constexpr const char* kProductionContentHost = "cdn.moonport.example";

inline constexpr const char* kBuglyAndroidIdKey = "bugly.android_id";
inline constexpr const char* kBuglyAndroidId = "3f9a1c07be";
inline constexpr const char* kBuglyIosIdKey = "bugly.ios_id";
inline constexpr const char* kBuglyIosId = "8d24e6b05a";

}  // namespace moonport::defaults
