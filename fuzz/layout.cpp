// Arbitrary text as a layout (one object, an array, or a document with "objects") and as a scene
// file, built with every component type the shell registers. A build either succeeds or throws,
// with nothing left behind; what was built is then destroyed. No frame runs, so no component starts (a scene
// may name the boot component, which would reach for servers).
#include <cstdint>
#include <exception>
#include <set>
#include <string_view>

#include "FuzzSupport.h"
#include "engine/content/Asset.h"
#include "engine/content/SceneFile.h"
#include "engine/core/Application.h"
#include "engine/core/Clock.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/core/Scene.h"
#include "engine/loop/FrameLoop.h"
#include "shell/Shell.h"

namespace {

std::set<engine::GameObject*> Roots() {
    const auto roots = engine::SceneManager::AllRootObjects();
    return {roots.begin(), roots.end()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::Log::SetEnabled(false);
    engine::Application::Instance().SetClock(std::make_shared<engine::ManualClock>());
    moonport::app::Shell::Install({});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto before = Roots();
    try {
        auto layout = engine::GameObjectTemplate::Parse(text, "fuzz-layout");
        fuzz::Check(layout->Instantiate(nullptr) != nullptr);
        for (engine::GameObject* object : Roots()) {
            if (before.count(object) == 0) {
                engine::DestroyImmediate(object);
            }
        }
    } catch (const std::exception&) {
    }
    fuzz::Check(Roots() == before);
    try {
        engine::SceneFile::LoadText(text, "fuzz-scene", engine::LoadSceneMode::Single);
    } catch (const std::exception&) {
    }
    engine::FrameLoop::Reset();
    return 0;
}
