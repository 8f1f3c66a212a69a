/*
 * Exposes the update manager to scripts as an object class, in contrast to the copied value
 * classes. Scripts get the manager through "Instance", then read and write its fields or call
 * methods that forward their arguments unchanged. The accessors that do real work are those for
 * engine objects: they turn stored handles and pointers into script references on reading, and
 * turn raw pointers back on writing. The listener setter also checks the type of what it is given.
 */
#include <memory>
#include <string>

#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"
#include "update/VersionManager.h"

namespace moonport {

// engine::Component is named as the second argument of Def, next to the bound class itself.
const lua::bind::ClassInfo& WrapVersionManager() {
    using D = lua::bind::Def<VersionManager, engine::Component>;
    static const lua::bind::ClassInfo info = D::Class(
        "VersionManager",
        {
            D::StaticReadOnly("Instance",
                              []() -> std::shared_ptr<VersionManager> {
                                  VersionManager* m = VersionManager::Instance();
                                  // This test must come before the shared_from_this call below,
                                  // since calling a member on a null pointer is undefined. The
                                  // explicit return type of the lambda lets both nullptr and the
                                  // shared pointer be returned.
                                  if (m == nullptr) {
                                      return nullptr;
                                  }
                                  // shared_from_this joins the ownership that already exists. A
                                  // new shared_ptr built from m would start a second count and
                                  // delete the object twice. The static cast does no runtime
                                  // check; it holds because m is already a VersionManager.
                                  return std::static_pointer_cast<VersionManager>(m->shared_from_this());
                              }),
            D::StaticField("hasCopy", &VersionManager::hasCopy),
            D::StaticMethod("GetDownloadURL",
                            [](const std::string& name) { return VersionManager::GetDownloadURL(name); }),
            D::Field("_baseVerInfo", &VersionManager::_baseVerInfo),
            D::Field("_updateVerInfo", &VersionManager::_updateVerInfo),
            D::Field("_serverVerInfo", &VersionManager::_serverVerInfo),
            D::Field("_reachabilityChanged", &VersionManager::_reachabilityChanged),
            D::Field("newResVersion", &VersionManager::newResVersion),
            D::Property(
                "m_Downloader", [](const VersionManager& m) { return ObjectRef(m.m_Downloader.get()); },
                [](VersionManager& m, engine::GameObject* holder) {
                    // The raw pointer is wrapped in a Handle for storage, and the getter above
                    // unwraps it with get() before making the reference.
                    m.m_Downloader = engine::Handle<engine::GameObject>(holder);
                }),
            D::Property(
                "dllDownloader", [](const VersionManager& m) { return ObjectRef(m.dllDownloader.get()); },
                [](VersionManager& m, engine::GameObject* holder) {
                    m.dllDownloader = engine::Handle<engine::GameObject>(holder);
                }),
            // The update window (a component) that hears the update's progress, or nil.
            D::Property(
                "listener",
                [](const VersionManager& m) {
                    // The stored pointer is of the interface type, so reaching the component side
                    // of the same object takes a dynamic_cast. It yields null when no listener is
                    // set.
                    return ComponentRef(dynamic_cast<engine::Component*>(m.listener));
                },
                [](VersionManager& m, engine::Component* component) {
                    // Null is handled first because it is a valid request to clear the listener.
                    // After the cast below, a null result can then mean just one thing: a
                    // component of the wrong type.
                    if (component == nullptr) {
                        m.listener = nullptr;
                        return;
                    }
                    // Casts across from the component to the interface; this works at run time for
                    // an object that derives from both.
                    auto* listener = dynamic_cast<IUpdater*>(component);
                    if (listener == nullptr) {
                        // Throwing before the assignment leaves the previous listener in place.
                        throw lua::ScriptError("VersionManager.listener must be an update window, not a " +
                                               std::string(component->TypeName()));
                    }
                    // Stores a plain pointer, so the manager takes no ownership of the component.
                    m.listener = listener;
                }),
            D::Method("AdvanceDownload",
                      [](VersionManager& m, const std::string& name) { m.AdvanceDownload(name); }),
            D::Method("DestroyUpdateWindow", [](VersionManager& m) { m.DestroyUpdateWindow(); }),
            D::Method("OnClear", [](VersionManager& m) { m.OnClear(); }),
            D::Method("OnMessage", [](VersionManager& m, const std::string& msg) { m.OnMessage(msg); }),
            D::Method("OnProgress", [](VersionManager& m, float p) { m.OnProgress(p); }),
            D::Method("OnReachablityChanged", [](VersionManager& m, int r) { m.OnReachablityChanged(r); }),
            D::Method("OnStart", [](VersionManager& m) { m.OnStart(); }),
            D::Method("OnUpdateRes", [](VersionManager& m, std::int64_t progress,
                                        std::int64_t size) { m.OnUpdateRes(progress, size); }),
            D::Method("OnVersion", [](VersionManager& m, const std::string& v) { m.OnVersion(v); }),
            D::Method("StartLaterUpdateDownload",
                      [](VersionManager& m, int updateType, const std::string& fileName) {
                          m.StartLaterUpdateDownload(updateType, fileName);
                      }),
            D::Method("StartUpdate", [](VersionManager& m) { m.StartUpdate(); }),
            D::Method("StopProcess", [](VersionManager& m) { m.StopProcess(); }),
            D::Method("UpdateVersionFile", [](VersionManager& m, const std::string& verType,
                                              int version) { m.UpdateVersionFile(verType, version); }),
        });
    return info;
}

}  // namespace moonport
