// The start-up configuration record: flags, server addresses and derived values that the
// scene, the channel file and the center server's answer fill in. One live instance,
// published by the entry component; every subsystem reads it through EnvConfig::Instance.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace moonport {

// Scenes name these "内网", "内网稳定", "外网测试" and "外网正式" (or give the number).
enum class ServerType : std::int32_t {
    Lan = 0,         // LAN development
    LanStable = 1,   // LAN stable
    PublicTest = 2,  // public test
    Production = 3,  // production
    None = -1,       // no server of that kind: its address stays empty unless set (offline games)
};

struct EnvConfig {
    bool checkVersion = false;
    bool loadResFromAssetBundle = false;
    bool loadLuaFromAssetBundle = false;
    bool enableVFS = false;
    bool loadAssetBundleFromCDN = false;
    bool recordBundleLoaded = false;
    bool initGameRes = false;
    std::string centerServerUrl;
    std::string resServerUrl;
    std::string uploadUrl;
    bool isDebug = true;
    std::string version;
    std::string channel = "nosdk";
    std::int32_t package = 0;
    std::string phoneModel;
    std::int32_t availMem = 0;
    std::string otherParam;
    std::string extraParam;
    std::int32_t enableHDR = 0;
    std::string buglyAndroidId;
    std::string buglyIosId;
    bool isOpenBugly = true;

    EnvConfig();

    // "https://" on iOS, "http://" elsewhere.
    std::string httpFlag() const;
    // The content server's bundle prefix: resServerUrl + platform name + "/".
    std::string cdnUrl() const;
    bool isNoSDK() const { return channel == "nosdk"; }

    // The record of the live entry component, or null before it exists.
    static EnvConfig* Instance;
    // The same record for holders that must notice when it goes away (the scripts).
    static std::weak_ptr<EnvConfig> InstanceRef;
};

// One field of the record by the name scenes, --set, the channel file and scripts give it.
struct EnvConfigField {
    // Who may name the field.
    enum Use : unsigned {
        kScene = 1,   // the entry component's "config" fields and --set
        kScript = 2,  // scripts, as a property of EnvConfig
    };
    const char* name;
    std::variant<bool EnvConfig::*, std::int32_t EnvConfig::*, std::string EnvConfig::*> member;
    unsigned use;
};

// Every field of the record, in declaration order.
std::span<const EnvConfigField> EnvConfigFields();
// The field called `name`, or null.
const EnvConfigField* FindEnvConfigField(std::string_view name);

// Platform questions, answered from the engine's platform identity.
class PlatformUtility {
  public:
    static bool IsAndroid();
    static bool IsIPhone();
    static bool IsEditor();
    static bool IsWindows();
    // "iOS", "Windows", "Android", "WebGL", or empty (none) for any other platform.
    static std::string PlatformName();
};

}  // namespace moonport
