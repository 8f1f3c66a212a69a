/*
 * Turns a content source tree into a package folder the game can run from. BuildSourcePackage
 * checks the tree, fixes both paths and calls Build; RebuildSourcePackage calls Build again with
 * those same paths and skips the checks.
 */
#include "player/SourcePackage.h"

#include "engine/core/Log.h"
#include "pack/ContentBuild.h"

namespace moonport::player {
namespace fs = std::filesystem;
namespace {

// `shown` is the tree's name in error texts: the path as given on the first build, the absolute
// one on a rebuild.
std::size_t Build(const SourcePackage& built, const std::string& shown) {
    pack::PackOptions build;
    build.source = built.tree;
    build.output = built.package;
    std::size_t bundles = 0;
    try {
        bundles = pack::ContentBuild::Pack(build).bundles;
    } catch (const std::exception& e) {
        throw SourceError("Failed to build the source tree '" + shown + "': " + e.what(), 1);
    }
    std::error_code ec;
    // Clears the last build's link, as creating one over an existing name fails. remove_all
    // deletes a symbolic link itself and does not follow it, so the tree's scripts stay.
    fs::remove_all(built.package / "Lua", ec);
    fs::create_directory_symlink(built.tree / "Lua", built.package / "Lua", ec);
    if (ec) {
        throw SourceError("Failed to link the scripts of '" + shown + "': " + ec.message() + ".", 1);
    }
    return bundles;
}

}  // namespace

SourcePackage BuildSourcePackage(const fs::path& source, const fs::path& data) {
    std::error_code ec;
    SourcePackage built;
    // Made absolute because a relative link target would be resolved from the package folder, not
    // from the working directory.
    built.tree = fs::absolute(source, ec);
    if (!fs::is_directory(built.tree, ec)) {
        throw SourceError("Failed to run the source tree '" + source.string() + "': it is not a folder.", 2);
    }
    if (!fs::is_directory(built.tree / "Lua", ec)) {
        throw SourceError("Failed to run the source tree '" + source.string() + "': it has no Lua folder.",
                          2);
    }
    built.package = fs::absolute(data, ec) / "source-package";
    const std::size_t bundles = Build(built, source.string());
    engine::Log::Info("[App] Built '" + source.string() + "' into '" + built.package.string() + "' (" +
                      std::to_string(bundles) + " bundles); scripts come from '" +
                      (built.tree / "Lua").string() + "'.");
    // Looked for in the package, so it can only be checked after the build.
    if (!fs::is_regular_file(built.package / "Start.scene", ec)) {
        throw SourceError(
            "Failed to run the source tree '" + source.string() + "': it has no first scene Raw/Start.scene.",
            1);
    }
    return built;
}

void RebuildSourcePackage(const SourcePackage& built) {
    Build(built, built.tree.string());
}

}  // namespace moonport::player
