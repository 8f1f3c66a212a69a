// The code hot-patching runtime as seen by the update: it verifies a downloaded patch file
// against the publisher's reference for its version, and applies a verified one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

    // The largest patch file the runtime reads (a download is cut off past it).
    using MaxSizeFunction = std::function<std::int64_t()>;
    // Checks a detached signature of a published file (the version lists) by its name and
    // bytes with the key of the code patch; false with the reason in error. Installed only when
    // the deployment set its own public key; empty otherwise.
    using SignatureFunction = std::function<bool(const std::string& name, engine::ByteView bytes,
                                                 engine::ByteView signature, std::string& error)>;

    static VerifyFunction Verify;
    static ApplyFunction Apply;
    static MaxSizeFunction MaxSize;
    static SignatureFunction VerifySignature;

    // Back to the defaults that refuse every patch (tests).
    static void Reset();
};

}  // namespace moonport
