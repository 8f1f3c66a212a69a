#include "bootconfig/EnvConfig.h"
#include "lua/bind/Binding.h"

namespace moonport {

using EnvConfigDef = lua::bind::Def<EnvConfig>;

const lua::bind::ClassInfo& WrapEnvConfig() {
    using D = EnvConfigDef;
    static const lua::bind::ClassInfo info =
        D::Class("EnvConfig", {
                                  D::StaticProperty(
                                      "Instance", [] { return EnvConfig::InstanceRef.lock(); },
                                      [](std::shared_ptr<EnvConfig> config) {
                                          if (!config) {
                                              throw lua::ScriptError("EnvConfig.Instance cannot be cleared");
                                          }
                                          EnvConfig::Instance = config.get();
                                          EnvConfig::InstanceRef = config;
                                      }),
                                  D::Field("availMem", &EnvConfig::availMem),
                                  D::Field("buglyAndroidId", &EnvConfig::buglyAndroidId),
                                  D::Field("buglyIosId", &EnvConfig::buglyIosId),
                                  D::ReadOnly("cdnUrl", [](const EnvConfig& c) { return c.cdnUrl(); }),
                                  D::Field("centerServerUrl", &EnvConfig::centerServerUrl),
                                  D::Field("channel", &EnvConfig::channel),
                                  D::Field("checkVersion", &EnvConfig::checkVersion),
                                  D::Field("enableVFS", &EnvConfig::enableVFS),
                                  D::Field("extraParam", &EnvConfig::extraParam),
                                  D::ReadOnly("httpFlag", [](const EnvConfig& c) { return c.httpFlag(); }),
                                  D::Field("isDebug", &EnvConfig::isDebug),
                                  D::ReadOnly("isNoSDK", [](const EnvConfig& c) { return c.isNoSDK(); }),
                                  D::Field("isOpenBugly", &EnvConfig::isOpenBugly),
                                  D::Field("loadAssetBundleFromCDN", &EnvConfig::loadAssetBundleFromCDN),
                                  D::Field("loadLuaFromAssetBundle", &EnvConfig::loadLuaFromAssetBundle),
                                  D::Field("loadResFromAssetBundle", &EnvConfig::loadResFromAssetBundle),
                                  D::Field("otherParam", &EnvConfig::otherParam),
                                  D::Field("package", &EnvConfig::package),
                                  D::Field("phoneModel", &EnvConfig::phoneModel),
                                  D::Field("resServerUrl", &EnvConfig::resServerUrl),
                                  D::Field("uploadUrl", &EnvConfig::uploadUrl),
                                  D::Field("version", &EnvConfig::version),
                              });
    return info;
}

}  // namespace moonport
