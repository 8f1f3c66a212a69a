// The main of every test executable. After each case, whatever it left in the engine's
// process-wide state (scene objects, routines, loads still running, loaded bundles, pointer and
// tween state, the render pipeline, a muted log sink) is reset, so that a case sees the same
// engine when the whole executable runs in one process, in any order, as when ctest runs it alone.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/core/Log.h"
#include "engine/loop/FrameLoop.h"

namespace {

class EngineStateReset : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override {
        engine::FrameLoop::Reset();
        engine::Log::FlushRepeats();
        if (const int depth = engine::Log::StderrMuteDepth(); depth != 0) {
            std::fprintf(stderr, "%s.%s left the log sink muted %d time(s); unmuted.\n",
                         info.test_suite_name(), info.name(), depth);
            for (int i = depth; i > 0; --i) {
                engine::Log::UnmuteStderr();
            }
            for (int i = depth; i < 0; ++i) {
                engine::Log::MuteStderr();
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new EngineStateReset);
    return RUN_ALL_TESTS();
}
