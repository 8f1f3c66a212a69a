/*
 * Defines the hooks through which the update verifies and applies a code patch. Their defaults
 * return false with a reason, so an unwired hook looks like a refused patch.
 */
#include "update/PatchRuntime.h"

#include "update/Defaults.h"

namespace moonport {
namespace {

bool RefuseVerify(const std::string&, int, std::string& error) {
    error = update_defaults::kNoPatchRuntime;
    return false;
}

bool RefuseApply(const std::string&, std::string& error) {
    error = update_defaults::kNoPatchRuntime;
    return false;
}

}  // namespace

engine::Hook<bool(const std::string&, int, std::string&)> PatchRuntime::Verify{"PatchRuntime.Verify",
                                                                               RefuseVerify};
engine::Hook<bool(const std::string&, std::string&)> PatchRuntime::Apply{"PatchRuntime.Apply", RefuseApply};

// Starts empty and has no refusing default, so it must be tested before a call.
PatchRuntime::SignatureFunction PatchRuntime::VerifySignature;

void PatchRuntime::Reset() {
    Verify = nullptr;
    Apply = nullptr;
    VerifySignature = nullptr;
}

}  // namespace moonport
