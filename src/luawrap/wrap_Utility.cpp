// The script class "Utility": static helpers (transform and rectangle setters that take a scene
// object or its transform, layers, text measuring, render-texture cameras, greying, clip ranges,
// window letter-boxing, shaders, memory clean-up, log switching, file reads, MD5 of a text and
// MethodSet).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/content/Asset.h"
#include "engine/core/GameObject.h"
#include "engine/gfx/Camera.h"
#include "engine/widgets/Graphics.h"
#include "engine/widgets/SceneExtras.h"
#include "engine/widgets/Selectables.h"
#include "lua/bind/Binding.h"
#include "ui/Utility.h"

namespace moonport {
namespace {

using engine::GameObject;
using engine::Transform;
using engine::Vector3;
using GO = GameObject*;
using TR = Transform*;

GO Of(TR t) {
    return t != nullptr ? t->gameObject() : nullptr;
}

lua::Value ToValue(const Utility::MethodResult& r) {
    if (const auto* i = std::get_if<std::int64_t>(&r)) {
        return lua::Value(*i);
    }
    return lua::Value();
}

}  // namespace

const lua::bind::ClassInfo& WrapUtility() {
    using D = lua::bind::Def<>;
    static const lua::bind::ClassInfo info = D::StaticClass(
        "Utility",
        {
            D::StaticMethod("AddOption", [](engine::Dropdown* d,
                                            const std::string& name) { Utility::AddOption(d, name); }),
            D::StaticMethod("AddRenderTextureCamera",
                            [](engine::RawImage* image, engine::Camera* cam, int level, float multi) {
                                Utility::AddRenderTextureCamera(image, cam, level, multi);
                            }),
            D::StaticMethod("AddRenderTextureMainCamera",
                            [](engine::RawImage* image, engine::Camera* cam) {
                                Utility::AddRenderTextureMainCamera(image, cam);
                            }),
            D::StaticMethod(
                "ChangeLayer", [](GO go, const std::string& layer) { Utility::ChangeLayer(go, layer); },
                [](TR t, const std::string& layer) { Utility::ChangeLayer(Of(t), layer); }),
            D::StaticMethod("ClearMemory", [] { Utility::ClearMemory(); }),
            D::StaticMethod("CopyWord", [](const std::string& value) { Utility::CopyWord(value); }),
            D::StaticMethod("FindShader",
                            [](const std::string& name) -> std::shared_ptr<engine::Asset> {
                                return Utility::FindShader(name);
                            }),
            D::StaticMethod("GetDistance", [](Vector3 a, Vector3 b) { return Utility::GetDistance(a, b); }),
            D::StaticMethod("GetFileBinary",
                            [](const std::string& path, std::int64_t size) {
                                return Utility::GetFileBinary(path, size);
                            }),
            D::StaticMethod("GetMacAddress", [] { return Utility::GetMacAddress(); }),
            D::StaticMethod("GetMD5Hash",
                            [](const std::string& input) { return Utility::GetMD5Hash(input); }),
            D::StaticMethod(
                "GetTextHeight",
                [](engine::Text* t, const std::string& content) {
                    return Utility::GetTextHeight(t, content);
                },
                [](engine::Text* t, const std::string& content, float scale) {
                    return Utility::GetTextHeight(t, content, scale);
                }),
            D::StaticMethod(
                "GetTextWidth",
                [](engine::Text* t, const std::string& content) { return Utility::GetTextWidth(t, content); },
                [](engine::Text* t, const std::string& content, float scale) {
                    return Utility::GetTextWidth(t, content, scale);
                }),
            D::StaticMethod("MethodSet",
                            [](int index, lua::Value p1, lua::Value p2, lua::Value p3, lua::Value p4) {
                                auto text = [](const lua::Value& v) {
                                    if (v.IsString()) {
                                        return v.AsString();
                                    }
                                    if (v.IsInteger()) {
                                        return std::to_string(v.AsInteger());
                                    }
                                    if (v.IsNumber()) {
                                        return std::to_string(v.AsNumber());
                                    }
                                    if (v.IsBoolean()) {
                                        return std::string(v.AsBool() ? "True" : "False");
                                    }
                                    return std::string();
                                };
                                return ToValue(
                                    Utility::MethodSet(index, text(p1), text(p2), text(p3), text(p4)));
                            }),
            D::StaticMethod("NewModelMaterial",
                            [](GO go) {
                                std::vector<std::shared_ptr<engine::Asset>> out;
                                for (auto& m : Utility::NewModelMaterial(go)) {
                                    out.push_back(m);
                                }
                                return out;
                            }),
            D::StaticMethod(
                "OpenLog", [] { Utility::OpenLog(); }, [](bool isOpenLog) { Utility::OpenLog(isOpenLog); }),
            D::StaticMethod("PreloadShader", [] { Utility::PreloadShader(); }),
            D::StaticMethod("ResizeWindow", [] { return Utility::ResizeWindow(); }),
            D::StaticMethod(
                "ScreenPointToLocalPointInRectangle",
                [](TR t, float x, float y, engine::Camera* cam) {
                    return Utility::ScreenPointToLocalPointInRectangle(Of(t), x, y, cam);
                },
                [](GO go, float x, float y, engine::Camera* cam) {
                    return Utility::ScreenPointToLocalPointInRectangle(go, x, y, cam);
                }),
            D::StaticMethod("SetBoxCenter", [](engine::BoxCollider* b, float x, float y,
                                               float z) { Utility::SetBoxCenter(b, x, y, z); }),
            D::StaticMethod("SetBoxSize", [](engine::BoxCollider* b, float x, float y,
                                             float z) { Utility::SetBoxSize(b, x, y, z); }),
            D::StaticMethod(
                "SetClipRange", [](GO go, TR t) { Utility::SetClipRange(go, Of(t)); },
                [](GO go, TR t, float x1, float y1, float x2, float y2) {
                    Utility::SetClipRange(go, Of(t), x1, y1, x2, y2);
                }),
            D::StaticMethod(
                "SetEulerAngles",
                [](GO o, float x, float y, float z) { Utility::SetEulerAngles(o, x, y, z); },
                [](TR t, float x, float y, float z) { Utility::SetEulerAngles(Of(t), x, y, z); }),
            D::StaticMethod(
                "SetGraying", [](GO o) { Utility::SetGraying(o); },
                [](GO o, bool grey) { Utility::SetGraying(o, grey); },
                [](GO o, bool grey, bool children) { Utility::SetGraying(o, grey, children); },
                [](GO o, bool grey, engine::Color c) { Utility::SetGraying(o, grey, c); },
                [](GO o, bool grey, engine::Color c, bool children) {
                    Utility::SetGraying(o, grey, c, children);
                }),
            D::StaticMethod(
                "SetLocalEulerAngles",
                [](GO o, float x, float y, float z) { Utility::SetLocalEulerAngles(o, x, y, z); },
                [](TR t, float x, float y, float z) { Utility::SetLocalEulerAngles(Of(t), x, y, z); }),
            D::StaticMethod(
                "SetLocalPosition",
                [](GO o, float x, float y, float z) { Utility::SetLocalPosition(o, x, y, z); },
                [](TR t, float x, float y, float z) { Utility::SetLocalPosition(Of(t), x, y, z); }),
            D::StaticMethod(
                "SetLocalScale", [](GO o, float x, float y, float z) { Utility::SetLocalScale(o, x, y, z); },
                [](TR t, float x, float y, float z) { Utility::SetLocalScale(Of(t), x, y, z); }),
            D::StaticMethod(
                "SetLookAt", [](TR t, Vector3 pos) { Utility::SetLookAt(Of(t), pos); },
                [](GO o, Vector3 pos) { Utility::SetLookAt(o, pos); }),
            D::StaticMethod(
                "SetMoveTowards",
                [](GO o, float x, float y, float z, float d) { Utility::SetMoveTowards(o, x, y, z, d); },
                [](TR t, float x, float y, float z, float d) { Utility::SetMoveTowards(Of(t), x, y, z, d); }),
            D::StaticMethod(
                "SetPosition", [](GO o, float x, float y, float z) { Utility::SetPosition(o, x, y, z); },
                [](TR t, float x, float y, float z) { Utility::SetPosition(Of(t), x, y, z); },
                [](GO o, float x, float y) { Utility::SetPosition(o, x, y); },
                [](TR t, float x, float y) { Utility::SetPosition(Of(t), x, y); }),
            D::StaticMethod(
                "SetSizeDelta", [](GO o, float x, float y) { Utility::SetSizeDelta(o, x, y); },
                [](TR t, float x, float y) { Utility::SetSizeDelta(Of(t), x, y); }),
        });
    return info;
}

}  // namespace moonport
