/*
 * Gathers the class descriptions of the script bindings into one ordered list, installs them into
 * a Lua state, and supplies the conversion from a scene object to a Lua value.
 * InstallScriptBindings walks ScriptClasses, whose first call runs the Wrap functions and so
 * builds their ClassInfo objects. The descriptions are shared by the whole process, while
 * installation is repeated for each Lua state. At run time LuaManager::objectToLua wraps an object
 * in a SceneObjectHandle, whose Push later puts it on a particular Lua stack.
 */
#include "luawrap/Wrappers.h"

#include <memory>

#include "engine/core/GameObject.h"
#include "lua/LuaManager.h"
#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"

namespace moonport {

// These functions are declared by hand, without a header. Adding a class takes a declaration here
// and an entry in ScriptClasses; the declaration alone installs nothing. The order here has no
// effect: WrapBlurImg is declared before WrapAudioManager but installed after it.
const lua::bind::ClassInfo& WrapVector2();
const lua::bind::ClassInfo& WrapVector3();
const lua::bind::ClassInfo& WrapColor();
const lua::bind::ClassInfo& WrapQuaternion();
const lua::bind::ClassInfo& WrapTime();
const lua::bind::ClassInfo& WrapGameObject();
const lua::bind::ClassInfo& WrapTransform();
const lua::bind::ClassInfo& WrapComponent();
const lua::bind::ClassInfo& WrapEnvConfig();
const lua::bind::ClassInfo& WrapPlatformUtility();
const lua::bind::ClassInfo& WrapLuaEnv();
const lua::bind::ClassInfo& WrapLuaManager();
const lua::bind::ClassInfo& WrapDebugUtil();
const lua::bind::ClassInfo& WrapFighterPause();
const lua::bind::ClassInfo& WrapObjectPool();
const lua::bind::ClassInfo& WrapNetManager();
const lua::bind::ClassInfo& WrapVersionInfo();
const lua::bind::ClassInfo& WrapVersionManager();
const lua::bind::ClassInfo& WrapDownloader();
const lua::bind::ClassInfo& WrapLocalization();
const lua::bind::ClassInfo& WrapLocalizationInstance();
const lua::bind::ClassInfo& WrapObject();
const lua::bind::ClassInfo& WrapAssetBundle();
const lua::bind::ClassInfo& WrapAssetRequest();
const lua::bind::ClassInfo& WrapBundleRequest();
const lua::bind::ClassInfo& WrapAssets();
const lua::bind::ClassInfo& WrapUtility();
const lua::bind::ClassInfo& WrapBuglyManager();
const lua::bind::ClassInfo& WrapSDKManager();
const lua::bind::ClassInfo& WrapAudioSource();
const lua::bind::ClassInfo& WrapAudioAsset();
const lua::bind::ClassInfo& WrapBlurImg();
const lua::bind::ClassInfo& WrapAudioManager();
const lua::bind::ClassInfo& WrapText();
const lua::bind::ClassInfo& WrapImage();
const lua::bind::ClassInfo& WrapButton();
const lua::bind::ClassInfo& WrapScrollRect();
const lua::bind::ClassInfo& WrapDropdown();
const lua::bind::ClassInfo& WrapPointerEventData();
const lua::bind::ClassInfo& WrapUICircularScrollView();
const lua::bind::ClassInfo& WrapDynamicCircularScrollView();
const lua::bind::ClassInfo& WrapChildScrollRect();
const lua::bind::ClassInfo& WrapScrollPageControl();
const lua::bind::ClassInfo& WrapSceneScroll();
const lua::bind::ClassInfo& WrapGuideMask();
const lua::bind::ClassInfo& WrapEventTriggerListener();
const lua::bind::ClassInfo& WrapAutoSorting();
const lua::bind::ClassInfo& WrapDropDownEx();
const lua::bind::ClassInfo& WrapUIRefRoot();
const lua::bind::ClassInfo& WrapTextEx();
const lua::bind::ClassInfo& WrapImageEx();
const lua::bind::ClassInfo& WrapOutlineEx();
const lua::bind::ClassInfo& WrapFontGradient();
const lua::bind::ClassInfo& WrapRenderTexture();
const lua::bind::ClassInfo& WrapCamera();
const lua::bind::ClassInfo& WrapCameraPipelineData();
const lua::bind::ClassInfo& WrapRawImage();
const lua::bind::ClassInfo& WrapCanvas();
const lua::bind::ClassInfo& WrapCollider();
const lua::bind::ClassInfo& WrapBoxCollider();
const lua::bind::ClassInfo& WrapSphereCollider();
const lua::bind::ClassInfo& WrapScrollNesting();

namespace {

// A scene object handed to scripts through engine::ScriptArgs (callbacks, notifications).
class SceneObjectHandle final : public lua::ObjectHandle {
  public:
    // Takes the shared_ptr by value and moves it in, so the handle keeps its own reference until
    // Push runs, which may be well after the hook has returned.
    explicit SceneObjectHandle(std::shared_ptr<engine::GameObject> object) : object_(std::move(object)) {}
    void Push(lua_State* L) const override {
        // The hook can be set without InstallScriptBindings, so the state that receives the object
        // may lack the GameObject class. In that case the script gets an empty value in place of
        // an object.
        if (lua::bind::IsInstalled(L, WrapGameObject())) {
            lua::bind::PushObject(L, object_);
        } else {
            lua::PushValue(L, lua::Value());
        }
    }

  private:
    std::shared_ptr<engine::GameObject> object_;
};

}  // namespace

// The list is a function-local static, built on the first call and returned unchanged afterwards.
// It stores addresses, so a Wrap function must return a ClassInfo that outlives the list, such as
// its own static, and not a temporary. Examples of the order rule: Component precedes Camera,
// AssetRequest precedes BundleRequest, and Collider precedes BoxCollider.
const std::vector<const lua::bind::ClassInfo*>& ScriptClasses() {
    // In installation order: a base class comes before the classes derived from it.
    // One entry per line: add a class on a line of its own.
    // clang-format off
    static const std::vector<const lua::bind::ClassInfo*> classes = {
        &WrapVector2(),
        &WrapVector3(),
        &WrapColor(),
        &WrapQuaternion(),
        &WrapTime(),
        &WrapGameObject(),
        &WrapTransform(),
        &WrapComponent(),
        &WrapEnvConfig(),
        &WrapPlatformUtility(),
        &WrapLuaEnv(),
        &WrapLuaManager(),
        &WrapDebugUtil(),
        &WrapFighterPause(),
        &WrapObjectPool(),
        &WrapNetManager(),
        &WrapVersionInfo(),
        &WrapVersionManager(),
        &WrapDownloader(),
        &WrapLocalization(),
        &WrapLocalizationInstance(),
        &WrapObject(),
        &WrapAssetBundle(),
        &WrapAssetRequest(),
        &WrapBundleRequest(),
        &WrapAssets(),
        &WrapUtility(),
        &WrapBuglyManager(),
        &WrapSDKManager(),
        &WrapAudioSource(),
        &WrapAudioAsset(),
        &WrapAudioManager(),
        &WrapBlurImg(),
        &WrapRenderTexture(),
        &WrapCamera(),
        &WrapCameraPipelineData(),
        &WrapCanvas(),
        &WrapCollider(),
        &WrapBoxCollider(),
        &WrapSphereCollider(),
        &WrapText(),
        &WrapImage(),
        &WrapRawImage(),
        &WrapButton(),
        &WrapScrollRect(),
        &WrapDropdown(),
        &WrapPointerEventData(),
        &WrapTextEx(),
        &WrapImageEx(),
        &WrapOutlineEx(),
        &WrapFontGradient(),
        &WrapUICircularScrollView(),
        &WrapDynamicCircularScrollView(),
        &WrapChildScrollRect(),
        &WrapScrollNesting(),
        &WrapScrollPageControl(),
        &WrapSceneScroll(),
        &WrapGuideMask(),
        &WrapEventTriggerListener(),
        &WrapAutoSorting(),
        &WrapDropDownEx(),
        &WrapUIRefRoot(),
    };
    // clang-format on
    return classes;
}

// The class tables go into the given state, so a newly created state needs its own call. If one
// Install throws, the classes after it and the hook are not reached.
void InstallScriptBindings(lua::State& state) {
    for (const lua::bind::ClassInfo* info : ScriptClasses()) {
        lua::bind::Install(state, *info);
    }
    InstallScriptHooks();
}

// The hook is a static member of LuaManager and not tied to one state. Calling this again replaces
// it with an equivalent lambda, so installing into a second state does not disturb the first.
void InstallScriptHooks() {
    LuaManager::objectToLua = [](engine::GameObject* object) -> lua::Value {
        // ObjectRef turns the engine's raw pointer into a shared_ptr that the handle can hold.
        // When it yields none, the script receives an empty value and no handle is made.
        auto shared = ObjectRef(object);
        if (!shared) {
            return {};
        }
        // The value carries the object behind the general lua::ObjectHandle interface, so code
        // that passes it along needs no knowledge of GameObject.
        return lua::Value(
            std::shared_ptr<const lua::ObjectHandle>(std::make_shared<SceneObjectHandle>(shared)));
    };
}

}  // namespace moonport
