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

PatchRuntime::VerifyFunction PatchRuntime::Verify = RefuseVerify;
PatchRuntime::ApplyFunction PatchRuntime::Apply = RefuseApply;
PatchRuntime::MaxSizeFunction PatchRuntime::MaxSize;
PatchRuntime::SignatureFunction PatchRuntime::VerifySignature;

void PatchRuntime::Reset() {
    Verify = RefuseVerify;
    Apply = RefuseApply;
    MaxSize = nullptr;
    VerifySignature = nullptr;
}

}  // namespace moonport
