/*
 * Builds render components from scene-file data. Each factory registered here adds its component
 * to the owner first and then fills it from the JSON fields. Malformed vectors and colours are
 * passed over, while unknown clear flags and unknown shaders throw. A renderer that names a
 * material asset needs RenderContent::loadMaterial to be installed before its factory runs.
 */
#include "engine/gfx/RenderComponents.h"

#include <stdexcept>

#include "engine/content/Asset.h"
#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/Mesh.h"
#include "engine/gfx/Navigation.h"
#include "engine/gfx/Physics.h"
#include "engine/gfx/Renderers.h"

namespace engine {
namespace {

// Takes the field only when it is an array of exactly three elements. A missing field, another
// type or another length gives `fallback`: [1, 2] is ignored, while a string inside a
// three-element array makes get<float> throw.
Vector3 ReadVector3(const nlohmann::json& fields, const char* name, Vector3 fallback) {
    auto it = fields.find(name);
    if (it == fields.end() || !it->is_array() || it->size() != 3) {
        return fallback;
    }
    return {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>()};
}

}  // namespace

// The factories capture nothing, so they depend on no object that could go away after
// registration. Each returns the component it has just added to `owner`.
void RegisterRenderComponents() {
    ComponentTypes::Register("Camera", [](GameObject* owner, const nlohmann::json& f) -> Component* {
        auto* c = owner->AddComponent<Camera>();
        ReadField(f, "depth", c->depth);
        ReadField(f, "orthographic", c->orthographic);
        ReadField(f, "orthographicSize", c->orthographicSize);
        ReadField(f, "fieldOfView", c->fieldOfView);
        ReadField(f, "nearClipPlane", c->nearClipPlane);
        ReadField(f, "farClipPlane", c->farClipPlane);
        ReadField(f, "cullingMask", c->cullingMask);
        // An empty string and "SolidColor" both assign nothing and leave the flags the new Camera
        // came with. The comparison is case-sensitive, so "depth" ends in the throw below.
        std::string flags;
        ReadField(f, "clearFlags", flags);
        if (flags == "Depth") {
            c->clearFlags = CameraClearFlags::Depth;
        } else if (flags == "Nothing") {
            c->clearFlags = CameraClearFlags::Nothing;
        } else if (!flags.empty() && flags != "SolidColor") {
            throw std::runtime_error("unknown camera clear flags '" + flags +
                                     "' (SolidColor, Depth, Nothing)");
        }
        // All four channels are required: [r, g, b] without alpha is passed over without an error
        // and the camera keeps its own colour.
        if (auto it = f.find("backgroundColor"); it != f.end() && it->is_array() && it->size() == 4) {
            c->backgroundColor = {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>(),
                                  (*it)[3].get<float>()};
        }
        return c;
    });
    ComponentTypes::Register("CameraPipelineData",
                             [](GameObject* owner, const nlohmann::json& f) -> Component* {
                                 auto* data = owner->AddComponent<CameraPipelineData>();
                                 std::vector<std::string> paths;
                                 ReadField(f, "cameraStack", paths);
                                 // No camera is looked up in this factory; the paths are handed on
                                 // as text.
                                 data->SetStackPaths(std::move(paths));
                                 return data;
                             });
    ComponentTypes::Register("NavMeshSurface", [](GameObject* owner, const nlohmann::json& f) -> Component* {
        auto* surface = owner->AddComponent<NavMeshSurface>();
        ReadField(f, "area", surface->area);
        return surface;
    });
    ComponentTypes::Register("MeshFilter", [](GameObject* owner, const nlohmann::json& f) -> Component* {
        auto* filter = owner->AddComponent<MeshFilter>();
        std::string shape;
        ReadField(f, "mesh", shape);
        if (!shape.empty()) {
            filter->SetSharedMesh(Mesh::Primitive(shape));
        }
        return filter;
    });
    ComponentTypes::Register("MeshRenderer", [](GameObject* owner, const nlohmann::json& f) -> Component* {
        auto* r = owner->AddComponent<MeshRenderer>();
        ReadField(f, "renderingLayerMask", r->renderingLayerMask);
        ReadField(f, "sortingLayerID", r->sortingLayerID);
        ReadField(f, "sortingOrder", r->sortingOrder);
        std::string material, shader;
        ReadField(f, "material", material);
        ReadField(f, "shader", shader);
        // An asset path wins over a shader name: when both are given, shader, color and
        // renderQueue are ignored.
        if (!material.empty()) {
            // Calling an empty std::function would throw std::bad_function_call, which says
            // nothing about the scene; this check names the material instead.
            if (!RenderContent::loadMaterial) {
                throw std::runtime_error("no material loader is installed for '" + material + "'");
            }
            r->SetSharedMaterial(RenderContent::loadMaterial(material));
        } else if (!shader.empty()) {
            auto found = Shader::Find(shader);
            if (!found) {
                throw std::runtime_error("unknown shader '" + shader + "'");
            }
            // Runs for each renderer that names a shader, with the material named after its
            // object, so colour and queue are set per renderer.
            auto made = Material::Create(found, owner->name());
            if (auto it = f.find("color"); it != f.end() && it->is_array() && it->size() == 4) {
                made->SetColor({(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>(),
                                (*it)[3].get<float>()});
            }
            int queue = -1;
            ReadField(f, "renderQueue", queue);
            made->SetRenderQueue(queue);
            r->SetSharedMaterial(made);
        }
        return r;
    });
    ComponentTypes::Register("BoxCollider", [](GameObject* owner, const nlohmann::json& f) -> Component* {
        auto* b = owner->AddComponent<BoxCollider>();
        b->ApplyFields(f);
        return b;
    });
    ComponentTypes::Register("SphereCollider", [](GameObject* owner, const nlohmann::json& f) -> Component* {
        auto* s = owner->AddComponent<SphereCollider>();
        // The new collider's own centre is the fallback, so a scene that leaves "center" out keeps
        // it.
        s->center = ReadVector3(f, "center", s->center);
        ReadField(f, "radius", s->radius);
        return s;
    });
}

}  // namespace engine
