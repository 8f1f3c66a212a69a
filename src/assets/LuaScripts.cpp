#include "assets/LuaScripts.h"

#include <algorithm>
#include <cctype>

#include <stdexcept>

#include "assets/Assets.h"
#include "engine/content/AssetBundle.h"
#include "engine/core/Log.h"
#include "updatestore/FileIO.h"

namespace moonport {

namespace {

std::shared_ptr<BundleRequest> LoadNow(const std::string& bundleName) {
    auto request = Assets::LoadBundle(bundleName);
    if (!request) {
        throw std::runtime_error(
            store::FailureText(Assets::TAG, "load script bundle", bundleName, "no bundle name"));
    }
    if (!request->assetBundle()) {
        // The text is copied before the request is given back, so the message does not depend on
        // the request afterwards.
        std::string reason = request->error().empty() ? "the bundle is not loaded" : request->error();
        Assets::UnloadBundle(request);
        throw std::runtime_error(store::FailureText(Assets::TAG, "load script bundle", bundleName, reason));
    }
    return request;
}

}  // namespace

void LuaScripts::Preload(const std::string& bundleName) {
    auto request = LoadNow(bundleName);
    // The slot is created after LoadNow has succeeded. Bundle dereferences stored requests without
    // a null test, so a throw must not leave an empty entry behind.
    auto& slot = luaBundle_[bundleName];
    if (slot) {
        Assets::UnloadBundle(slot);
    }
    slot = std::move(request);
}

// The name is taken by value because the routine outlives the call that starts it and still needs
// the name after waiting.
engine::Routine LuaScripts::PreloadAsync(std::string bundleName) {
    auto request = Assets::LoadBundleAsync(bundleName);
    if (!request) {
        engine::Log::Error(
            store::FailureText("[Lua]", "load the script bundle", bundleName, "no bundle name"));
        co_return;
    }
    co_await request;
    if (!request->assetBundle()) {
        const std::string reason = request->error().empty() ? "the bundle is not loaded" : request->error();
        Assets::UnloadBundle(request);
        engine::Log::Error(store::FailureText("[Lua]", "load the script bundle", request->name, reason));
        co_return;
    }
    // Looked up after the wait, since the map may have changed while the routine was suspended.
    auto& slot = luaBundle_[bundleName];
    if (slot) {
        Assets::UnloadBundle(slot);
    }
    slot = std::move(request);
}

const std::shared_ptr<BundleRequest>& LuaScripts::Bundle(const std::string& bundleName) {
    auto it = luaBundle_.find(bundleName);
    // A kept request is reused only while its bundle is present and not unloaded; otherwise the
    // bundle is loaded again. The returned reference points into the map and ends with Clear.
    if (it != luaBundle_.end() && it->second->assetBundle() && !it->second->assetBundle()->unloaded()) {
        return it->second;
    }
    auto request = LoadNow(bundleName);
    auto& slot = luaBundle_[bundleName];
    if (slot) {
        Assets::UnloadBundle(slot);
    }
    slot = std::move(request);
    return slot;
}

std::optional<engine::Bytes> LuaScripts::Load(const std::string& bundleName, const std::string& assetName) {
    const auto& request = Bundle(bundleName);
    // A module is its own entry (ignoring case): the bundle's looser lookups by file name or stem
    // would hand "Core.UI" the code of "UI.Window".
    const auto& entries = request->assetBundle()->entries();
    // Sizes are compared first because std::equal would otherwise read past a shorter assetName.
    // The casts to unsigned char keep tolower defined for bytes above 127.
    auto same = [&assetName](const std::string& name) {
        return name.size() == assetName.size() &&
               std::equal(name.begin(), name.end(), assetName.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    };
    if (std::none_of(entries.begin(), entries.end(), [&](const auto& e) { return same(e.name); })) {
        return std::nullopt;
    }
    auto text = request->assetBundle()->LoadAsset<engine::TextAsset>(assetName);
    if (!text) {
        return std::nullopt;
    }
    // Copies the code, so the result stays usable after the bundle is gone.
    auto bytes = text->bytes();
    return engine::Bytes(bytes.begin(), bytes.end());
}

void LuaScripts::Clear() {
    for (auto& [name, request] : luaBundle_) {
        Assets::UnloadBundle(request);
    }
    luaBundle_.clear();
}

}  // namespace moonport
