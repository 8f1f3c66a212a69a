/*
 * Loads pictures by name or path and shows them on an engine image, giving each tracked request
 * back once. A setter calls Release for the old request, then Track for the new one, and Apply
 * turns the loaded asset into a sprite, at once for atlases and from a completion listener
 * otherwise. The members released_ and generation_ tie these steps together: the first prevents a
 * second unload, the second makes late completions harmless.
 */
#include "ui/ImageEx.h"

#include "assets/AssetRequest.h"
#include "assets/Assets.h"
#include "engine/content/Asset.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "ui/Defaults.h"
#include "ui/Utility.h"

namespace moonport {

void ImageEx::Release() {
    // Raised even when there is nothing to unload, so a listener still waiting finds a different
    // number and drops its picture. This also covers a load that completes after Unload.
    ++generation_;
    if (request && !released_) {
        released_ = true;
        Assets::UnloadAsset(request);
    }
}

void ImageEx::Unload() {
    Release();
}

void ImageEx::OnDestroy() {
    Release();
    request.reset();
    engine::Image::OnDestroy();
}

// Call Release first, because the old request is overwritten here without being unloaded. A null
// request counts as already released.
void ImageEx::Track(std::shared_ptr<AssetRequest> req) {
    request = std::move(req);
    released_ = request == nullptr;
}

void ImageEx::Apply(AssetRequest& req) {
    if (destroyed()) {
        return;
    }
    const std::shared_ptr<engine::Asset>& asset = req.asset;
    if (!asset) {
        engine::Image::SetSprite(nullptr);
        return;
    }
    if (auto atlas = engine::AssetCast<engine::SpriteAtlas>(asset)) {
        auto sprite = atlas->GetSprite(spriteName);
        // A name the atlas lacks is logged and leaves the sprite shown before in place, unlike a
        // missing asset, which clears it.
        if (!sprite) {
            engine::Log::Error(req.name + "图集中获取Sprite为空:" + spriteName);
            engine::Log::English(engine::LogLevel::Error, "[UI] Failed to set the sprite '" + spriteName +
                                                              "': the atlas '" + req.name +
                                                              "' has none of that name.");
            return;
        }
        engine::Image::SetSprite(sprite);
    } else if (auto texture = engine::AssetCast<engine::Texture2D>(asset)) {
        // A bare texture is wrapped in a new sprite covering all of it: 256 by 128 pixels give the
        // rectangle 0, 0, 256, 128.
        engine::Image::SetSprite(std::make_shared<engine::Sprite>(
            texture->name(), texture,
            engine::Rect{0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height())},
            engine::Vector2{0.5f, 0.5f}));
    } else if (auto sprite = engine::AssetCast<engine::Sprite>(asset)) {
        engine::Image::SetSprite(sprite);
    } else {
        engine::Image::SetSprite(nullptr);
    }
}

void ImageEx::ApplyWhenLoaded() {
    if (request) {
        // The listener can outlive this element, so it holds a handle and checks it instead of
        // keeping a raw pointer. If "a" is requested at generation 1 and "b" at 2, the completion
        // of "a" compares 1 with 2 and does nothing.
        engine::Handle<engine::Component> self(static_cast<engine::Component*>(this));
        const int generation = generation_;
        request->AddListener([self, generation](AssetRequest& r) {
            auto* image = dynamic_cast<ImageEx*>(self.get());
            if (image != nullptr && image->generation_ == generation) {
                image->Apply(r);
            }
        });
    }
}

void ImageEx::SetSprite(const std::string& sprite, const std::string& atlas, bool) {
    if (sprite == spriteName) {
        return;
    }
    Release();
    // Must be set before Apply, which looks the sprite up in the atlas by this name.
    spriteName = sprite;
    Track(Assets::LoadAsset(std::string(ui::kAtlasPrefix) + atlas + "/" + atlas + ui::kAtlasExtension,
                            engine::SpriteAtlas::kTypeName));
    if (request) {
        Apply(*request);
    }
}

void ImageEx::LoadDynamicTexture(const std::string& name, const char* extension) {
    if (name == spriteName) {
        return;
    }
    Release();
    spriteName = name;
    Track(Assets::LoadAssetAsync(std::string(ui::kDynamicTexturePrefix) + name + extension,
                                 engine::Sprite::kTypeName));
    ApplyWhenLoaded();
}

void ImageEx::SetTexture(const std::string& name) {
    LoadDynamicTexture(name, ".png");
}

void ImageEx::SetTextureJPG(const std::string& name) {
    LoadDynamicTexture(name, ".jpg");
}

void ImageEx::SetExternalTexture(const std::string& path) {
    // There is no same-name check here, so every call releases the old request and loads again.
    Release();
    Track(Assets::LoadExternalAsset(path, engine::Texture2D::kTypeName));
    ApplyWhenLoaded();
}

void ImageEx::SetGraying(bool grey, bool children) {
    std::vector<engine::Graphic*> targets{this};
    if (children && gameObject() != nullptr) {
        for (ImageEx* img : gameObject()->GetComponentsInChildren<ImageEx>(true)) {
            // This image is already the first target; the test keeps it from being listed twice.
            if (img != this) {
                targets.push_back(img);
            }
        }
    }
    if (grey) {
        Utility::GrayGraphics(targets);
    } else {
        Utility::UngrayGraphics(targets);
    }
}

engine::Component* ImageEx::CloneTo(engine::GameObject& owner) const {
    auto* copy = owner.AddComponent<ImageEx>();
    CopyImageTo(*copy);
    // The copy's request stays null and its released_ true, so destroying it does not unload the
    // original's asset.
    copy->spriteName = spriteName;
    return copy;
}

}  // namespace moonport
