#include "boot/BootComponents.h"

#include "boot/GameInit.h"
#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"

namespace moonport {
namespace {

ServerType ReadServerType(const nlohmann::json& v, ServerType fallback) {
    if (v.is_number_integer()) {
        return static_cast<ServerType>(v.get<int>());
    }
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if (s == "内网")
            return ServerType::Lan;
        if (s == "内网稳定")
            return ServerType::LanStable;
        if (s == "外网测试")
            return ServerType::PublicTest;
        if (s == "外网正式")
            return ServerType::Production;
        if (s == "none")
            return ServerType::None;
        throw std::runtime_error("unknown server type '" + s + "'");
    }
    return fallback;
}

// Accepts JSON values and the text forms --set gives ("true", "7").
template <class T>
void Field(const nlohmann::json& f, const char* name, T& out) {
    auto it = f.find(name);
    // A missing or null entry leaves `out` untouched, so a partial set of fields can overlay an
    // earlier one.
    if (it == f.end() || it->is_null())
        return;
    // bool is tested first because it also counts as an integral type; otherwise "true" would
    // reach stoll and throw.
    if constexpr (std::is_same_v<T, bool>) {
        if (it->is_string()) {
            out = it->get<std::string>() == "true" || it->get<std::string>() == "1";
            return;
        }
    } else if constexpr (std::is_integral_v<T>) {
        if (it->is_string()) {
            out = static_cast<T>(std::stoll(it->get<std::string>()));
            return;
        }
    }
    // get throws when the JSON type cannot convert, such as a number read into a std::string.
    out = it->get<T>();
}

void ApplyConfigFields(EnvConfig& c, const nlohmann::json& f) {
    for (const EnvConfigField& field : EnvConfigFields()) {
        if ((field.use & EnvConfigField::kScene) != 0) {
            std::visit([&](auto member) { Field(f, field.name, c.*member); }, field.member);
        }
    }
}

}  // namespace

nlohmann::json& BootOverrides() {
    // Created on first use as an empty object and returned by reference, so values written by a
    // caller are seen by the factory.
    static nlohmann::json overrides = nlohmann::json::object();
    return overrides;
}

void RegisterBootComponents() {
    engine::ComponentTypes::Register("GameInit", [](engine::GameObject* go, const nlohmann::json& fields) {
        auto* init = go->AddComponent<GameInit>();
        // Checked first because operator[] on a const JSON object requires the key to exist.
        if (fields.contains("centerServerType")) {
            init->centerServerType = ReadServerType(fields["centerServerType"], init->centerServerType);
        }
        if (fields.contains("resServerType")) {
            init->resServerType = ReadServerType(fields["resServerType"], init->resServerType);
        }
        if (fields.contains("config")) {
            ApplyConfigFields(init->config, fields["config"]);
        }
        ApplyConfigFields(init->config, BootOverrides());
        return init;
    });
}

}  // namespace moonport
