#include <algorithm>
#include <variant>

#include "bootconfig/EnvConfig.h"
#include "lua/bind/Binding.h"

namespace moonport {

using EnvConfigDef = lua::bind::Def<EnvConfig>;

const lua::bind::ClassInfo& WrapEnvConfig() {
    using D = EnvConfigDef;
    static const lua::bind::ClassInfo info = [] {
        std::vector<lua::bind::MemberDef> members = {
            D::StaticProperty(
                "Instance", [] { return EnvConfig::InstanceRef.lock(); },
                [](std::shared_ptr<EnvConfig> config) {
                    if (!config) {
                        throw lua::ScriptError("EnvConfig.Instance cannot be cleared");
                    }
                    EnvConfig::Instance = config.get();
                    EnvConfig::InstanceRef = config;
                }),
            D::ReadOnly("cdnUrl", [](const EnvConfig& c) { return c.cdnUrl(); }),
            D::ReadOnly("httpFlag", [](const EnvConfig& c) { return c.httpFlag(); }),
            D::ReadOnly("isNoSDK", [](const EnvConfig& c) { return c.isNoSDK(); }),
        };
        for (const EnvConfigField& field : EnvConfigFields()) {
            if ((field.use & EnvConfigField::kScript) != 0) {
                std::visit([&](auto member) { members.push_back(D::Field(field.name, member)); },
                           field.member);
            }
        }
        // By name after Instance, as the reference lists them.
        std::sort(
            members.begin() + 1, members.end(),
            [](const lua::bind::MemberDef& a, const lua::bind::MemberDef& b) { return a.name < b.name; });
        return D::Class("EnvConfig", std::move(members));
    }();
    return info;
}

}  // namespace moonport
