// The package a content source tree runs as on the desktop (moonport run --source): the tree
// built into DATA/source-package (bundles, manifests, the Raw/ files such as the first scene),
// with the tree's Lua folder linked in, so scripts are read from the tree itself.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace moonport::player {

struct SourcePackage {
    std::filesystem::path tree;     // the source tree, absolute
    std::filesystem::path package;  // DATA/source-package
};

// Why a tree did not become a package: `status` 2 for a usage error (no such tree), 1 for a
// content error (a script that does not compile, a broken layout, no first scene).
struct SourceError : std::runtime_error {
    SourceError(const std::string& text, int status) : std::runtime_error(text), status(status) {}
    int status;
};

// Builds `source` into `data`/source-package and links the scripts in. Throws SourceError.
SourcePackage BuildSourcePackage(const std::filesystem::path& source, const std::filesystem::path& data);
// Builds the tree again into the same place (after a change). Throws SourceError; the package is
// unchanged then.
void RebuildSourcePackage(const SourcePackage& built);

}  // namespace moonport::player
