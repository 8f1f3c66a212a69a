// Utility operations on the application: letter-boxing of the root canvas, shader lookup, memory
// clean-up, log switching, file reads, hashes, the clipboard and the device address.
#include "ui/Utility.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include "assets/Assets.h"
#include "assets/BundleRequest.h"
#include "bootconfig/EnvConfig.h"
#include "download/HashUtility.h"
#include "engine/content/Asset.h"
#include "engine/content/AssetBundle.h"
#include "engine/content/Resources.h"
#include "engine/core/Application.h"
#include "engine/core/Log.h"
#include "engine/widgets/SceneExtras.h"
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

// Covers what the canvas has beyond the design size with bars, half the excess on each side, and
// returns the scale for the visible height. A canvas 100 units too tall gets two bars 50 high. The
// children are looked up first, so a missing one throws before anything is changed.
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
    // Fractions are dropped, so with a whole-number design size an excess of 0.4 shows no bars.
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
    // The height is capped, because the part under the bars must not count towards the scale.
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
    // Lua goes first: objects it collects may hold the last references to assets that the second
    // step can then unload.
    LuaManager::FullGc();
    engine::Resources::UnloadUnusedAssets();
}

void Utility::OpenLog(bool isOpenLog) {
    engine::Log::SetEnabled(isOpenLog);
    if (!reportObj) {
        reportObj = engine::Handle<engine::GameObject>(engine::GameObject::Find(ui::kReporterObject));
    }
    engine::GameObject* report = reportObj.get();
    // Without the reporter object just the log switch changes; isDebug keeps its value.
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

// The size is the largest length accepted: with 1024 a file of 1024 bytes is returned and one of
// 1025 gives nullopt. A missing file or a failed read throws, so nullopt means too large and
// nothing else.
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
    // Also fails when the file became shorter after its length was taken, as read wants the full
    // count.
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length))) {
        throw std::runtime_error("Failed to read the file '" + path.string() + "': the read broke off.");
    }
    return bytes;
}

std::string Utility::GetMD5Hash(std::string_view input) {
    return res::HashUtility::GetMD5Hash(input);
}

// --- the clipboard and the device ---

void Utility::CopyWord(const std::string& value) {
    engine::Clipboard::SetText(value);
}

std::string Utility::GetMacAddress() {
    std::string address;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
            if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) {
                continue;
            }
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
            std::string text;
            bool zero = true;
            for (int i = 0; i < ll->sll_halen; ++i) {
                char hex[3];
                // Two digits for each byte and no separators: the bytes 10 and 27 become 0A1B.
                std::snprintf(hex, sizeof hex, "%02X", ll->sll_addr[i]);
                text += hex;
                zero = zero && ll->sll_addr[i] == 0;
            }
            // An address of zeros, as the loopback device has, counts as none.
            if (zero) {
                text.clear();
            }
            address = text;
            if (std::string(it->ifa_name) == "en0" || !address.empty()) {
                break;
            }
        }
        freeifaddrs(list);
    }
    // Besides finding the address the call removes both version records and asks the application
    // to quit. The overload with an error code is used, so a record that is not there does not
    // throw.
    std::error_code ec;
    for (const char* record : {"version", "ver"}) {
        std::filesystem::remove(std::filesystem::path(Assets::updatePath) / record, ec);
    }
    engine::Application::Instance().Quit();
    return address;
}

}  // namespace moonport
