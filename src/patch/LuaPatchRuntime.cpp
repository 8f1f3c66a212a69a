/*
 * Takes a patch from a file into a Lua environment. VerifyFile opens the file and keeps the parsed
 * contents, which ApplyFile takes over when it is given the same path. Apply then runs the chunks
 * at once or keeps them until OnEnvironmentCreated supplies an environment. The kept, verified and
 * applied state is static and has no lock.
 */
#include "patch/LuaPatchRuntime.h"

#include "engine/core/Log.h"
#include "lua/LuaBridge.h"
#include "lua/LuaManager.h"
#include "patch/Defaults.h"
#include "patch/PatchKeys.h"

namespace moonport {
namespace {

std::string Tag() {
    return std::string(patch_defaults::kTag);
}

}  // namespace

void LuaPatchRuntime::Run(lua::State& env, const PatchContents& contents) {
    for (const auto& chunk : contents.chunks) {
        try {
            env.DoString(chunk.code, std::string(patch_defaults::kChunkNamePrefix) + chunk.name);
        } catch (const std::exception& e) {
            throw PatchError("the patch chunk '" + chunk.name + "' failed: " + e.what());
        }
    }
    // Reached only after the last chunk ran, so a patch that fails halfway leaves the earlier
    // applied version recorded.
    applied_ = contents.dllVersion;
    engine::Log::Info(Tag() + " Applied the code patch for dll version " +
                      std::to_string(contents.dllVersion) + " (" + std::to_string(contents.chunks.size()) +
                      (contents.chunks.size() == 1 ? " chunk)." : " chunks)."));
}

void LuaPatchRuntime::Apply(PatchContents contents) {
    if (LuaManager::luaEnv) {
        pending_.reset();
        Run(*LuaManager::luaEnv, contents);
        return;
    }
    engine::Log::Info(Tag() + " The code patch for dll version " + std::to_string(contents.dllVersion) +
                      " runs when the Lua environment is created.");
    pending_ = std::move(contents);
}

void LuaPatchRuntime::OnEnvironmentCreated(lua::State& env) {
    if (!pending_) {
        return;
    }
    // Taken out before it runs, so a patch that fails is not tried again on the next environment.
    PatchContents contents = std::move(*pending_);
    pending_.reset();
    try {
        Run(env, contents);
    } catch (const std::exception& e) {
        engine::Log::Error(Tag() + " Failed to apply the code patch for dll version '" +
                           std::to_string(contents.dllVersion) + "': " + e.what() + ".\n" +
                           engine::CaptureStackTrace(1));
    }
}

bool LuaPatchRuntime::VerifyFile(const std::string& patchPath, int dllVersion, std::string& error) {
    // Cleared first, so a failed check leaves no older result for ApplyFile to pick up.
    verified_.reset();
    try {
        const engine::Bytes bytes = PatchFile::ReadFile(patchPath);
        verified_ = Verified{patchPath, PatchFile::Open(bytes, PublicKeyFromSettings(), dllVersion)};
        error.clear();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool LuaPatchRuntime::ApplyFile(const std::string& patchPath, std::string& error) {
    try {
        PatchContents contents;
        // The paths are compared as text; another spelling of the same path takes the branch that
        // reads and checks the file again.
        if (verified_ && verified_->path == patchPath) {
            contents = std::move(verified_->contents);
        } else {
            // ApplyFile is given no version, so this checks the signature and the layout but not
            // the "dll" version.
            contents = PatchFile::Open(PatchFile::ReadFile(patchPath), PublicKeyFromSettings(), std::nullopt);
        }
        verified_.reset();
        Apply(std::move(contents));
        error.clear();
        return true;
    } catch (const std::exception& e) {
        verified_.reset();
        error = e.what();
        return false;
    }
}

void LuaPatchRuntime::Reset() {
    pending_.reset();
    verified_.reset();
    applied_.reset();
}

}  // namespace moonport
