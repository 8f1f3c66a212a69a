// The script class "Utility": static helpers (transform and rectangle setters that take a scene
// object or its transform, layers, text measuring, render-texture cameras, greying, clip ranges,
// window letter-boxing, shaders, memory clean-up, log switching, file reads, MD5 of a text and
// MethodSet).
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "engine/content/Asset.h"
#include "engine/core/GameObject.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/Physics.h"
#include "engine/widgets/Graphics.h"
#include "engine/widgets/SceneExtras.h"
#include "engine/widgets/Selectables.h"
#include "lua/bind/Binding.h"
#include "luawrap/ValueText.h"
#include "ui/Utility.h"

namespace moonport {
namespace {

using engine::GameObject;
using engine::Transform;
using engine::Vector3;
using GO = GameObject*;
using TR = Transform*;

// Lets the overloads that take a transform share the helpers written for game objects. Null stays
// null, so a missing transform reaches the helper just as a missing object does.
GO Of(TR t) {
    return t != nullptr ? t->gameObject() : nullptr;
}

// A vector handed back to scripts as a Vector3 value.
class VectorHandle final : public lua::ObjectHandle {
  public:
    // Takes the vector by value, so the handle does not depend on the result it was made from.
    explicit VectorHandle(Vector3 v) : v_(v) {}
    // Pushes a copy, so a script that changes the vector it received leaves v_ as it was.
    void Push(lua_State* L) const override { lua::bind::PushCopy(L, v_); }

  private:
    Vector3 v_;
};

// A MethodSet argument as text, the way the log shows it: numbers without a needless fraction,
// booleans as "True" / "False", nil as nothing.
Utility::MethodParam ValueParam(const lua::Value& v) {
    // Types with no branch below, such as nil or a table, return this default parameter with
    // nothing filled in.
    Utility::MethodParam p;
    if (v.IsString()) {
        p.text = v.AsString();
    } else if (v.IsInteger()) {
        // Integers are tested before general numbers because a Lua integer counts as a number too.
        // This branch keeps all 64 bits: 9007199254740993 would be rounded if it went through a
        // double.
        p.text = std::to_string(v.AsInteger());
    } else if (v.IsNumber()) {
        // The shortest exact form of a double needs at most 24 characters, for example
        // -2.2250738585072014e-308, so 32 leaves room.
        char buffer[32];
        // Without a format argument to_chars writes the shortest text that reads back as the same
        // double: 2.0 gives "2" and 0.5 gives "0.5". It ignores the locale, so the decimal mark is
        // a point everywhere.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v.AsNumber());
        // to_chars writes no terminating zero, so the string is built from the range up to end. A
        // failed conversion gives empty text.
        p.text = ec == std::errc() ? std::string(buffer, end) : std::string();
    } else if (v.IsBoolean()) {
        p.text = v.AsBool() ? "True" : "False";
    }
    return p;
}

// Builds the parameter for a component argument, with both a text form and the pointer. Null gives
// the same default parameter that ValueParam returns for nil.
Utility::MethodParam ObjectParam(engine::Component* c) {
    Utility::MethodParam p;
    if (c != nullptr) {
        // A component named "Main" whose TypeName is "Camera" gives "Main (Camera)".
        p.text = c->name() + " (" + c->TypeName() + ")";
        // This is a plain pointer with no ownership, so the parameter is meant to last only for
        // the call it is built for.
        p.component = c;
    }
    return p;
}

// Runs Utility::MethodSet and turns its variant result into one Lua value: an integer, a vector,
// or nothing for the other alternatives. The overloads bound below first turn their arguments into
// parameters and then all end here.
lua::Value MethodSet(int index, const Utility::MethodParam& p1, const Utility::MethodParam& p2,
                     const Utility::MethodParam& p3, const Utility::MethodParam& p4) {
    // The qualified name is needed: a bare MethodSet would find this wrapper instead of the
    // helper.
    const Utility::MethodResult r = Utility::MethodSet(index, p1, p2, p3, p4);
    // get_if returns null when the variant holds another type, so each alternative can be tried in
    // turn without an exception.
    if (const auto* i = std::get_if<std::int64_t>(&r)) {
        return lua::Value(*i);
    }
    if (const auto* v = std::get_if<Vector3>(&r)) {
        // The vector is copied into a shared handle, which keeps it alive after r goes out of
        // scope. The handle pushes it when the value reaches Lua.
        return lua::Value(std::shared_ptr<const lua::ObjectHandle>(std::make_shared<VectorHandle>(*v)));
    }
    return lua::Value();
}

}  // namespace

// Binds a static class, so scripts have no instance to create. Most entries only forward their
// arguments to the Utility function of the same name.
const lua::bind::ClassInfo& WrapUtility() {
    using D = lua::bind::Def<>;
    // Many helpers are bound twice, once for a game object and once for a transform, and the
    // transform form goes through Of. Where a shorter form exists, it calls the helper without the
    // missing arguments, so the defaults stay in Utility and are not repeated here. SetGraying
    // tells its three-argument forms apart by type: a bool means children, a colour means the
    // tint.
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
                                // The return type is written out so that the shader is handed over
                                // as its base class Asset.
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
                    // The scale is left out here, so the value Utility itself uses for a missing
                    // scale applies.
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
            // The objects MethodSet takes come first (nil fits them too and reads as nothing).
            D::StaticMethod(
                "MethodSet",
                [](int index, engine::CameraPipelineData* data, lua::Value p2, engine::Camera* cam,
                   lua::Value p4) {
                    // Used when the first argument is pipeline data and the fourth a camera. Both
                    // keep their pointers in the parameters, while the other two are reduced to
                    // text.
                    return MethodSet(index, ObjectParam(data), ValueParam(p2), ObjectParam(cam),
                                     ValueParam(p4));
                },
                [](int index, engine::Camera* base, lua::Value p2, engine::Camera* cam, lua::Value p4) {
                    // The same split as above, with a camera as the first object.
                    return MethodSet(index, ObjectParam(base), ValueParam(p2), ObjectParam(cam),
                                     ValueParam(p4));
                },
                [](int index, engine::CameraPipelineData* data, lua::Value p2, lua::Value p3, lua::Value p4) {
                    // Takes over when the fourth argument is not a camera: it is then read as a
                    // plain value, and only the first argument carries a component.
                    return MethodSet(index, ObjectParam(data), ValueParam(p2), ValueParam(p3),
                                     ValueParam(p4));
                },
                [](int index, engine::Camera* base, lua::Value p2, lua::Value p3, lua::Value p4) {
                    return MethodSet(index, ObjectParam(base), ValueParam(p2), ValueParam(p3),
                                     ValueParam(p4));
                },
                [](int index, Vector3 centre, lua::Value p2, lua::Value p3, lua::Value p4) {
                    // A vector needs its own form because ValueParam handles only text, numbers
                    // and booleans. The parameter carries the vector twice, as text and as
                    // numbers, with a null component between them.
                    Utility::MethodParam p1{ValueText({centre.x, centre.y, centre.z}), nullptr, centre};
                    return MethodSet(index, p1, ValueParam(p2), ValueParam(p3), ValueParam(p4));
                },
                [](int index, lua::Value p1, lua::Value p2, lua::Value p3, lua::Value p4) {
                    // Must stay last: lua::Value accepts anything, so placed earlier it would take
                    // the calls meant for the typed forms, and their objects would lose pointer
                    // and text.
                    return MethodSet(index, ValueParam(p1), ValueParam(p2), ValueParam(p3), ValueParam(p4));
                }),
            D::StaticMethod("NewModelMaterial",
                            [](GO go) {
                                // A vector of one pointer type does not convert to a vector of
                                // another, even when the pointers do. The list is therefore
                                // rebuilt one entry at a time, with Asset as the element type.
                                std::vector<std::shared_ptr<engine::Asset>> out;
                                // NewModelMaterial is called once, and its result lives until the
                                // loop ends.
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
                    // Only the transform is converted. The screen coordinates and the camera pass
                    // through unchanged, so both forms give the same result for the same object.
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
                    // Only the second argument goes through Of; the first is already a game
                    // object. The four numbers keep their order, x1, y1, x2, y2.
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
                    // The full form. The colour comes before the children flag, so a script that
                    // wants both must pass them in that order.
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
