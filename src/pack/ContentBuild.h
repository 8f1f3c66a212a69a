// The content build: turns a content source into what the client reads (bundles, the three
// manifests, the virtual disk "res" and its list "ver", "version", the extra-files list, the
// signed code patch and the first-start packs), writing every file with the client's own codecs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/SourceTree.h"

namespace moonport::pack {

struct PackOptions {
    std::filesystem::path source;
    std::filesystem::path output;
    std::int32_t resVersion = 0;
    std::int32_t dllVersion = 0;
    // "extra/<package>/" of the extra files; unset: the "pack.package" setting, else 1.
    std::optional<std::int32_t> package;
    // The package form for clients with the virtual disk on: bundles only inside "res". The three
    // manifest bundles and the shader bundle stay beside it: start-up opens them before the disk.
    bool vfs = false;
    // Also the enciphered first-start index, its 19 packs and the start-up archive.
    bool firstStart = false;
    // A key file ("key = value" lines) loaded into the build settings before anything is built.
    std::optional<std::filesystem::path> keys;
};

struct PackResult {
    std::vector<std::string> files;  // every file of the output, relative to it, sorted
    std::size_t bundles = 0;         // bundles in "ver" (script, assets and manifest bundles)
    std::int64_t diskBytes = 0;      // size of "res"
    bool patch = false;              // a code patch was written
};

class ContentBuild {
  public:
    ContentBuild() = delete;

    // The whole build: loads the keys, reads the source, writes into a new directory next to the
    // output and then puts it in place of the output. An existing output is replaced only when
    // it is empty or an earlier build's output. Raises PackError; the output is unchanged then.
    static PackResult Pack(const PackOptions& options);

    // Writes the build of `tree` into the existing, empty directory `dir`. Raises PackError
    // naming the source file for content the client could not read.
    static PackResult Write(const SourceTree& tree, const PackOptions& options,
                            const std::filesystem::path& dir);
};

}  // namespace moonport::pack
