// The package a content source tree runs as on the desktop (moonport run --source): the tree
// built into DATA/source-package (bundles, manifests, the Raw/ files such as the first scene),
// with the tree's Lua folder linked in, so scripts are read from the tree itself.
#pragma once

#include <filesystem>
#include <string>

namespace moonport::player {

struct SourcePackage {
    std::filesystem::path tree;     // the source tree, absolute
    std::filesystem::path package;  // DATA/source-package
};

// Builds `source` into `data`/source-package and links the scripts in. Throws std::runtime_error
// with the reason (no Lua folder, a build error naming its file, no first scene).
SourcePackage BuildSourcePackage(const std::filesystem::path& source, const std::filesystem::path& data);
// Builds the tree again into the same place (after a change). Throws as BuildSourcePackage; the
// package is unchanged then.
void RebuildSourcePackage(const SourcePackage& built);

}  // namespace moonport::player
