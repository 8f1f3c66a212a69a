/*
 * Points the update's static patch hooks at LuaPatchRuntime, so the update code checks and applies
 * patches through them. The hook for list signatures stays null unless the public key setting is
 * present.
 */
#include "engine/core/BuildSettings.h"
#include "patch/Defaults.h"
#include "patch/LuaPatchRuntime.h"
#include "patch/PatchKeys.h"
#include "update/PatchRuntime.h"

namespace moonport {

void InstallPatchRuntime() {
    PatchRuntime::Verify = LuaPatchRuntime::VerifyFile;
    PatchRuntime::Apply = LuaPatchRuntime::ApplyFile;
    // Lists are checked with the patch's key only where the deployment set its own.
    PatchRuntime::VerifySignature = nullptr;
    if (PublicKeyConfigured()) {
        PatchRuntime::VerifySignature = [](const std::string& name, engine::ByteView bytes,
                                           engine::ByteView signature, std::string& error) {
            // PublicKeyFromSettings throws on a malformed setting; callers of the hook get false
            // and the reason instead.
            try {
                if (VerifyDetached(name, bytes, signature, PublicKeyFromSettings())) {
                    return true;
                }
                error = "its signature does not match";
            } catch (const std::exception& e) {
                error = e.what();
            }
            return false;
        };
    }
}

}  // namespace moonport
