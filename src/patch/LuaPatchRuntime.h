// Our code hot-patching runtime: applies the Lua chunks of a verified code patch to the Lua
// environment, at once when it exists, otherwise right after it is created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "patch/PatchFile.h"

namespace moonport {

namespace lua {
class State;
}

// Process-wide, main thread only.
class LuaPatchRuntime {
  public:
    LuaPatchRuntime() = delete;

    // With a Lua environment: runs the chunks in order and stops at the first that fails,
    // throwing PatchError naming it (the chunks before it stay applied). Without one: keeps the
    // patch for OnEnvironmentCreated, replacing a patch kept earlier (a patch is whole for its
    // version, so the newer one supersedes it).
    static void Apply(PatchContents contents);

    // Runs the kept patch on a new environment. The Lua host calls it from its environment
    // creation hook, after the class bindings and before "require 'Game.Game'". Never throws:
    // a failing chunk is logged and the rest of that patch is skipped.
    static void OnEnvironmentCreated(lua::State& env);

    // The operations behind the update's patch hooks. VerifyFile checks the file for the
    // version with the public key of the settings and remembers what it checked; ApplyFile
    // applies exactly those bytes (or, for a file it did not check, the file once its signature
    // holds), so a file replaced in between is never run unchecked.
    static bool VerifyFile(const std::string& patchPath, int dllVersion, std::string& error);
    static bool ApplyFile(const std::string& patchPath, std::string& error);

    static bool HasPending() { return pending_.has_value(); }
    static std::size_t PendingChunkCount() { return pending_ ? pending_->chunks.size() : 0; }
    // The "dll" version of the last patch that was run to the end, if any.
    static std::optional<std::int32_t> AppliedDllVersion() { return applied_; }

    // Forgets the kept and the verified patch (tests).
    static void Reset();

  private:
    static void Run(lua::State& env, const PatchContents& contents);

    struct Verified {
        std::string path;
        PatchContents contents;
    };
    static inline std::optional<PatchContents> pending_;
    static inline std::optional<Verified> verified_;
    static inline std::optional<std::int32_t> applied_;
};

// Fills the update's patch hooks (verify and apply) with this runtime.
void InstallPatchRuntime();

}  // namespace moonport
