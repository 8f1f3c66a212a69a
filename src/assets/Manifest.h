// The manifest records (which bundles exist, what each needs, where each asset lives), the update
// types of bundles for the content build, and their one codec: a self-describing record stream in
// CBOR that names each class and each field, plus the JSON form of the development loader.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Bytes.h"

namespace engine {
class TextAsset;
}

namespace moonport {

// Bytes that are not a manifest (truncated, malformed, of another class, with unsafe names or
// broken positions). The message names the file and what is wrong.
class ManifestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct AssetRef {
    std::string name;         // file name within its directory, with extension
    std::int32_t bundle = 0;  // position in Manifest::bundles
    std::int32_t dir = 0;     // position in Manifest::dirs

    bool operator==(const AssetRef&) const = default;
};

struct BundleRef {
    std::string name;                // "assets/ui/material.bndlpak"
    std::int32_t id = 0;             // carried for the content build
    std::vector<std::int32_t> deps;  // positions in Manifest::bundles, in load order
    std::int64_t len = 0;            // carried for the content build
    std::string hash;                // carried for the content build

    bool operator==(const BundleRef&) const = default;
};

// The classes a record stream may hold.
enum class RecordClass { Manifest, AssetRef, BundleRef, UpdateTypeManifest, UpdateBundleRef };

// The type resolver of the binary reader: the recorded module name is ignored and the type name is
// looked up among our own classes, so a stream written by a build tool in another module still
// reads into these records.
class UBinder {
  public:
    std::optional<RecordClass> BindToType(std::string_view moduleName, std::string_view typeName) const;
};

struct Manifest {
    std::vector<std::string> activeVariants;
    std::vector<std::string> dirs;
    std::vector<AssetRef> assets;
    std::vector<BundleRef> bundles;

    bool operator==(const Manifest&) const = default;

    // The record stream, each class recorded under `moduleName` (empty: the configured module).
    engine::Bytes ToBytes(std::string_view moduleName = {}) const;
    // Reads a record stream; `origin` names the bytes in errors. With a binder the module names
    // are ignored; without, they must be our own. Raises ManifestError.
    static Manifest FromBytes(engine::ByteView bytes, std::string_view origin, const UBinder* binder);

    // The development form: a JSON object whose keys are the field names. Missing keys keep their
    // empty values; values of the wrong kind raise ManifestError.
    std::string ToJson() const;
    static Manifest FromJson(std::string_view text, std::string_view origin);

    // Raises ManifestError naming `origin` for an unsafe bundle, directory or asset name (absolute,
    // or with a ".." segment) and for a directory or dependency position out of range. Asset bundle
    // positions are not checked here: the merge skips such assets with a logged error.
    void Validate(std::string_view origin) const;

    // The loaders. The start-up one: the bytes of a loaded text asset, read with the resolver;
    // `origin` names them in errors (empty: the asset's name).
    static Manifest LoadByteToManifest(const engine::TextAsset& asset, std::string_view origin = {});
    // A record stream file read without the resolver; a missing file is created empty first (and
    // then fails to read as a manifest).
    static Manifest LoadBinToManifest(const std::string& path);
    // Development: "Assets/ManifestJ.bytes" of the working directory as JSON.
    static Manifest LoadJsonToManifest();
    // Development: "Assets/ManifestB.bytes" of the working directory, without the resolver.
    static Manifest LoadByteToManifestTest();
};

struct UpdateBundleRef {
    std::string name;
    std::int32_t updateType = 0;  // UpdateType: builtIn 0, update 1, laterUpdate 2, laterSelectUpdate 3

    bool operator==(const UpdateBundleRef&) const = default;
};

// The update type of each bundle, as the content build records it beside the manifest. The client
// takes update types from the version lists instead.
struct UpdateTypeManifest {
    std::vector<UpdateBundleRef> bundles;

    bool operator==(const UpdateTypeManifest&) const = default;

    engine::Bytes ToBytes(std::string_view moduleName = {}) const;
    static UpdateTypeManifest FromBytes(engine::ByteView bytes, std::string_view origin,
                                        const UBinder* binder);
};

}  // namespace moonport
