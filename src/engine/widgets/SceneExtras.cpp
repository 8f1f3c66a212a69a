/*
 * Translates between layer names and numbers by a linear search through a table rebuilt for each
 * lookup. The fixed layers come before those of the build setting and the first match wins, so a
 * setting entry cannot take over a built-in name or number.
 */
#include "engine/widgets/SceneExtras.h"

#include <array>
#include <utility>

#include "engine/core/BuildSettings.h"
#include "engine/widgets/UiDefaults.h"

namespace engine {
namespace {

std::vector<std::pair<std::string, int>> Layers() {
    std::vector<std::pair<std::string, int>> out = {
        {"Default", 0}, {"TransparentFX", 1}, {"Ignore Raycast", 2}, {"Water", 4}, {"UI", 5}};
    const std::string extra = BuildSettings::Get(ui_defaults::kLayersSetting, ui_defaults::kLayers);
    size_t start = 0;
    // With "8=Scene;9=Effect" the first item ends at 7 and the next starts at 8. Items without '='
    // are dropped.
    while (start < extra.size()) {
        size_t end = extra.find(';', start);
        if (end == std::string::npos) {
            end = extra.size();
        }
        std::string item = extra.substr(start, end - start);
        if (auto eq = item.find('='); eq != std::string::npos) {
            try {
                out.emplace_back(item.substr(eq + 1), std::stoi(item.substr(0, eq)));
            } catch (const std::exception&) {
                // a malformed entry names no layer
            }
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

int LayerMask::NameToLayer(std::string_view name) {
    for (auto& [n, layer] : Layers()) {
        if (n == name) {
            return layer;
        }
    }
    return -1;
}

std::string LayerMask::LayerToName(int layer) {
    for (auto& [n, l] : Layers()) {
        if (l == layer) {
            return n;
        }
    }
    return {};
}

}  // namespace engine
