// The JSON object format of scenes and layouts: named objects with their hierarchy, transform,
// active flag and components with field values. Component types register a factory by name;
// fields are applied before the objects become active, so Awake sees them.
//
//   { "name": "Start",
//     "objects": [ { "name": "GameInit", "active": true, "position": [0, 0, 0],
//                    "components": [ { "type": "GameInit", "fields": { "checkVersion": true } } ],
//                    "children": [ ... ] } ] }
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/core/GameObject.h"
#include "engine/core/Scene.h"

namespace engine {

class Component;
class GameObject;

class ComponentTypes {
  public:
    // Adds the component named by `type` to `owner` and applies `fields` (an object, maybe empty).
    using Factory = std::function<Component*(GameObject* owner, const nlohmann::json& fields)>;

    static void Register(std::string type, Factory factory);
    static bool Has(std::string_view type);
    static Component* Create(std::string_view type, GameObject* owner, const nlohmann::json& fields);

    // Whether the object of a registered type gets a rectangle transform (interface types do).
    enum class Shape { Rect, Plain };

    // Registers T under `type`: the factory adds a T and hands it the entry's fields through
    // T::ApplyFields, after making the transform a rectangle for Shape::Rect.
    template <class T>
    static void RegisterWithFields(std::string type, Shape shape = Shape::Rect) {
        Register(std::move(type), [shape](GameObject* owner, const nlohmann::json& fields) -> Component* {
            if (shape == Shape::Rect) {
                owner->transform().MakeRect();
            }
            T* made = owner->AddComponent<T>();
            made->ApplyFields(fields);
            return made;
        });
    }
};

class SceneFile {
  public:
    // Builds the objects of `layout` (one object, or an array of them) under `parent` (null:
    // the active scene's root). Returns the first object made. Throws std::runtime_error naming
    // `origin` for an unknown component type or a malformed entry; nothing is left behind then.
    static GameObject* Instantiate(const nlohmann::json& layout, GameObject* parent, std::string_view origin);

    // Reads a scene file and loads it as a new scene.
    static Scene* Load(const std::filesystem::path& path, LoadSceneMode mode = LoadSceneMode::Single);
    static Scene* LoadText(std::string_view text, std::string_view origin,
                           LoadSceneMode mode = LoadSceneMode::Single);
};

// Field helpers for factories: read a value when present, keep the default otherwise.
template <class T>
void ReadField(const nlohmann::json& fields, const char* name, T& out) {
    if (auto it = fields.find(name); it != fields.end() && !it->is_null()) {
        out = it->get<T>();
    }
}

}  // namespace engine
