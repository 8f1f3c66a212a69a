// The asset manager: where bundles are read from (package directory, update directory, virtual
// disk, content server), one shared request per asset and bundle, and the per-frame driver.
#pragma once

#include <string>

#include "engine/core/Component.h"
#include "engine/routine/Routine.h"

namespace moonport {

class Assets : public engine::Component {
  public:
    static inline const std::string Extension = ".bndlpak";
    static inline const std::string ManifestAbName = "manifest.bndlpak";
    static inline const std::string ArtResManifestAbName = "artresmanifest.bndlpak";
    static inline const std::string UnResManifestAbName = "unresmanifest.bndlpak";
    static inline const std::string TAG = "[Assets]";

    // Package and update directories, each ending with the directory separator.
    static inline std::string basePath;
    static inline std::string updatePath;
    static inline bool runtimeMode = true;

    // Creates the driving "Assets" object (kept across scene changes) and the default paths.
    static void Initialize();
    // Loads the manifests (a frame-stepped routine).
    static engine::Routine InitManifest(bool isRun = false);

    const char* TypeName() const override { return "Assets"; }
};

}  // namespace moonport
