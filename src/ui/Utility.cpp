#include "ui/Utility.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "assets/Assets.h"
#include "assets/BundleRequest.h"
#include "boot/config/EnvConfig.h"
#include "download/HashUtility.h"
#include "engine/content/Asset.h"
#include "engine/content/AssetBundle.h"
#include "engine/content/Resources.h"
#include "engine/core/Log.h"
#include "lua/LuaManager.h"
#include "ui/Defaults.h"

namespace moonport {
namespace {

engine::GameObject* RequiredChild(engine::GameObject* parent, const std::string& path,
                                  const std::string& where) {
    engine::GameObject* child = parent->FindChild(path);
    if (child == nullptr) {
        throw std::runtime_error("Failed to lay out the root canvas: '" + where + "/" + path +
                                 "' is missing.");
    }
    return child;
}

}  // namespace

float Utility::ResizeWindow() {
    engine::GameObject* root = engine::GameObject::Find(ui::kUiRoot);
    if (root == nullptr) {
        throw std::runtime_error(std::string("Failed to lay out the root canvas: '") + ui::kUiRoot +
                                 "' is missing.");
    }
    engine::GameObject* canvas = RequiredChild(root, ui::kRootCanvas, ui::kUiRoot);
    const std::string where = std::string(ui::kUiRoot) + "/" + ui::kRootCanvas;
    engine::GameObject* up = RequiredChild(canvas, "OutArea/up", where);
    engine::GameObject* down = RequiredChild(canvas, "OutArea/down", where);
    engine::GameObject* left = RequiredChild(canvas, "OutArea/left", where);
    engine::GameObject* right = RequiredChild(canvas, "OutArea/right", where);

    const engine::Vector2 size = canvas->transform().sizeDelta();
    const float width = std::floor(size.x);
    const float height = std::floor(size.y);
    if (height > ui::kDesignHeight) {
        const engine::Vector2 bar{0, (height - ui::kDesignHeight) * 0.5f};
        up->transform().SetSizeDelta(bar);
        down->transform().SetSizeDelta(bar);
        up->SetActive(true);
        down->SetActive(true);
    } else {
        up->SetActive(false);
        down->SetActive(false);
    }
    if (width > ui::kDesignWidth) {
        const engine::Vector2 bar{(width - ui::kDesignWidth) * 0.5f, 0};
        left->transform().SetSizeDelta(bar);
        right->transform().SetSizeDelta(bar);
        left->SetActive(true);
        right->SetActive(true);
    } else {
        left->SetActive(false);
        right->SetActive(false);
    }
    return std::min(height, ui::kDesignHeight) / ui::kScaleReferenceHeight;
}

void Utility::PreloadShader() {
    if (EnvConfig::Instance != nullptr && EnvConfig::Instance->loadResFromAssetBundle) {
        shaderReq = Assets::LoadBundle(std::string(ui::kShaderBundle) + Assets::Extension);
    }
}

std::shared_ptr<engine::Shader> Utility::FindShader(std::string_view name) {
    // A shader bundle that failed to load leaves the built-ins in charge rather than no shader.
    if (shaderReq && shaderReq->assetBundle()) {
        return engine::AssetCast<engine::Shader>(
            shaderReq->assetBundle()->LoadAsset(name, engine::Shader::kTypeName));
    }
    return engine::Shader::Find(std::string(ui::kBuiltInShaderPrefix) + std::string(name));
}

void Utility::ClearMemory() {
    LuaManager::FullGc();
    engine::Resources::UnloadUnusedAssets();
}

void Utility::OpenLog(bool isOpenLog) {
    engine::Log::SetEnabled(isOpenLog);
    if (!reportObj) {
        reportObj = engine::Handle<engine::GameObject>(engine::GameObject::Find(ui::kReporterObject));
    }
    engine::GameObject* report = reportObj.get();
    if (report == nullptr) {
        return;
    }
    if (isOpenLog) {
        for (auto& component : report->components()) {
            component->SetEnabled(true);
        }
    }
    if (EnvConfig::Instance != nullptr) {
        EnvConfig::Instance->isDebug = isOpenLog;
    }
    report->SetActive(isOpenLog);
}

std::optional<engine::Bytes> Utility::GetFileBinary(const std::filesystem::path& path, std::int64_t size) {
    std::error_code ec;
    const auto length = std::filesystem::file_size(path, ec);
    if (ec) {
        throw std::runtime_error("Failed to read the file '" + path.string() + "': " + ec.message() + ".");
    }
    if (static_cast<std::int64_t>(length) > size) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    engine::Bytes bytes(length);
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length))) {
        throw std::runtime_error("Failed to read the file '" + path.string() + "': the read broke off.");
    }
    return bytes;
}

std::string Utility::GetMD5Hash(std::string_view input) {
    return res::HashUtility::GetMD5Hash(input);
}

}  // namespace moonport
