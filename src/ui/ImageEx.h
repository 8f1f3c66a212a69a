// The game's image element: the engine image extended by loading its picture by name through the
// asset manager (a sprite from an atlas, a dynamic texture of the package, an external file),
// giving the loaded asset back, and grey rendering of itself and the images below it.
#pragma once

#include <memory>
#include <string>

#include "engine/widgets/Graphics.h"

namespace moonport {

class AssetRequest;

class ImageEx : public engine::Image {
  public:
    // The request of the picture shown (still set after Unload, until the element goes).
    std::shared_ptr<AssetRequest> request;
    // The name last asked for by SetSprite / SetTexture.
    std::string spriteName;

    // The sprite `sprite` of the atlas "Assets/UI/Atlas/<atlas>/<atlas>.spriteatlas"; nothing
    // when `sprite` is already the one asked for. `flag` is accepted and not used.
    void SetSprite(const std::string& sprite, const std::string& atlas, bool flag = false);
    using engine::Image::SetSprite;
    // "Assets/UI/TextureDynamic/<name>.png" (".jpg"), loaded asynchronously.
    void SetTexture(const std::string& name);
    void SetTextureJPG(const std::string& name);
    // A picture from a file path or URL; spriteName stays as it was.
    void SetExternalTexture(const std::string& path);
    // Gives the current request back, once.
    void Unload();
    // Grey (a new "UI/Default" material switched to the grey shader) or normal rendering, of this
    // image and, with `children`, of every ImageEx below (inactive ones too).
    void SetGraying(bool grey, bool children);

    void OnDestroy() override;
    const char* TypeName() const override { return "ImageEx"; }
    // The picture shown and its name; the copy holds no request of its own.
    engine::Component* CloneTo(engine::GameObject& owner) const override;

  private:
    void Release();
    void Track(std::shared_ptr<AssetRequest> req);
    void Apply(AssetRequest& req);
    // Applies the tracked request once it completes, unless a later request replaced it.
    void ApplyWhenLoaded();
    // Loads the dynamic texture `name` with its file extension (".png", ".jpg").
    void LoadDynamicTexture(const std::string& name, const char* extension);
    bool released_ = true;
    int generation_ = 0;  // completions of earlier requests are ignored
};

}  // namespace moonport
