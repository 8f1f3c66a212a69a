/*
 * Checks the update window and its terminal counterpart against a small package built in a
 * temporary directory. SetUp writes the layout and background bundles, describes the layout in a
 * manifest, creates the interface root and leaves a disabled VersionManager that the tests use as
 * the sender. ShowUpdateWindow creates the window, but it becomes the manager's listener only in
 * its first frame, so most tests run one before checking. Messages, progress and versions then
 * flow from the manager to the window's elements and, where a TerminalUpdateView is attached, into
 * a temporary file that is read back. Time is counted in frames run by the fixture.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "assets/Assets.h"
#include "assets/Manifest.h"
#include "bootconfig/EnvConfig.h"
#include "engine/content/Asset.h"
#include "engine/content/AssetBundle.h"
#include "engine/content/BundleFile.h"
#include "engine/content/SceneFile.h"
#include "engine/core/GameObject.h"
#include "support/EngineFixture.h"
#include "update/VersionManager.h"
#include "updatewindow/TerminalUpdateView.h"
#include "updatewindow/UpdateWindow.h"

using namespace moonport;
using moonport::test::LogCapture;
namespace fs = std::filesystem;

namespace {

// A 2 x 1 PNG picture.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01\x08\x06"
    "\x00\x00\x00\xf4\x22\x7f\x8a\x00\x00\x00\x0e\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x42\xff\x01\x0f"
    "\xf9\x03\xfd\x85\x11\x99\x76\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    71);

// Builds the node tree UIRoot/RootCanvas/ShowArea in which the window is placed. The canvas size
// is a parameter because the window's background is scaled by it.
nlohmann::json UiRoot(float width, float height) {
    auto bar = [](const char* name) {
        return nlohmann::json{{"name", name}, {"components", {{{"type", "Image"}}}}};
    };
    return {{"name", "UIRoot"},
            {"children",
             {{{"name", "RootCanvas"},
               {"sizeDelta", {width, height}},
               {"components", {{{"type", "Canvas"}}}},
               {"children",
                {{{"name", "OutArea"}, {"children", {bar("up"), bar("down"), bar("left"), bar("right")}}},
                 {{"name", "ShowArea"}}}}}}}};
}

// The window layout with every child the window and the server check look for; the logo starts
// hidden so that showing it is visible.
nlohmann::json WindowLayout() {
    auto text = [](const char* name) {
        return nlohmann::json{{"name", name}, {"components", {{{"type", "Text"}}}}};
    };
    // The progress bar is bound through the path "bar/fill" given in fields; the other elements
    // are found by their own names, so renaming a child here breaks its binding.
    return {{"name", "Updatewindow"},
            {"components", {{{"type", "UpdateWindow"}, {"fields", {{"progressBar", "bar/fill"}}}}}},
            {"children",
             {{{"name", "bg"}, {"components", {{{"type", "Image"}}}}},
              {{"name", "logo"}, {"active", false}, {"components", {{{"type", "Image"}}}}},
              text("version"),
              text("progressText"),
              {{"name", "bar"}, {"children", {{{"name", "fill"}, {"components", {{{"type", "Image"}}}}}}}},
              text("remindTxt"),
              {{"name", "Slider"}, {"components", {{{"type", "Slider"}}}}}}}};
}

// A package with the update layouts bundle (known through a manifest), the interface root of the
// first scene, and a disabled update manager on "GameManager" (found, never started).
class UpdateWindowTest : public moonport::test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        RegisterUpdateWindow();
        // The process id keeps test programs running at the same time apart, and the directory is
        // emptied first in case an earlier run with the same id left files.
        package_ = fs::temp_directory_path() / ("moonport-update-window-" + std::to_string(::getpid()));
        fs::remove_all(package_);
        fs::create_directories(package_ / "assets/ui/prefab");

        engine::BundleWriter layouts;
        layouts.Add("Updatewindow.prefab", "GameObject", engine::ToBytes(WindowLayout().dump()));
        layouts.WriteFile(package_ / "assets/ui/prefab/update.bndlpak");

        Assets::Reset();
        Assets::basePath = package_.string() + "/";
        Assets::updatePath = (package_ / "update").string() + "/";
        // The manifest is what makes the prefab findable: it ties the directory and the asset name
        // to the bundle file written above. Its bundle name must equal that file's path below
        // basePath.
        Manifest manifest;
        manifest.dirs = {"Assets/UI/Prefab/Update"};
        BundleRef bundle;
        bundle.name = "assets/ui/prefab/update.bndlpak";
        manifest.bundles = {bundle};
        manifest.assets = {{"Updatewindow.prefab", 0, 0}};
        Assets::OnLoadManifest(manifest);

        // The configuration must be in place before a window starts. Package number 7 selects the
        // directory extra/7, where WriteBackground puts the picture.
        config_.loadResFromAssetBundle = true;
        config_.package = 7;
        EnvConfig::Instance = &config_;
        // The interface root has to exist before ShowUpdateWindow is called, because the window is
        // hung below its ShowArea.
        engine::SceneFile::Instantiate(UiRoot(1600, 900), nullptr, "ui root");

        engine::GameObject* owner = engine::GameObject::Create("GameManager");
        manager_ = owner->AddComponent<VersionManager>();
        manager_->SetEnabled(false);
        ASSERT_EQ(VersionManager::Instance(), manager_);
        // Without a transfer the terminal line shows the phase's own progress. The source is
        // static, so TearDown puts the standard one back for later tests.
        TerminalUpdateView::transferSource = [] { return std::nullopt; };
        WriteBackground();
    }
    // Static state is undone before the engine goes down. Instance points at config_, a member of
    // this fixture, and would dangle once the test object is destroyed. The package directory is
    // removed last, after the bundles read from it are unloaded.
    void TearDown() override {
        TerminalUpdateView::transferSource = TerminalUpdateView::UpdateManagerTransfer;
        Assets::Reset();
        engine::AssetBundle::UnloadAllAssetBundles(true);
        EnvConfig::Instance = nullptr;
        EngineTest::TearDown();
        fs::remove_all(package_);
    }

    void WriteBackground() {
        engine::BundleWriter bundle;
        // The texture bytes are a PNG although the bundle's file name contains .jpg. The string is
        // built with an explicit length because the data contains zero bytes, at which a plain C
        // string would end.
        bundle.Add("ui_dl_bg_01", "Texture2D", engine::ToBytes(kPng));
        fs::create_directories(package_ / "extra/7");
        bundle.WriteFile(package_ / "extra/7/ui_dl_bg_01.jpg.bndlpak");
    }

    // Shows the window and runs the frame in which it starts.
    UpdateWindow* ShowAndStart() {
        engine::GameObject* root = ShowUpdateWindow();
        if (root == nullptr) {
            return nullptr;
        }
        // Returns null when no window could be created, so callers assert on the result before
        // using it. The frame is needed because binding, the background and the listener are set
        // up when the component starts.
        window_ = engine::Handle<engine::GameObject>(root);
        Frame();
        return root->GetComponent<UpdateWindow>();
    }

    fs::path package_;
    EnvConfig config_;
    VersionManager* manager_ = nullptr;
    engine::Handle<engine::GameObject> window_;
};

}  // namespace

TEST_F(UpdateWindowTest, ShownUnderTheShowAreaAndDrivenByTheUpdateManager) {
    engine::GameObject* root = ShowUpdateWindow();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->parent(), engine::GameObject::Find("UIRoot/RootCanvas/ShowArea"));
    // 810 / 720 is 1.125, applied to x and y alike so that the picture keeps its proportions; z
    // stays 1.
    const engine::Vector3 bgScale = root->FindChild("bg")->transform().localScale();
    EXPECT_FLOAT_EQ(bgScale.x, 810.0f / 720.0f) << "the interface scale of a 900-high canvas";
    EXPECT_FLOAT_EQ(bgScale.y, 810.0f / 720.0f);
    EXPECT_FLOAT_EQ(bgScale.z, 1.0f);

    // Sent in the pass that creates the window, before it is the listener: it shows it once it
    // is (a quick check can get that far before the window's first frame).
    manager_->OnMessage("906");
    auto* window = root->GetComponent<UpdateWindow>();
    ASSERT_NE(window, nullptr);
    // The message is held by the manager, not by the window: the text is still empty here and
    // appears only after the frame in which the window registers.
    EXPECT_EQ(window->progressText->text(), "");
    Frame();
    EXPECT_EQ(manager_->listener, window);
    EXPECT_EQ(window->progressText->text(), "906");
    EXPECT_FLOAT_EQ(window->progressBar->fillAmount(), 0.0f);
    manager_->OnMessage("909");
    EXPECT_EQ(window->progressText->text(), "909");

    struct Case {
        float progress;
        float width;
    };
    // The width is 1266 times the progress, for example 0.5 * 1266 = 633, with a fixed height of
    // 16. Progress above 1 is not limited here: 1.5 gives 1899.
    for (const Case c : {Case{0.5f, 633.0f}, Case{1.0f, 1266.0f}, Case{0.0f, 0.0f}, Case{1.5f, 1899.0f}}) {
        manager_->OnProgress(c.progress);
        EXPECT_FLOAT_EQ(window->progressBar->transform().sizeDelta().x, c.width) << c.progress;
        EXPECT_FLOAT_EQ(window->progressBar->transform().sizeDelta().y, 16.0f) << c.progress;
    }
    // The manager's text fills only the RES part; the window adds the labels and the application
    // version.
    manager_->OnVersion("12");
    EXPECT_EQ(window->version->text(), "APP: 4.0    RES: 12");
    window->OnStart();
    window->OnClear();  // the window's part of both is nothing
    EXPECT_EQ(window->progressText->text(), "909");

    // Gone with its object, it stops being the listener.
    engine::DestroyImmediate(root);
    EXPECT_EQ(manager_->listener, nullptr);
}

TEST_F(UpdateWindowTest, LogoFollowsTheConfiguration) {
    struct Case {
        const char* otherParam;
        bool laidOut;  // the logo's state before the window starts
        bool shown;
    };
    // The setting is matched as text and not parsed as JSON: "logo":true or "logo":false without a
    // space, in any position of the object. A space after the colon or a longer word such as
    // truthy does not match, and then the logo keeps the state it was laid out with. Each value is
    // tried from the opposite state, so a change is visible.
    const Case cases[] = {
        {R"({"logo":true})", false, true},
        {R"({"a":1,"logo":true,"b":2})", false, true},
        {R"({"logo":false,"b":2})", true, false},
        {R"({"logo":false})", true, false},
        {R"({"b":2})", true, true},  // no switch: as laid out
        {R"({"b":2})", false, false},
        {R"({"logo":truthy})", true, true},  // not the pattern
        {R"({"logo": false})", true, true},  // nor this
        {"", false, false},
    };
    for (const Case& c : cases) {
        config_.otherParam = c.otherParam;
        engine::GameObject* root = ShowUpdateWindow();
        ASSERT_NE(root, nullptr);
        // Set between creation and first frame, because the window applies the configuration when
        // it starts. Any later and this line would overwrite the result.
        root->FindChild("logo")->SetActive(c.laidOut);
        Frame();
        EXPECT_EQ(root->FindChild("logo")->activeSelf(), c.shown)
            << c.otherParam << " laid out " << c.laidOut;
        engine::DestroyImmediate(root);
    }
}

TEST_F(UpdateWindowTest, BackgroundComesFromTheExtraBundleAndIsGivenBack) {
    WriteBackground();
    UpdateWindow* window = ShowAndStart();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->request);
    // A second shared_ptr keeps the request alive after the window is destroyed, so that its
    // counter and state can still be read. This copy does not change refCount, which counts users
    // of the bundle.
    std::shared_ptr<BundleRequest> request = window->request;
    EXPECT_EQ(request->refCount(), 1);
    ASSERT_TRUE(window->bg->sprite());
    // A width of 2 identifies the test picture.
    EXPECT_EQ(window->bg->sprite()->texture()->width(), 2);

    engine::DestroyImmediate(window->gameObject());
    // Destroying the window gives back its one reference; at zero the request moves to Unload.
    EXPECT_EQ(request->refCount(), 0);
    EXPECT_EQ(request->loadState(), LoadState::Unload);
}

TEST_F(UpdateWindowTest, MissingBackgroundKeepsTheLayoutsPicture) {
    fs::remove_all(package_ / "extra");
    LogCapture log;
    UpdateWindow* window = ShowAndStart();
    ASSERT_NE(window, nullptr);
    // The layout's bg has an Image without a sprite, so an empty sprite means that the failed load
    // left it alone. The message afterwards shows that the window works without its background.
    EXPECT_FALSE(window->bg->sprite());
    manager_->OnMessage("909");
    EXPECT_EQ(window->progressText->text(), "909");
}

TEST_F(UpdateWindowTest, MissingLayoutIsReportedAndTheUpdateGoesOnWithoutWindow) {
    // Resetting drops the manifest, so the layout can no longer be found even though its bundle is
    // still on disk. The base path is set again because Reset clears the setup made before.
    Assets::Reset();
    Assets::basePath = package_.string() + "/";
    LogCapture log;
    EXPECT_EQ(ShowUpdateWindow(), nullptr);
    EXPECT_TRUE(log.Contains("没有找到UpdateWindow预设", engine::LogLevel::Error));
    Frame();
    EXPECT_EQ(manager_->listener, nullptr);
    manager_->OnMessage("dropped");  // no listener: nothing happens
}

TEST_F(UpdateWindowTest, MissingBoundElementIsALayoutFaultNamedInTheLog) {
    // A bare object has none of the children, so binding fails for the elements, and the first
    // frame has to log it without stopping.
    engine::GameObject* root = engine::GameObject::Create("window");
    root->AddComponent<UpdateWindow>();
    LogCapture log;
    Frame();
    EXPECT_TRUE(log.Contains("[UpdateWindow] Failed to bind 'progressText' to 'progressText'",
                             engine::LogLevel::Error));
    auto* window = root->GetComponent<UpdateWindow>();
    // With nothing bound, the three calls must skip their elements. The progress value is stored
    // all the same and can be read back.
    window->OnMessage("x");
    window->OnProgress(0.5f);
    window->OnVersion("1");
    EXPECT_FLOAT_EQ(window->progress(), 0.5f);
}

// ---- terminal front end -----------------------------------------------------------------------

namespace {

// The view writes to the same stream, so pending output is flushed before the position goes back
// to the start. The stream must be open for reading too, as one from std::tmpfile is. The loop
// ends when fread returns 0.
std::string ReadAll(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) {
        out.append(buffer, n);
    }
    return out;
}

int CountLines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

TEST(TerminalUpdateViewRender, ShowsBarBytesSpeedStatusAndVersion) {
    using View = TerminalUpdateView;
    struct Case {
        View::Snapshot snapshot;
        const char* expected;
    };
    // The line is made of bar, percentage, transfer, message and version, and empty parts vanish
    // together with their separator. With 10 cells, 0.25 gives 2.5, rounded up to 3 marks. 786432
    // bytes are 768 KB, a quarter of 3 MB. In the fourth case the bytes decide: 0 of 3072 shows 0%
    // although the phase stands at 1. Values outside 0 to 1 are limited, and NaN counts as 0.
    const Case cases[] = {
        {{"", 0.0f, "", std::nullopt}, "[----------]   0%"},
        {{"正在检查版本", 0.5f, "APP: 4.0    RES: 2", std::nullopt},
         "[#####-----]  50% | 正在检查版本 | APP: 4.0    RES: 2"},
        {{"下载中", 0.25f, "", View::Transfer{786432, 3 * 1048576, 2048.0f}},
         "[###-------]  25%  downloading 768.00KB / 3.00MB  2.00KB/s | 下载中"},
        // The phase's own progress does not stand beside a transfer's bytes.
        {{"下载中", 1.0f, "", View::Transfer{0, 3 * 1024, 0.0f}},
         "[----------]   0%  downloading 0.00B / 3.00KB  0.00B/s | 下载中"},
        {{"", 1.5f, "", std::nullopt}, "[##########] 100%"},
        {{"", -2.0f, "", std::nullopt}, "[----------]   0%"},
        {{"", std::nanf(""), "", std::nullopt}, "[----------]   0%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(View::Render(c.snapshot, 10), c.expected);
    }
}

TEST_F(UpdateWindowTest, TerminalRedrawsChangesAtMostEveryNFramesAndAFileALineASecond) {
    {
        // On a terminal: a change every frame for 20 frames, a redraw every fourth frame at most.
        std::FILE* tty = std::tmpfile();
        ASSERT_NE(tty, nullptr);
        engine::GameObject* root = ShowUpdateWindow();
        ASSERT_NE(root, nullptr);
        // The arguments are the stream, the least number of frames between redraws, and whether
        // the line is redrawn in place as on a terminal.
        auto* inPlace = root->AddComponent<TerminalUpdateView>(tty, 4, true);
        Frame();
        const int before = inPlace->drawCount();
        // Every frame brings a change, so only the interval limits the drawing: 20 frames at one
        // redraw per 4 give 5, or 4 when the count starts in the middle of an interval.
        for (int i = 1; i <= 20; ++i) {
            manager_->OnProgress(static_cast<float>(i) / 20.0f);
            Frame();
        }
        EXPECT_GE(inPlace->drawCount() - before, 4);
        EXPECT_LE(inPlace->drawCount() - before, 5);
        engine::DestroyImmediate(root);
        std::fclose(tty);
    }
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // From here on ShowUpdateWindow attaches a view writing to this stream. The temporary file is
    // not a terminal, so the limit of one line a second applies instead of the 4 frames.
    InstallUpdateWindow(out, 4);
    UpdateWindow* window = ShowAndStart();
    ASSERT_NE(window, nullptr);
    auto* view = window->gameObject()->GetComponent<TerminalUpdateView>();
    ASSERT_NE(view, nullptr);

    // Into a file: a change every frame for 3 seconds, a line a second at most.
    const int before = view->drawCount();
    // 180 frames stand for 3 seconds, 60 to the second. The last change falls inside a running
    // second and stays pending.
    for (int i = 1; i <= 180; ++i) {
        manager_->OnProgress(static_cast<float>(i) / 180.0f);
        Frame();
    }
    EXPECT_GE(view->drawCount() - before, 2);
    EXPECT_LE(view->drawCount() - before, 3);
    // The change still pending reaches the file a second later; then, with nothing changing,
    // nothing is drawn.
    Frames(61);
    // 61 frames are just over a second, enough for the pending change to be written as the third
    // line.
    const int settled = view->drawCount();
    EXPECT_EQ(settled - before, 3);
    Frames(90);
    EXPECT_EQ(view->drawCount(), settled);

    // The last state reaches the terminal when the window goes, even between redraws.
    int downloaded = 512 * 1024;
    // The lambda holds downloaded by reference, so assigning the variable later changes what the
    // view sees. The window is destroyed while the variable still exists.
    TerminalUpdateView::transferSource = [&downloaded] {
        return TerminalUpdateView::Transfer{downloaded, 1048576, 1048576.0f};
    };
    manager_->OnMessage("正在下载资源");
    manager_->OnVersion("3");
    // More than a second has passed since the last line, so this change is drawn at once. The one
    // made after it falls within the same second and is left to the final drawing.
    Frame();
    downloaded = 1048576;
    manager_->OnProgress(1.0f);
    Frame();
    engine::DestroyImmediate(window->gameObject());

    const std::string text = ReadAll(out);
    std::fclose(out);
    // Takes the view out again, so that windows shown later do not write to the stream just
    // closed.
    InstallUpdateWindow(nullptr);
    EXPECT_EQ(CountLines(text), settled + 2) << "a redraw after the settled ones, then the final one:\n"
                                             << text;
    // Starting the search at size - 2 skips the line break that ends the text and finds the one
    // before the last line. If there is none, npos + 1 wraps to 0 and the whole text is taken.
    const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_EQ(last,
              "[########################] 100%  downloading 1.00MB / 1.00MB  1.00MB/s | 正在下载资源 | APP: "
              "4.0    RES: 3\n");
    EXPECT_EQ(text.find('\r'), std::string::npos) << "a file gets plain lines";
}

TEST_F(UpdateWindowTest, TerminalRedrawsOneLineInPlace) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    engine::GameObject* root = ShowUpdateWindow();
    ASSERT_NE(root, nullptr);
    // An interval of 1 lets every frame redraw, so both messages are sure to be drawn.
    root->AddComponent<TerminalUpdateView>(out, 1, true);
    Frame();
    manager_->OnMessage("a");
    Frame();
    manager_->OnMessage("b");
    Frame();
    engine::DestroyImmediate(root);

    const std::string text = ReadAll(out);
    std::fclose(out);
    // In place, a redraw begins with a carriage return instead of ending with a line break; the
    // single break comes when the view is destroyed.
    EXPECT_EQ(CountLines(text), 1) << "only the final line break";
    EXPECT_EQ(text.back(), '\n');
    // The escape sequence ESC [ K erases to the end of the line, so a shorter text leaves nothing
    // of a longer one before it.
    EXPECT_NE(text.find("\r[------------------------]   0% | a\x1b[K"), std::string::npos) << text;
    EXPECT_NE(text.find("\r[------------------------]   0% | b\x1b[K\n"), std::string::npos) << text;
}
