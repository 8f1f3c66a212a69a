/*
 * Tests the immediate GUI by letting a component call it from OnGUI each frame and reading back
 * the records of the last frame. Button presses are queued by label and used up when that label is
 * drawn; window and scroll nesting is stored in each record. The last test goes on to the pixels,
 * reading captured PNG files. Gui keeps its state outside the test objects, so the fixture resets
 * it before the painter is made and after the engine is torn down.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "engine/core/GameObject.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/FrameOutputs.h"
#include "engine/gfx/ImageFile.h"
#include "engine/widgets/Gui.h"
#include "support/EngineFixture.h"

namespace moonport {
namespace {

using engine::Gui;
using engine::GuiKind;
using test::EngineTest;
using test::LogCapture;

// Draws whatever the test asks for, once per frame.
struct Painter : engine::Component {
    // Empty until a test sets it. The functions set here often capture locals of the test by
    // reference, so no frame may run them once the test body has returned.
    std::function<void()> paint;
    void OnGUI() override {
        if (paint) {
            paint();
        }
    }
};

class GuiTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        Gui::Reset();
        painter_ = engine::GameObject::Create("Overlay")->AddComponent<Painter>();
    }
    void TearDown() override {
        EngineTest::TearDown();
        Gui::Reset();
    }
    Painter* painter_ = nullptr;
};

TEST_F(GuiTest, PressReachesTheNextDrawingOfThatLabelOnce) {
    int ok = 0, cancel = 0;
    bool drawOk = false;
    painter_->paint = [&] {
        if (drawOk && Gui::Button({0, 0, 10, 10}, "OK")) {
            ++ok;
        }
        if (Gui::LayoutButton("Cancel", 40)) {
            ++cancel;
        }
    };
    Gui::PressButton("OK");
    Frames(3);  // not drawn yet: the press waits
    EXPECT_EQ(ok, 0);
    drawOk = true;
    Frames(3);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(cancel, 0);
    // Only the first of the three drawings used the press, so the last record is unpressed.
    EXPECT_FALSE(Gui::Find(GuiKind::Button, "OK")->pressed);

    Gui::PressButton("Cancel");
    // Two presses of one label are kept as two: each drawing uses one, so after the first frame
    // one is left, and the next two frames add only one more click.
    Gui::PressButton("Cancel");
    Frame();
    EXPECT_TRUE(Gui::Find(GuiKind::Button, "Cancel")->pressed);
    Frames(2);
    EXPECT_EQ(cancel, 2);
}

TEST_F(GuiTest, EachFrameRecordsOnlyWhatItDrew) {
    int frame = 0;
    painter_->paint = [&] {
        ++frame;
        Gui::Label({0, 0, 100, 20}, "frame " + std::to_string(frame));
        Gui::Window(
            7, {10, 10, 300, 200},
            [](int id) {
                Gui::BeginScrollView({0, 0});
                Gui::LayoutLabel("inside " + std::to_string(id));
                Gui::LayoutLabel("second", {26, false, {}});
                Gui::EndScrollView();
                Gui::LayoutButton("after", 40);
            },
            "Title");
    };
    Frames(2);
    const auto& drawn = Gui::LastFrame();
    // Label, window, scroll area, two labels and a button; ending the scroll area leaves no
    // record.
    ASSERT_EQ(drawn.size(), 6u);
    EXPECT_EQ(drawn[0].text, "frame 2");
    EXPECT_EQ(drawn[1].kind, GuiKind::Window);
    EXPECT_EQ(drawn[1].windowId, -1);
    EXPECT_EQ(drawn[2].kind, GuiKind::ScrollView);
    EXPECT_EQ(drawn[3].text, "inside 7");
    EXPECT_EQ(drawn[3].scrollDepth, 1);
    EXPECT_EQ(drawn[3].windowId, 7);
    // Layout stacks downwards; the button follows the scroll area's content.
    EXPECT_GT(drawn[4].rect.y, drawn[3].rect.y);
    EXPECT_EQ(drawn[5].text, "after");
    EXPECT_EQ(drawn[5].scrollDepth, 0);
    EXPECT_GE(drawn[5].rect.y, drawn[2].rect.y + drawn[2].rect.height);

    painter_->SetEnabled(false);
    Frame();
    EXPECT_TRUE(Gui::LastFrame().empty());
}

TEST_F(GuiTest, UnbalancedScrollAreasAreReportedAndDoNotLeakIntoTheNextFrame) {
    bool leaveOpen = true;
    painter_->paint = [&] {
        if (leaveOpen) {
            Gui::BeginScrollView({0, 0});
        }
        Gui::LayoutLabel("line");
    };
    {
        // The capture covers a single frame with a single open area, which must give one error.
        LogCapture log;
        Frame();
        EXPECT_EQ(log.Count("BeginScrollView without EndScrollView", engine::LogLevel::Error), 1);
    }
    leaveOpen = false;
    // The area left open by the previous frame must not raise this label's depth.
    Frame();
    EXPECT_EQ(Gui::Find(GuiKind::Label, "line")->scrollDepth, 0);
    EXPECT_THROW(Gui::EndScrollView(), std::logic_error);

    // A window whose content throws still closes its nesting.
    painter_->paint = [] {
        try {
            Gui::Window(
                1, {0, 0, 100, 100},
                [](int) {
                    // The throw skips EndScrollView and passes through Window, which has to
                    // restore both the window id and the scroll depth; no error about an open area
                    // may follow.
                    Gui::BeginScrollView({0, 0});
                    throw std::runtime_error("content failed");
                },
                "W");
        } catch (const std::runtime_error&) {
        }
        Gui::Label({0, 0, 10, 10}, "outside");
    };
    LogCapture log;
    Frame();
    const auto* outside = Gui::Find(GuiKind::Label, "outside");
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside->windowId, -1);
    EXPECT_EQ(outside->scrollDepth, 0);
    EXPECT_EQ(log.ErrorCount(), 0);
}

// Every listed frame is written, showing what a screen would: before any camera exists the
// immediate layer is drawn over opaque black, then over the screen camera's background; a listed
// frame the run never reaches is named in a warning.
TEST_F(GuiTest, CapturesShowTheScreenBackgroundUnderTheImmediateLayer) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("moonport-gui-capture-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    app().SetScreenSize(64, 32);
    engine::render::CaptureOptions options;
    options.directory = dir;
    // 1 and 2 come before the camera exists, 4 after it; 9 lies beyond the four frames run and so
    // ends up in the list of missed ones.
    options.frames = {1, 2, 4, 9};
    engine::render::InstallCapture(options);
    painter_->paint = [] { Gui::Button({0, 0, 16, 8}, "B"); };
    Frames(2);
    auto* camera = engine::GameObject::Create("Screen camera")->AddComponent<engine::Camera>();
    camera->backgroundColor = {0, 0.5f, 0, 1};
    // With an empty mask the camera draws no objects, just its background.
    camera->cullingMask = 0;
    Frames(2);
    for (const char* name : {"frame-00001-screen.png", "frame-00002-screen.png", "frame-00004-screen.png"}) {
        ASSERT_TRUE(fs::exists(dir / name)) << name;
    }
    auto early = engine::render::ReadPng(dir / "frame-00002-screen.png");
    // (40, 20) lies clear of the 16 x 8 button. Image rows count from the bottom while the GUI
    // counts from the top, so in a 32-row picture the button covers rows 24 to 31, and (4, 28) is
    // inside it.
    const engine::Color black = early->GetPixel(40, 20);
    EXPECT_FLOAT_EQ(black.a, 1);
    EXPECT_LT(black.r + black.g + black.b, 0.01f);
    EXPECT_GT(early->GetPixel(4, 28).a, 0.99f);  // the button, over black
    const engine::Color green = engine::render::ReadPng(dir / "frame-00004-screen.png")->GetPixel(40, 20);
    EXPECT_NEAR(green.g, 0.5f, 0.01f);
    EXPECT_FLOAT_EQ(green.a, 1);
    LogCapture log;
    EXPECT_EQ(engine::render::ReportMissedCaptures(), std::vector<long long>{9});
    EXPECT_TRUE(
        log.Contains("Failed to capture frame 9: the run ended after frame 4", engine::LogLevel::Warning));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace moonport
