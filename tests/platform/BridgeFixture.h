// Shared parts of the bridge tests: the process's JVM with the Java stand-ins (tests/platform/java),
// a script host that records the calls it gets, and a fixture that resets the bridges.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/bridge/Defaults.h"
#include "engine/bridge/JniBridge.h"
#include "engine/bridge/SceneMessages.h"
#include "engine/core/ScriptHost.h"
#include "platform/BuglyManager.h"
#include "support/EngineFixture.h"

namespace moonport::test {

// One JVM per process (JNI cannot start a second one).
inline std::shared_ptr<engine::java::JniBridge> TestJvm() {
    static std::shared_ptr<engine::java::JniBridge> jvm = engine::java::JniBridge::Start(
        {std::string(engine::java_defaults::kLibJvm), MOONPORT_TEST_JAR, {}, "com.moonport.player.Player"});
    return jvm;
}

// The calls the Java stand-ins received since the last take.
inline std::vector<std::string> TakeJournal(engine::java::JavaBridge& bridge) {
    std::string text = bridge.FindClass("com.moonport.test.Journal")->CallStaticText("take", {});
    std::vector<std::string> out;
    size_t start = 0;
    while (!text.empty() && start <= text.size()) {
        size_t end = text.find('\x1e', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return out;
}

struct RecordingHost : engine::ScriptHost {
    bool IsLoaded() const override { return loaded; }
    void CallFunction(std::string_view name, const engine::ScriptArgs& args) override {
        std::string text = args.empty() ? "" : std::get<std::string>(args[0]);
        if (!failWith.empty()) {
            throw std::runtime_error(failWith);
        }
        calls.emplace_back(std::string(name), text);
    }
    void DispatchNotify(const engine::ScriptArgs&) override {}
    void RunSnippet(std::string_view, std::string_view) override {}

    bool loaded = true;
    std::string failWith;
    std::vector<std::pair<std::string, std::string>> calls;
};

class BridgeTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        BuglyManager::Instance().Reset();
        engine::SceneMessages::Clear();
        engine::ScriptHost::Install(&host_);
    }
    void TearDown() override {
        BuglyManager::Instance().Reset();
        engine::ScriptHost::Install(nullptr);
        engine::java::JavaBridge::Install(nullptr);
        EngineTest::TearDown();
    }
    RecordingHost host_;
};

}  // namespace moonport::test
