#include "assets/BundleSet.h"

#include "assets/Assets.h"
#include "assets/BundleRequest.h"

namespace moonport {

void LoadDependencies(const std::string& bundleName, bool async,
                      std::vector<std::shared_ptr<BundleRequest>>& deps) {
    for (const auto& dep : Assets::GetAllDependencies(bundleName)) {
        auto child = async ? Assets::LoadBundleAsync(dep) : Assets::LoadBundle(dep);
        // A dependency without a request is left out, so it does not count in the mean either.
        if (child) {
            deps.push_back(std::move(child));
        }
    }
}

float MeanProgress(const std::shared_ptr<BundleRequest>& main,
                   const std::vector<std::shared_ptr<BundleRequest>>& deps) {
    float sum = main ? main->progress() : 0.0f;
    for (auto& c : deps) {
        sum += c ? c->progress() : 0.0f;
    }
    // The 1 stands for the main bundle and keeps the divisor above zero. With main at 1.0 and
    // dependencies at 0.5 and 0.0 the mean is 1.5 / 3 = 0.5.
    return sum / static_cast<float>(deps.size() + 1);
}

float BundlesThenLoadProgress(const std::shared_ptr<BundleRequest>& main,
                              const std::vector<std::shared_ptr<BundleRequest>>& deps,
                              std::optional<float> load) {
    return load ? 0.3f + 0.7f * *load : 0.3f * MeanProgress(main, deps);
}

void ReleaseAll(std::shared_ptr<BundleRequest>& main, std::vector<std::shared_ptr<BundleRequest>>& deps) {
    if (main) {
        main->Release();
        main.reset();
    }
    for (auto& c : deps) {
        if (c) {
            c->Release();
        }
    }
    deps.clear();
}

}  // namespace moonport
