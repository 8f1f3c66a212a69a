// Helper operations for the scripts and a few shell components, in four files by what they touch:
// - Utility.cpp: the application (letter-boxing of the root canvas, shader lookup from the shader
//   bundle, memory clean-up, log switching, file reads, hashes, the clipboard, the device address);
// - UtilityTransforms.cpp: scene objects (transform and rectangle setters, colliders, layers,
//   drop-down options, screen points in rectangles);
// - UtilityGraphics.cpp: what is drawn (text measuring, render-texture cameras, grey rendering of
//   interface subtrees, undone exactly, clip ranges, model materials);
// - UtilityMethodSet.cpp: the multiplexed MethodSet (camera stacks, a ray from the pointer,
//   points on the walkable surfaces).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <variant>
#include <vector>

#include "engine/core/Bytes.h"
#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/core/Math.h"

namespace engine {
class BoxCollider;
class Camera;
class Component;
class Dropdown;
class Graphic;
class Material;
class RawImage;
class Shader;
class Text;
}  // namespace engine

namespace moonport {

class BundleRequest;

class Utility {
  public:
    Utility() = delete;

    // The on-screen console's object, found by name on first use.
    static inline engine::Handle<engine::GameObject> reportObj;
    // The shader bundle's request, set by PreloadShader.
    static inline std::shared_ptr<BundleRequest> shaderReq;

    // Sizes the margin bars "OutArea/up", "down", "left", "right" under "UIRoot/RootCanvas"
    // for a canvas larger than the 1600 x 810 layout, and answers the interface scale
    // min(height, 810) / 720. Throws std::runtime_error when one of those objects is missing.
    static float ResizeWindow();
    // With resources taken from bundles, loads the shader bundle and keeps its request.
    static void PreloadShader();
    // The shader from the shader bundle once it is preloaded, otherwise the built-in shader
    // "Custom/" + name; null when there is none.
    static std::shared_ptr<engine::Shader> FindShader(std::string_view name);
    // A full Lua collection, then the engine's unloading of assets nobody holds.
    static void ClearMemory();
    // Switches the engine log and the on-screen console on or off.
    static void OpenLog(bool isOpenLog = true);
    // The whole file, or nothing when it is longer than `size` bytes. Throws std::runtime_error
    // when the file cannot be read.
    static std::optional<engine::Bytes> GetFileBinary(const std::filesystem::path& path, std::int64_t size);
    static std::string GetMD5Hash(std::string_view input);

    // --- transforms and rectangles ---
    static void SetLocalPosition(engine::GameObject* obj, float x, float y, float z);
    static void SetLocalScale(engine::GameObject* obj, float x, float y, float z);
    static void SetPosition(engine::GameObject* obj, float x, float y, float z);
    // The anchored position of a rectangle.
    static void SetPosition(engine::GameObject* rect, float x, float y);
    static void SetSizeDelta(engine::GameObject* rect, float x, float y);
    static void SetEulerAngles(engine::GameObject* obj, float x, float y, float z);
    static void SetLocalEulerAngles(engine::GameObject* obj, float x, float y, float z);
    static void SetMoveTowards(engine::GameObject* obj, float x, float y, float z, float maxDistance);
    static void SetLookAt(engine::GameObject* obj, engine::Vector3 pos);
    static float GetDistance(engine::Vector3 a, engine::Vector3 b);
    static void SetBoxSize(engine::BoxCollider* box, float x, float y, float z);
    static void SetBoxCenter(engine::BoxCollider* box, float x, float y, float z);
    static void AddOption(engine::Dropdown* dropdown, const std::string& name);
    // Every object below go (inactive ones too) goes to the named layer. Throws
    // std::invalid_argument naming the layer when there is no such layer.
    static void ChangeLayer(engine::GameObject* go, const std::string& layerName);
    // Every graphic below go (active ones) with a material gets its own copy; the copies.
    static std::vector<std::shared_ptr<engine::Material>> NewModelMaterial(engine::GameObject* go);
    static void CopyWord(const std::string& value);
    static engine::Vector2 ScreenPointToLocalPointInRectangle(engine::GameObject* rect, float x, float y,
                                                              const engine::Camera* camera);

    // --- text measuring: the text element's settings at its size delta and `scale` ---
    static float GetTextHeight(engine::Text* text, const std::string& content, float scale = 1);
    static float GetTextWidth(engine::Text* text, const std::string& content, float scale = 1);

    // --- render-texture cameras ---
    // A render texture of (image scale x size delta x multi) pixels shown in the raw image and
    // made the camera's target, cleared to the camera's colour. Throws std::invalid_argument
    // for a size of zero or less.
    static void AddRenderTextureCamera(engine::RawImage* image, engine::Camera* cam, int level, float multi);
    static void AddRenderTextureMainCamera(engine::RawImage* image, engine::Camera* cam);

    // --- grey rendering ---
    static void SetGraying(engine::GameObject* obj, bool isGraying = true, bool isGrayChildren = true);
    static void SetGraying(engine::GameObject* obj, bool isGraying, engine::Color color,
                           bool isGrayChildren = true);
    // The shared steps: one new grey material on every graphic given (what each had is kept),
    // and everything a greying changed put back.
    static void GrayGraphics(const std::vector<engine::Graphic*>& graphics);
    static void UngrayGraphics(const std::vector<engine::Graphic*>& graphics);

    // --- clip ranges ---
    // The world rectangle (left, bottom, right, top) of `trans` shrunk by the margins.
    static engine::Vector4 ClipRange(engine::GameObject* trans, float x1, float y1, float x2, float y2);
    // Every active graphic below go with a material gets a copy with "_Clip" set to ClipRange.
    static void SetClipRange(engine::GameObject* go, engine::GameObject* trans, float x1 = 0, float y1 = 0,
                             float x2 = 0, float y2 = 0);

    // --- the rest ---
    // The first network interface's hardware address ("en0", or the first non-empty one); then
    // the local version records are deleted and the application asked to quit.
    static std::string GetMacAddress();
    // One argument of MethodSet: its text (logged, and parsed where a number is meant) and the
    // object or vector it may be.
    struct MethodParam {
        std::string text;
        engine::Component* component = nullptr;  // a camera or a camera's pipeline data
        std::optional<engine::Vector3> vector;
    };
    using MethodResult = std::variant<std::monostate, std::int64_t, engine::Vector3>;
    // Logs the index and the four arguments, then:
    //   1: EnvConfig.enableHDR;
    //   2: (pipeline data, position, camera): inserts the camera into the overlay stack at the
    //      position when the position is below the stack's count;
    //   3: (pipeline data, name): removes the first camera of the stack whose object has the name;
    //   4: (maximum distance): the world point hit by a ray from the main camera through the
    //      pointer, or nothing;
    //   5: (centre, radius, search distance): up to 30 random points in the sphere snapped to the
    //      walkable surfaces within the search distance; the first one found, or nothing;
    //   others: nothing.
    // Throws std::invalid_argument for an argument of the wrong kind (a number that does not
    // parse, a missing camera).
    static MethodResult MethodSet(int index, const MethodParam& param1, const MethodParam& param2,
                                  const MethodParam& param3, const MethodParam& param4);
};

}  // namespace moonport
