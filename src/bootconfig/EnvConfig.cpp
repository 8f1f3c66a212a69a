#include "bootconfig/EnvConfig.h"

#include "bootconfig/Defaults.h"
#include "engine/core/Application.h"
#include "engine/core/BuildSettings.h"

namespace moonport {

EnvConfig* EnvConfig::Instance = nullptr;
std::weak_ptr<EnvConfig> EnvConfig::InstanceRef;

EnvConfig::EnvConfig()
    : buglyAndroidId(engine::BuildSettings::Get(defaults::kBuglyAndroidIdKey, defaults::kBuglyAndroidId)),
      buglyIosId(engine::BuildSettings::Get(defaults::kBuglyIosIdKey, defaults::kBuglyIosId)) {}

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
