// The script class "CameraPipelineData": a camera's render-pipeline data, its overlay stack (the
// cameras drawn right after it, in order). Utility.MethodSet 2 and 3 insert into and remove from it.
#include <memory>
#include <vector>

#include "engine/gfx/Camera.h"
#include "lua/bind/Binding.h"
#include "luawrap/SceneObjects.h"

namespace moonport {

const lua::bind::ClassInfo& WrapCameraPipelineData() {
    using engine::Camera;
    using engine::CameraPipelineData;
    using D = lua::bind::Def<CameraPipelineData, engine::Component>;
    static const lua::bind::ClassInfo info =
        D::Class("CameraPipelineData", {
                                           D::ReadOnly("cameraStack",
                                                       [](CameraPipelineData& d) {
                                                           std::vector<std::shared_ptr<Camera>> out;
                                                           for (const auto& h : d.stack()) {
                                                               out.push_back(ComponentRef(h.get()));
                                                           }
                                                           return out;
                                                       }),
                                           D::Method("AddToStack",
                                                     [](CameraPipelineData& d, Camera& camera) {
                                                         d.stack();
                                                         d.cameraStack.emplace_back(&camera);
                                                     }),
                                       });
    return info;
}

}  // namespace moonport
