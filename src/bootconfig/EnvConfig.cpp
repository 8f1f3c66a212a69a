/*
 * Holds the shared configuration record's lookup table and the platform tests that its addresses
 * depend on. The table ties each setting's name to a member of EnvConfig and to the places allowed
 * to use it, so code can reach fields by name. The platform is asked of the Application at each
 * call and not cached.
 */
#include "bootconfig/EnvConfig.h"

#include "bootconfig/Defaults.h"
#include "engine/core/Application.h"
#include "engine/core/BuildSettings.h"

namespace moonport {

// Does not own the record; GameInit sets it in Awake and clears it in OnDestroy.
EnvConfig* EnvConfig::Instance = nullptr;
std::weak_ptr<EnvConfig> EnvConfig::InstanceRef;

// The ids are read from the build settings for each new record, so a default can be overridden
// before scene or script values are applied.
EnvConfig::EnvConfig()
    : buglyAndroidId(engine::BuildSettings::Get(defaults::kBuglyAndroidIdKey, defaults::kBuglyAndroidId)),
      buglyIosId(engine::BuildSettings::Get(defaults::kBuglyIosIdKey, defaults::kBuglyIosId)) {}

namespace {
constexpr unsigned kBoth = EnvConfigField::kScene | EnvConfigField::kScript;
// A new setting needs a row here to be found by name. A flag value of 0 grants neither scene nor
// script access.
constexpr EnvConfigField kFields[] = {
    {"checkVersion", &EnvConfig::checkVersion, kBoth},
    {"loadResFromAssetBundle", &EnvConfig::loadResFromAssetBundle, kBoth},
    {"loadLuaFromAssetBundle", &EnvConfig::loadLuaFromAssetBundle, kBoth},
    {"enableVFS", &EnvConfig::enableVFS, kBoth},
    {"loadAssetBundleFromCDN", &EnvConfig::loadAssetBundleFromCDN, kBoth},
    {"recordBundleLoaded", &EnvConfig::recordBundleLoaded, EnvConfigField::kScene},
    {"initGameRes", &EnvConfig::initGameRes, EnvConfigField::kScene},
    {"centerServerUrl", &EnvConfig::centerServerUrl, kBoth},
    {"resServerUrl", &EnvConfig::resServerUrl, kBoth},
    {"uploadUrl", &EnvConfig::uploadUrl, kBoth},
    {"isDebug", &EnvConfig::isDebug, kBoth},
    {"version", &EnvConfig::version, kBoth},
    {"channel", &EnvConfig::channel, kBoth},
    {"package", &EnvConfig::package, kBoth},
    {"phoneModel", &EnvConfig::phoneModel, kBoth},
    {"availMem", &EnvConfig::availMem, kBoth},
    {"otherParam", &EnvConfig::otherParam, kBoth},
    {"extraParam", &EnvConfig::extraParam, EnvConfigField::kScript},
    {"enableHDR", &EnvConfig::enableHDR, 0},  // from the center server's answer only
    {"buglyAndroidId", &EnvConfig::buglyAndroidId, kBoth},
    {"buglyIosId", &EnvConfig::buglyIosId, kBoth},
    {"isOpenBugly", &EnvConfig::isOpenBugly, kBoth},
};
}  // namespace

std::span<const EnvConfigField> EnvConfigFields() {
    return kFields;
}

// Matches the exact name, including case, and returns null for an unknown one. The result points
// into the constant table, so it stays valid for the whole run.
const EnvConfigField* FindEnvConfigField(std::string_view name) {
    for (const EnvConfigField& field : kFields) {
        if (field.name == name) {
            return &field;
        }
    }
    return nullptr;
}

// iOS blocks plain HTTP by default, hence the separate scheme.
std::string EnvConfig::httpFlag() const {
    return PlatformUtility::IsIPhone() ? "https://" : "http://";
}

std::string EnvConfig::cdnUrl() const {
    return resServerUrl + PlatformUtility::PlatformName() + "/";
}

namespace {
engine::Platform Current() {
    return engine::Application::Instance().platform();
}
}  // namespace

bool PlatformUtility::IsAndroid() {
    return Current() == engine::Platform::Android;
}

bool PlatformUtility::IsIPhone() {
    return Current() == engine::Platform::IPhone;
}

bool PlatformUtility::IsEditor() {
    auto p = Current();
    return p == engine::Platform::WindowsEditor || p == engine::Platform::OSXEditor;
}

bool PlatformUtility::IsWindows() {
    auto p = Current();
    // A Windows desktop build, or the macOS editor; not the Windows editor.
    return p == engine::Platform::WindowsPlayer || p == engine::Platform::OSXEditor;
}

// These names become a folder in the content address, so they must match the server's layout.
// macOS shares the iOS folder, and an unlisted platform gives an empty name.
std::string PlatformUtility::PlatformName() {
    switch (Current()) {
        case engine::Platform::OSXEditor:
        case engine::Platform::OSXPlayer:
        case engine::Platform::IPhone:
            return "iOS";
        case engine::Platform::WindowsPlayer:
        case engine::Platform::WindowsEditor:
            return "Windows";
        case engine::Platform::Android:
            return "Android";
        case engine::Platform::WebGL:
            return "WebGL";
        case engine::Platform::Other:
            break;
    }
    return {};
}

}  // namespace moonport
