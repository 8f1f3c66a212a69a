#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/BuildSettings.h"
#include "lua/LuaManager.h"
#include "patch/Defaults.h"
#include "patch/LuaPatchRuntime.h"
#include "patch/PatchFile.h"
#include "patch/PatchKeys.h"
#include "support/EngineFixture.h"
#include "update/PatchRuntime.h"

using namespace moonport;
using moonport::test::LogCapture;
namespace fs = std::filesystem;

namespace {

class LuaPatchRuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LuaManager::Shutdown();
        LuaPatchRuntime::Reset();
        engine::BuildSettings::Clear();
        LuaManager::onEnvironmentCreated = [](lua::State& env) {
            LuaPatchRuntime::OnEnvironmentCreated(env);
        };
        dir_ = fs::temp_directory_path() / ("moonport-patch-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        devKey_ = PrivateKeyFromSettings();
    }
    void TearDown() override {
        LuaManager::Shutdown();
        LuaManager::onEnvironmentCreated = nullptr;
        LuaPatchRuntime::Reset();
        engine::BuildSettings::Clear();
        fs::remove_all(dir_);
    }

    static PatchContents Contents(std::vector<PatchChunk> chunks, std::int32_t dll = 3) {
        return PatchContents{dll, std::move(chunks)};
    }
    static std::string Trace() {
        return LuaManager::DoString("return table.concat(Trace or {}, ',')").at(0).AsString();
    }
    std::string WritePatch(const std::string& name, const std::vector<PatchChunk>& chunks, std::int32_t dll,
                           const engine::Bytes& key) {
        const engine::Bytes bytes = PatchFile::Build(chunks, dll, key);
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    // Each chunk appends its letter, so the trace shows which chunks ran and in what order.
    static PatchChunk Mark(const std::string& letter) {
        return {letter, "Trace = Trace or {}; Trace[#Trace + 1] = '" + letter + "'"};
    }

    fs::path dir_;
    engine::Bytes devKey_;
};

}  // namespace

TEST_F(LuaPatchRuntimeTest, AppliesChunksInOrderToTheLiveEnvironment) {
    LuaManager::CreateEnvironment();
    LuaManager::DoString("Shop = { Price = function() return 10 end }");
    LuaPatchRuntime::Apply(Contents({Mark("a"),
                                     Mark("b"),
                                     {"Game/Shop.lua",
                                      "local old = Shop.Price; Shop.Price = function() "
                                      "return old() * 2 end"},
                                     Mark("c")}));
    EXPECT_EQ(Trace(), "a,b,c");
    EXPECT_EQ(LuaManager::DoString("return Shop.Price()").at(0).AsInteger(), 20)
        << "a chunk patches what the environment already holds";
    EXPECT_FALSE(LuaPatchRuntime::HasPending());
    EXPECT_EQ(LuaPatchRuntime::AppliedDllVersion(), 3);
}

TEST_F(LuaPatchRuntimeTest, StopsAtTheFailingChunkAndNamesIt) {
    LuaManager::CreateEnvironment();
    try {
        LuaPatchRuntime::Apply(Contents({Mark("a"), {"Game/Bad.lua", "\n error('boom')"}, Mark("c")}));
        ADD_FAILURE() << "no error";
    } catch (const PatchError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("'Game/Bad.lua'"), std::string::npos) << message;
        EXPECT_NE(message.find("patch/Game/Bad.lua:2: boom"), std::string::npos) << message;
    }
    EXPECT_EQ(Trace(), "a");
    EXPECT_FALSE(LuaPatchRuntime::AppliedDllVersion().has_value());
}

TEST_F(LuaPatchRuntimeTest, QueuesUntilTheEnvironmentIsCreated) {
    LuaPatchRuntime::Apply(Contents({Mark("old")}, 2));
    // A newer patch before the environment exists supersedes the kept one.
    LuaPatchRuntime::Apply(Contents({Mark("x"), Mark("y")}, 3));
    EXPECT_TRUE(LuaPatchRuntime::HasPending());
    EXPECT_EQ(LuaPatchRuntime::PendingChunkCount(), 2u);

    LuaManager::CreateEnvironment();
    EXPECT_EQ(Trace(), "x,y") << "the patch runs inside environment creation, before any game script";
    EXPECT_FALSE(LuaPatchRuntime::HasPending());
    EXPECT_EQ(LuaPatchRuntime::AppliedDllVersion(), 3);

    // Once run, it is not run again on a later environment.
    LuaManager::Shutdown();
    LuaManager::CreateEnvironment();
    EXPECT_EQ(Trace(), "");
}

TEST_F(LuaPatchRuntimeTest, QueuedFailureIsLoggedNotThrown) {
    LuaPatchRuntime::Apply(Contents({Mark("a"), {"broken", "this is not lua"}, Mark("c")}));
    LogCapture log;
    ASSERT_NO_THROW(LuaManager::CreateEnvironment());
    EXPECT_TRUE(
        log.Contains("[Patch] Failed to apply the code patch for dll version '3': the patch chunk 'broken'",
                     engine::LogLevel::Error));
    EXPECT_EQ(Trace(), "a");
    EXPECT_FALSE(LuaPatchRuntime::HasPending());
}

TEST_F(LuaPatchRuntimeTest, FileHooksVerifyThenApplyTheCheckedBytes) {
    const std::string path = WritePatch("code.patch.bytes", {Mark("signed")}, 5, devKey_);
    std::string error;
    EXPECT_FALSE(LuaPatchRuntime::VerifyFile(path, 6, error));
    EXPECT_NE(error.find("built for dll version 5, not 6"), std::string::npos) << error;
    EXPECT_FALSE(LuaPatchRuntime::VerifyFile((dir_ / "missing").string(), 5, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;

    ASSERT_TRUE(LuaPatchRuntime::VerifyFile(path, 5, error)) << error;
    // Replaced after its check: the runtime applies what it checked, not the new file.
    const PatchKeyPair intruder = GenerateKeyPair();
    WritePatch("code.patch.bytes", {Mark("intruder")}, 5, intruder.privateKey);
    LuaManager::CreateEnvironment();
    ASSERT_TRUE(LuaPatchRuntime::ApplyFile(path, error)) << error;
    EXPECT_EQ(Trace(), "signed");

    // A file that was never checked is applied only when its signature holds.
    EXPECT_FALSE(LuaPatchRuntime::ApplyFile(path, error));
    EXPECT_NE(error.find("signature does not match"), std::string::npos) << error;
    EXPECT_EQ(Trace(), "signed");
}

TEST_F(LuaPatchRuntimeTest, PublicKeyComesFromTheSettings) {
    const PatchKeyPair release = GenerateKeyPair();
    const std::string path = WritePatch("p", {Mark("r")}, 1, release.privateKey);
    std::string error;
    EXPECT_FALSE(LuaPatchRuntime::VerifyFile(path, 1, error)) << "the development key must not accept it";
    engine::BuildSettings::Set(std::string(patch_defaults::kPublicKeySetting),
                               engine::ToHex(release.publicKey));
    EXPECT_TRUE(LuaPatchRuntime::VerifyFile(path, 1, error)) << error;
    engine::BuildSettings::Set(std::string(patch_defaults::kPublicKeySetting), "nothex");
    EXPECT_FALSE(LuaPatchRuntime::VerifyFile(path, 1, error));
    EXPECT_NE(error.find("patch.public_key"), std::string::npos) << error;
}

TEST_F(LuaPatchRuntimeTest, InstallFillsTheUpdateHooks) {
    PatchRuntime::Reset();
    const std::string path = WritePatch("p", {Mark("hooked")}, 4, devKey_);
    std::string error;
    EXPECT_FALSE(PatchRuntime::Verify(path, 4, error)) << "nothing installed yet";
    InstallPatchRuntime();
    ASSERT_TRUE(PatchRuntime::Verify(path, 4, error)) << error;
    ASSERT_TRUE(PatchRuntime::Apply(path, error)) << error;
    EXPECT_TRUE(LuaPatchRuntime::HasPending()) << "no environment yet";
    LuaManager::CreateEnvironment();
    EXPECT_EQ(Trace(), "hooked");
    PatchRuntime::Reset();
}
