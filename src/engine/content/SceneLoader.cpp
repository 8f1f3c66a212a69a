/*
 * Resolves a scene name to a source, reads that source as JSON and hands it to SceneFile to build.
 * Loaded bundles are searched before the built-in list, so a bundle's scene hides a built-in one
 * of the same name. The direct load runs these steps in one call; the asynchronous one resolves
 * the name at once and leaves reading and building to later steps of an operation. Unloading
 * likewise finds the scene first and removes it in a step.
 */
#include "engine/content/SceneLoader.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/content/AssetBundle.h"
#include "engine/content/SceneFile.h"
#include "engine/core/Log.h"

namespace engine {
namespace {

// Only ASCII letters change, whatever the locale; the bytes of multi-byte UTF-8 characters pass
// through.
std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// Cuts the folders, with either slash, and the last extension: "levels/Boss.v2.json" gives
// "Boss.v2". A name whose only dot comes first, such as ".start", is kept whole.
std::string StemOf(std::string_view name) {
    auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    auto dot = name.find_last_of('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

// Reasons thrown by ReadScene end in a full stop and Fail adds its own, so without this the log
// line would end in two.
std::string WithoutFinalStop(std::string text) {
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

struct BuiltInScene {
    std::string name;
    std::filesystem::path file;
};

std::vector<BuiltInScene>& BuiltIns() {
    static std::vector<BuiltInScene> scenes;
    return scenes;
}

// Where a scene's text comes from, and the name and path the loaded scene gets.
struct SceneSource {
    // Weak, so a waiting load does not keep an unloaded bundle alive; ReadScene must lock it and
    // handle its absence.
    std::weak_ptr<AssetBundle> bundle;
    std::string entryName;
    std::filesystem::path file;
    std::string sceneName;
    std::string path;
};

std::optional<SceneSource> FindSource(std::string_view sceneName) {
    for (auto& bundle : AssetBundle::GetAllLoadedAssetBundles()) {
        if (const BundleEntry* e = bundle->FindScene(sceneName)) {
            SceneSource src;
            src.bundle = bundle;
            src.entryName = e->name;
            src.path = e->name;
            // Keep the caller's spelling when it named the scene, so a lookup by that name finds it.
            std::string stem = StemOf(e->name);
            // For the entry "levels/Start.json", asking for "start" names the scene "start", while
            // asking for the whole entry name gives the stem "Start".
            src.sceneName = Lower(stem) == Lower(sceneName) ? std::string(sceneName) : stem;
            return src;
        }
    }
    for (auto& b : BuiltIns()) {
        if (Lower(b.name) == Lower(sceneName)) {
            SceneSource src;
            src.file = b.file;
            src.sceneName = b.name;
            src.path = b.file.string();
            return src;
        }
    }
    return std::nullopt;
}

SceneSource RequireSource(std::string_view sceneName) {
    auto src = FindSource(sceneName);
    if (!src) {
        throw std::runtime_error(
            "Scene '" + std::string(sceneName) +
            "' couldn't be loaded because it has not been added to the build settings or "
            "the bundle has not been loaded.");
    }
    return *src;
}

nlohmann::json ReadScene(const SceneSource& src) {
    std::string text;
    if (!src.file.empty()) {
        std::ifstream in(src.file, std::ios::binary);
        if (!in) {
            throw std::runtime_error("Failed to read scene '" + src.path + "': cannot open the file.");
        }
        std::stringstream buffer;
        buffer << in.rdbuf();
        text = buffer.str();
    } else {
        auto bundle = src.bundle.lock();
        const BundleEntry* e = bundle ? bundle->FindScene(src.entryName) : nullptr;
        if (e == nullptr) {
            throw std::runtime_error("Failed to read scene '" + src.path +
                                     "': its bundle has been unloaded.");
        }
        Bytes bytes = bundle->ReadEntry(*e);
        text = ToText(bytes);
    }
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        throw std::runtime_error("Failed to read scene '" + src.path + "': " + e.what() + ".");
    }
    // BuildScene writes a "name" key, which throws on a JSON array, so anything but an object is
    // refused here. The "objects" array is checked later, by LoadText.
    if (!doc.is_object()) {
        throw std::runtime_error("Failed to read scene '" + src.path + "': it is not a JSON object.");
    }
    return doc;
}

Scene* BuildScene(nlohmann::json doc, const SceneSource& src, LoadSceneMode mode) {
    doc["name"] = src.sceneName;
    // Taken before loading, because LoadText makes the new scene active; an additive load then
    // puts this one back.
    Scene* previous = SceneManager::GetActiveScene();
    Scene* scene = SceneFile::LoadText(doc.dump(), src.path, mode);
    if (mode == LoadSceneMode::Additive && previous != nullptr) {
        SceneManager::SetActiveScene(previous);
    }
    return scene;
}

class SceneLoadOperation : public AsyncOperation {
  public:
    SceneLoadOperation(SceneSource src, LoadSceneMode mode) : src_(std::move(src)), mode_(mode) {}

    static void Launch(const std::shared_ptr<AsyncOperation>& op) { Start(op); }

  private:
    // Works in two stages marked by read_: the first reads and parses, the second builds, and with
    // activation already allowed both happen in one call. While activation is withheld, each call
    // returns early and the parsed document waits in doc_.
    void Step() override {
        if (!read_) {
            try {
                doc_ = ReadScene(src_);
            } catch (const std::exception& e) {
                Fail(e.what());
                return;
            }
            read_ = true;
            SetProgress(0.9f);
        }
        if (!allowSceneActivation) {
            return;
        }
        try {
            BuildScene(std::move(doc_), src_, mode_);
        } catch (const std::exception& e) {
            Fail(e.what());
            return;
        }
        Finish();
    }

    // False in just one state: the text has been read and activation is withheld, when Step
    // returns without doing anything.
    bool CanCompleteNow() const override { return !read_ || allowSceneActivation; }

    void Fail(const std::string& reason) {
        Log::Error("[Engine] Failed to load scene '" + src_.sceneName + "': " + WithoutFinalStop(reason) +
                   ".");
        Finish(reason);
    }

    SceneSource src_;
    LoadSceneMode mode_;
    bool read_ = false;
    nlohmann::json doc_;
};

class SceneUnloadOperation : public AsyncOperation {
  public:
    explicit SceneUnloadOperation(int handle) : handle_(handle) {}

    static void Launch(const std::shared_ptr<AsyncOperation>& op) { Start(op); }

  private:
    void Step() override {
        // The scene is searched for by handle, because a Scene pointer kept since the request
        // could dangle by now.
        for (int i = 0; i < SceneManager::sceneCount(); ++i) {
            Scene* s = SceneManager::GetSceneAt(i);
            if (s->handle() == handle_) {
                SceneManager::UnloadScene(s);
                break;
            }
        }
        Finish();  // a scene that went away meanwhile (a single load) needs nothing more
    }

    int handle_;
};

Scene* FindLoadedScene(std::string_view sceneName) {
    if (Scene* s = SceneManager::GetSceneByName(sceneName)) {
        return s;
    }
    // The second pass ignores case and also accepts the whole path; the first match in index order
    // wins.
    std::string lower = Lower(sceneName);
    for (int i = 0; i < SceneManager::sceneCount(); ++i) {
        Scene* s = SceneManager::GetSceneAt(i);
        if (Lower(s->name()) == lower || Lower(s->path()) == lower) {
            return s;
        }
    }
    return nullptr;
}

}  // namespace

Scene* SceneLoader::LoadScene(std::string_view sceneName, LoadSceneMode mode) {
    SceneSource src = RequireSource(sceneName);
    // ReadScene finishes before BuildScene starts, so unreadable content throws while the loaded
    // scenes are still untouched.
    return BuildScene(ReadScene(src), src, mode);
}

std::shared_ptr<AsyncOperation> SceneLoader::LoadSceneAsync(std::string_view sceneName, LoadSceneMode mode) {
    auto op = std::make_shared<SceneLoadOperation>(RequireSource(sceneName), mode);
    SceneLoadOperation::Launch(op);
    return op;
}

std::shared_ptr<AsyncOperation> SceneLoader::UnloadSceneAsync(std::string_view sceneName) {
    Scene* scene = FindLoadedScene(sceneName);
    if (scene == nullptr) {
        throw std::runtime_error("Failed to unload scene '" + std::string(sceneName) +
                                 "': no loaded scene has that name.");
    }
    auto op = std::make_shared<SceneUnloadOperation>(scene->handle());
    SceneUnloadOperation::Launch(op);
    return op;
}

void SceneLoader::RegisterBuiltInScene(std::string sceneName, std::filesystem::path file) {
    auto& list = BuiltIns();
    // A name registered again, in any case, replaces its old file. The comparison must come before
    // sceneName is moved into the list.
    std::erase_if(list, [&](auto& b) { return Lower(b.name) == Lower(sceneName); });
    list.push_back({std::move(sceneName), std::move(file)});
}

void SceneLoader::ClearBuiltInScenes() {
    BuiltIns().clear();
}

// Only looks the name up, so a scene with broken content still answers true.
bool SceneLoader::CanLoad(std::string_view sceneName) {
    return FindSource(sceneName).has_value();
}

}  // namespace engine
