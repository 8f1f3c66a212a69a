// A bundle request with the requests of its dependencies: what asset and scene requests hold
// while they load from a bundle.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace moonport {

class BundleRequest;

// Adds, with a reference taken each, the requests of the dependencies of `bundleName`.
void LoadDependencies(const std::string& bundleName, bool async,
                      std::vector<std::shared_ptr<BundleRequest>>& deps);
// The mean progress of the bundle and its dependencies (a missing request counts as 0).
float MeanProgress(const std::shared_ptr<BundleRequest>& main,
                   const std::vector<std::shared_ptr<BundleRequest>>& deps);
// Gives back every reference and empties both.
void ReleaseAll(std::shared_ptr<BundleRequest>& main, std::vector<std::shared_ptr<BundleRequest>>& deps);

}  // namespace moonport
