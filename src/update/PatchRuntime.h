// The code hot-patching runtime as seen by the update: it verifies a downloaded patch file
// against the publisher's reference for its version, and applies a verified one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include "engine/core/Hook.h"

#include "engine/core/Bytes.h"

namespace moonport {

// Process-wide, main-thread only. The runtime installs both operations at start-up; until it
// does, every patch fails verification (and is therefore deleted, never loaded).
class PatchRuntime {
  public:
    PatchRuntime() = delete;

    // True when the file at patchPath is the publisher's patch for dllVersion; otherwise false
    // with the reason in error.
    using VerifyFunction =
        std::function<bool(const std::string& patchPath, int dllVersion, std::string& error)>;
    // Loads the (verified) patch file into the running code; false with the reason in error.
    using ApplyFunction = std::function<bool(const std::string& patchPath, std::string& error)>;

    static engine::Hook<bool(const std::string& patchPath, int dllVersion, std::string& error)> Verify;
    static engine::Hook<bool(const std::string& patchPath, std::string& error)> Apply;
    // Checks a detached signature of a published file (the version lists) by its name and
    // bytes with the key of the code patch; false with the reason in error. An optional
    // capability rather than wiring: set only when the deployment configured its own public key,
    // empty otherwise (the lists are then taken unsigned unless signatures are required).
    using SignatureFunction = std::function<bool(const std::string& name, engine::ByteView bytes,
                                                 engine::ByteView signature, std::string& error)>;
    static SignatureFunction VerifySignature;

    // Back to the defaults that refuse every patch (tests).
    static void Reset();
};

}  // namespace moonport
