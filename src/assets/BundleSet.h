// A bundle request with the requests of its dependencies: what asset and scene requests hold
// while they load from a bundle.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/BundleRequest.h"

namespace moonport {

// Adds, with a reference taken each, the requests of the dependencies of `bundleName`.
void LoadDependencies(const std::string& bundleName, bool async,
                      std::vector<std::shared_ptr<BundleRequest>>& deps);
// The mean progress of the bundle and its dependencies (a missing request counts as 0).
float MeanProgress(const std::shared_ptr<BundleRequest>& main,
                   const std::vector<std::shared_ptr<BundleRequest>>& deps);
// The progress of a request that loads its bundles (the first 30 %), then its asset or scene
// from them (the rest, by `load`'s progress once that has started).
float BundlesThenLoadProgress(const std::shared_ptr<BundleRequest>& main,
                              const std::vector<std::shared_ptr<BundleRequest>>& deps,
                              std::optional<float> load);

// Where a walk over a bundle and its dependencies stopped.
struct BundleWait {
    std::shared_ptr<BundleRequest> pending;  // the first one not done yet; null once all are
    bool failed = false;                     // the check refused a done one: the walk ended there
};

// Walks the bundle, then its dependencies in order, up to the first one not done yet; `check`
// sees each done one and returns false to end the walk there (the bundle failed).
template <class Check>
BundleWait WaitForBundles(const std::shared_ptr<BundleRequest>& main,
                          const std::vector<std::shared_ptr<BundleRequest>>& deps, Check&& check) {
    BundleWait wait;
    auto visit = [&](const std::shared_ptr<BundleRequest>& request) {
        if (!request->isDone()) {
            wait.pending = request;
            return false;
        }
        wait.failed = !check(*request);
        return !wait.failed;
    };
    if (visit(main)) {
        for (const auto& dep : deps) {
            if (!visit(dep)) {
                break;
            }
        }
    }
    return wait;
}

// Gives back every reference and empties both.
void ReleaseAll(std::shared_ptr<BundleRequest>& main, std::vector<std::shared_ptr<BundleRequest>>& deps);

}  // namespace moonport
