/*
 * Turns JSON scene descriptions into live game objects. Text is parsed and checked first, then a
 * scene is created and made active, and the nodes under "objects" are built recursively with their
 * transforms, components and children. Components come from factories in a table shared by the
 * whole program, so a type must be registered before a layout that names it is built. Objects are
 * switched off as they are built, and their requested flags are applied only once the whole layout
 * has succeeded.
 */
#include "engine/content/SceneFile.h"

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "engine/core/GameObject.h"

namespace engine {
namespace {

// A function-local static exists from its first use, so registration during static initialisation
// works whatever the order. The transparent std::less<> lets find take a string_view without
// building a string.
std::map<std::string, ComponentTypes::Factory, std::less<>>& Factories() {
    static std::map<std::string, ComponentTypes::Factory, std::less<>> factories;
    return factories;
}

// The wrong shape, such as two numbers or an object, quietly gives the fallback, but three
// elements with a string among them make get throw, which fails the whole layout.
Vector3 ReadVector3(const nlohmann::json& v, Vector3 fallback) {
    if (!v.is_array() || v.size() != 3) {
        return fallback;
    }
    return {v[0].get<float>(), v[1].get<float>(), v[2].get<float>()};
}

Vector2 ReadVector2(const nlohmann::json& v, Vector2 fallback) {
    if (!v.is_array() || v.size() != 2) {
        return fallback;
    }
    return {v[0].get<float>(), v[1].get<float>()};
}

// Builds one object and its subtree, all inactive until the caller restores the flags.
GameObject* Build(const nlohmann::json& node, GameObject* parent, std::string_view origin,
                  std::vector<std::pair<GameObject*, bool>>& activeFlags) {
    if (!node.is_object()) {
        throw std::runtime_error("an object entry is not a JSON object");
    }
    std::string name = node.value("name", std::string("GameObject"));
    GameObject* go = GameObject::Create(name, parent);
    // The flag is recorded before any child is built, so the list holds each parent ahead of its
    // descendants. Both the rollback and the activation in InstantiateFrom rely on that order.
    activeFlags.emplace_back(go, node.value("active", true));
    go->SetActive(false);
    Transform& t = go->transform();
    // The const operator[] of the JSON type must not be given a missing key, hence the contains
    // test before each read. An absent key leaves the new object's own value.
    if (node.contains("position"))
        t.SetLocalPosition(ReadVector3(node["position"], t.localPosition()));
    if (node.contains("rotation"))
        t.SetLocalEulerAngles(ReadVector3(node["rotation"], {}));
    if (node.contains("scale"))
        t.SetLocalScale(ReadVector3(node["scale"], t.localScale()));
    // Rectangle keys: anchors and pivot first, so the anchored position counts from them.
    if (node.contains("anchorMin"))
        t.SetAnchorMin(ReadVector2(node["anchorMin"], t.anchorMin()));
    if (node.contains("anchorMax"))
        t.SetAnchorMax(ReadVector2(node["anchorMax"], t.anchorMax()));
    if (node.contains("pivot"))
        t.SetPivot(ReadVector2(node["pivot"], t.pivot()));
    if (node.contains("sizeDelta"))
        t.SetSizeDelta(ReadVector2(node["sizeDelta"], t.sizeDelta()));
    if (node.contains("anchoredPosition"))
        t.SetAnchoredPosition(ReadVector2(node["anchoredPosition"], {}));
    if (node.contains("layer"))
        go->SetLayer(node["layer"].get<int>());
    if (auto comps = node.find("components"); comps != node.end()) {
        for (auto& c : *comps) {
            std::string type = c.value("type", std::string());
            // Being static, the empty object outlives the reference bound below, and both arms of
            // the conditional are const lvalues, so the fields are not copied.
            static const nlohmann::json empty = nlohmann::json::object();
            const nlohmann::json& fields = c.contains("fields") ? c["fields"] : empty;
            // Create answers nullptr for an unknown type, so checking here turns a misspelt name
            // into an error. A null result further down can then only come from the factory
            // itself, and its "enabled" key is ignored.
            if (!ComponentTypes::Has(type)) {
                throw std::runtime_error("object '" + name + "' names the unknown component type '" + type +
                                         "'");
            }
            Component* made = ComponentTypes::Create(type, go, fields);
            if (made != nullptr && c.contains("enabled")) {
                made->SetEnabled(c["enabled"].get<bool>());
            }
        }
    }
    if (auto kids = node.find("children"); kids != node.end()) {
        for (auto& child : *kids) {
            Build(child, go, origin, activeFlags);
        }
    }
    return go;
}

}  // namespace

void ComponentTypes::Register(std::string type, Factory factory) {
    // Registering a name again replaces the earlier factory.
    Factories()[std::move(type)] = std::move(factory);
}

bool ComponentTypes::Has(std::string_view type) {
    return Factories().find(type) != Factories().end();
}

Component* ComponentTypes::Create(std::string_view type, GameObject* owner, const nlohmann::json& fields) {
    auto it = Factories().find(type);
    if (it == Factories().end()) {
        return nullptr;
    }
    return it->second(owner, fields);
}

namespace {

// Builds `layout` (one object or an array of them) under `parent`.
GameObject* InstantiateFrom(const nlohmann::json& layout, GameObject* parent, std::string_view origin) {
    std::vector<std::pair<GameObject*, bool>> activeFlags;
    std::vector<GameObject*> roots;
    auto buildRoot = [&](const nlohmann::json& node) {
        // Marks where this root's entries begin. If the first root added 3 objects and the second
        // fails midway, before is 3 and activeFlags[3] is the second root's top object. An
        // unchanged size means nothing was recorded for the failed node.
        size_t before = activeFlags.size();
        try {
            roots.push_back(Build(node, parent, origin, activeFlags));
        } catch (...) {
            if (activeFlags.size() > before) {
                roots.push_back(activeFlags[before].first);  // the partly built object
            }
            throw;
        }
    };
    try {
        if (layout.is_array()) {
            for (auto& node : layout) {
                buildRoot(node);
            }
        } else {
            buildRoot(layout);
        }
    } catch (const std::exception& e) {
        for (auto* r : roots) {
            DestroyImmediate(r);
        }
        throw std::runtime_error("Failed to load objects from '" + std::string(origin) + "': " + e.what() +
                                 ".");
    }
    // Children first, then parents: each object wakes with its subtree already configured.
    for (auto it = activeFlags.rbegin(); it != activeFlags.rend(); ++it) {
        // Roots wait for the second loop. With A holding B holding C the list is A, B, C: this
        // loop sets C, then B, and the next one sets A. Comparing with parent as well recognises
        // roots placed under an existing object.
        if (it->first->parent() == nullptr || it->first->parent() == parent)
            continue;
        it->first->SetActive(it->second);
    }
    for (auto& [go, active] : activeFlags) {
        if (go->parent() == nullptr || go->parent() == parent)
            go->SetActive(active);
    }
    // With several roots only the first is returned; an empty array gives nullptr.
    return roots.empty() ? nullptr : roots.front();
}

}  // namespace

GameObject* SceneFile::Instantiate(const nlohmann::json& layout, GameObject* parent,
                                   std::string_view origin) {
    return InstantiateFrom(layout, parent, origin);
}

Scene* SceneFile::LoadText(std::string_view text, std::string_view origin, LoadSceneMode mode) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        throw std::runtime_error("Failed to read scene '" + std::string(origin) + "': " + e.what() + ".");
    }
    // Everything up to here runs before a scene is created, so malformed text leaves the loaded
    // scenes as they were.
    if (!doc.is_object() || !doc.contains("objects") || !doc["objects"].is_array()) {
        throw std::runtime_error("Failed to read scene '" + std::string(origin) +
                                 "': it has no \"objects\" array.");
    }
    Scene* scene =
        SceneManager::CreateScene(doc.value("name", std::string("Scene")), mode, std::string(origin));
    // Instantiate is not told which scene to fill, so the new one has to be active before the
    // objects are built.
    SceneManager::SetActiveScene(scene);
    try {
        SceneFile::Instantiate(doc["objects"], nullptr, origin);
    } catch (...) {
        SceneManager::UnloadScene(scene);
        throw;
    }
    return scene;
}

Scene* SceneFile::Load(const std::filesystem::path& path, LoadSceneMode mode) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Failed to read scene '" + path.string() + "': cannot open the file.");
    }
    std::stringstream buffer;
    // An empty file leaves the buffer empty, and LoadText then reports it as a parse error under
    // this path.
    buffer << in.rdbuf();
    return LoadText(buffer.str(), path.string(), mode);
}

}  // namespace engine
