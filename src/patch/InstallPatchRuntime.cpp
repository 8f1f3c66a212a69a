#include "patch/LuaPatchRuntime.h"
#include "update/PatchRuntime.h"

namespace moonport {

void InstallPatchRuntime() {
    PatchRuntime::Verify = LuaPatchRuntime::VerifyFile;
    PatchRuntime::Apply = LuaPatchRuntime::ApplyFile;
}

}  // namespace moonport
