#include "platform/PlatformBridges.h"

#include <exception>
#include <string>

#include "boot/AppFacade.h"
#include "boot/GameInit.h"
#include "boot/GameManager.h"
#include "bootconfig/EnvConfig.h"
#include "engine/bridge/Defaults.h"
#include "engine/bridge/JniBridge.h"
#include "engine/core/Application.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "platform/BuglyManager.h"
#include "platform/CrashStack.h"
#include "platform/Defaults.h"
#include "platform/SDKManager.h"

namespace moonport {
namespace {

namespace jd = engine::java_defaults;
namespace pd = platform_defaults;

engine::java::NativeStandIns& StandIns() {
    static engine::java::NativeStandIns standIns;
    return standIns;
}

std::string Setting(std::string_view key, std::string_view fallback) {
    return engine::BuildSettings::Get(key, fallback);
}

void InstallNativeBackend() {
    engine::java::NativeCrashReports::Options crash;
    // A callback rather than a string, so the address is worked out when asked for and EnvConfig
    // need not exist yet. Without a configured base address it returns an empty string instead of
    // the bare path.
    crash.uploadUrl = [] {
        if (EnvConfig::Instance == nullptr || EnvConfig::Instance->uploadUrl.empty()) {
            return std::string();
        }
        return EnvConfig::Instance->uploadUrl + Setting(pd::kCrashUploadPathSetting, pd::kCrashUploadPath);
    };
    StandIns() = engine::java::CreateNativeStandIns(std::move(crash), Setting(jd::kSdkScriptSetting, ""),
                                                    Setting(jd::kPlayerClassSetting, jd::kPlayerClass),
                                                    Setting(jd::kActivityTypeSetting, jd::kActivityType));
    engine::java::JavaBridge::Install(StandIns().bridge);
}

void InstallJavaBackend() {
    const std::string backend = Setting(jd::kBackendSetting, jd::kBackend);
    if (backend == "jni") {
        try {
            engine::java::JniOptions options;
            options.libjvm = Setting(jd::kLibJvmSetting, jd::kLibJvm);
            options.classPath = Setting(jd::kClassPathSetting, "");
            options.playerClass = Setting(jd::kPlayerClassSetting, jd::kPlayerClass);
            engine::java::JavaBridge::Install(engine::java::JniBridge::Start(options));
            return;
        } catch (const std::exception& e) {
            engine::Log::Error(std::string("[Platform] Failed to start the Java bridge 'jni': ") + e.what() +
                               " (the desktop stand-ins answer instead).");
        }
    } else if (backend != "native") {
        engine::Log::Error("[Platform] Failed to choose the Java bridge '" + backend +
                           "': the setting engine.java.backend takes native or jni (the desktop stand-ins "
                           "answer instead).");
    }
    InstallNativeBackend();
}

}  // namespace

const engine::java::NativeStandIns* NativePlatformStandIns() {
    return StandIns().bridge != nullptr ? &StandIns() : nullptr;
}

void InstallPlatformBridges() {
    // The log's stack traces name functions, files and lines, as the crash reports do.
    engine::Log::symbolizeStack = LogStackText;
    // The fallback itself may throw. Catching it here lets the assignments below still happen, so
    // the other hooks are set even without a bridge.
    try {
        InstallJavaBackend();
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("[Platform] Failed to install the Java bridge: ") + e.what());
    }
    GameInit::buglyInit = [](const BuglyInitArgs& a) {
        auto& bugly = BuglyManager::Instance();
        bugly.signalReportFile =
            engine::Application::Instance().dataPath() / jd::kCrashFolder / pd::kSignalReportFile;
        bugly.Init(a.channel, a.enableCatchAnrTrace, a.enableRecordAnrMainStack, a.buglyAppid,
                   a.buglyDebugMode, a.buglyInitDelay);
    };
    AppFacade::Instance().addSdkBridge = [] { AppFacade::Instance().AddManager<SDKManager>(); };
    GameManager::callSdkInterface = [](const std::string& method, const std::string& p1,
                                       const std::string& p2) {
        // Stops standard exceptions from reaching the code that invoked the hook; the failed call
        // is logged with its method name.
        try {
            SDKManager::CallSDKInterface(method, p1, p2);
        } catch (const std::exception& e) {
            engine::Log::Error("[SDK] Failed to call '" + method + "': " + e.what());
        }
    };
}

}  // namespace moonport
