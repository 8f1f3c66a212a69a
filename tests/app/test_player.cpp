// The desktop player, run as a person runs it: the moonport program on the sample and on a game
// made by `moonport new`, in temporary folders. Runs are on the fixed step, so the frames do not
// depend on the machine; where a run must meet the test half-way (hot reload, the window), the
// test talks to it through --console and waits for its answers, never for time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/gfx/ImageFile.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const fs::path kSample = fs::path(MOONPORT_SOURCE_DIR) / "sample" / "content";

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void Replace(const fs::path& path, const std::string& from, const std::string& to) {
    std::string text = Read(path);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << path;
    text.replace(at, from.size(), to);
    Write(path, text);
}

int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// The moonport program as a child: standard input and output through pipes, the log (stderr) into
// a file. `env` entries ("NAME=value", or "NAME=" to remove NAME) change the test's environment.
class Moonport {
  public:
    Moonport(const std::vector<std::string>& args, const fs::path& log,
             const std::vector<std::string>& env = {}) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return;
        }
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            vars[entry.substr(0, entry.find('='))] = entry;
        }
        for (const std::string& entry : env) {
            const std::string name = entry.substr(0, entry.find('='));
            if (entry.size() == name.size() + 1) {
                vars.erase(name);
            } else {
                vars[name] = entry;
            }
        }
        std::vector<std::string> envText;
        for (auto& [name, entry] : vars) {
            envText.push_back(entry);
        }
        std::vector<std::string> argText = {MOONPORT_BIN};
        argText.insert(argText.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : argText) {
            argv.push_back(a.data());
        }
        for (auto& e : envText) {
            envp.push_back(e.data());
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = fdopen(out[0], "r");
    }
    ~Moonport() {
        CloseInput();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            Wait();
        }
        if (output_ != nullptr) {
            fclose(output_);
        }
    }
    bool started() const { return pid_ > 0; }

    void Send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void CloseInput() {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
    }
    // The next line the console writes (without its line break); empty at the end of the output.
    std::string Line() {
        char buffer[4096];
        if (output_ == nullptr || fgets(buffer, sizeof buffer, output_) == nullptr) {
            return {};
        }
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        return line;
    }
    // One console question and its answer.
    std::string Ask(const std::string& chunk) {
        Send(chunk);
        return Line();
    }
    // Everything still to come on the output, then the exit status.
    int Wait(std::string* rest = nullptr) {
        CloseInput();
        if (rest != nullptr && output_ != nullptr) {
            for (std::string line = Line(); !line.empty() || !feof(output_); line = Line()) {
                *rest += line + "\n";
            }
        }
        int status = 0;
        if (pid_ > 0) {
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::FILE* output_ = nullptr;
};

int RunMoonport(const std::vector<std::string>& args, const fs::path& log, std::string* out = nullptr,
                const std::vector<std::string>& env = {}) {
    Moonport run(args, log, env);
    EXPECT_TRUE(run.started());
    return run.Wait(out);
}

class PlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("mp_player_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!HasFailure()) {
            fs::remove_all(dir_);
        }
    }
    // A game made by moonport new.
    fs::path NewGame() {
        const fs::path game = dir_ / "game";
        EXPECT_EQ(RunMoonport({"new", game.string()}, dir_ / "new.log"), 0) << Read(dir_ / "new.log");
        return game;
    }
    // The files of a capture folder, by name.
    static std::map<std::string, std::string> Captures(const fs::path& folder) {
        std::map<std::string, std::string> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            files[entry.path().filename().string()] = Read(entry.path());
        }
        return files;
    }

    fs::path dir_;
};

TEST_F(PlayerTest, ANewGameRunsFromItsSourceAtOnce) {
    const fs::path game = NewGame();
    for (const char* file : {"bundles.txt", "Lua/Game/Game.lua", "Lua/Game/Screen.lua",
                             "Assets/UI/Start/StartScreen.prefab", "Raw/Start.scene"}) {
        EXPECT_TRUE(fs::is_regular_file(game / file)) << file;
    }
    EXPECT_EQ(RunMoonport({"run", "--source", game.string(), "--data", (dir_ / "data").string(), "--frames",
                           "30", "--fixed-step", "--strict"},
                          dir_ / "run.log"),
              0)
        << Read(dir_ / "run.log");
    EXPECT_NE(
        Read(dir_ / "run.log").find("the game started; the screen says: Hello from a new Moonport game"),
        std::string::npos);
    // Only into an empty folder.
    EXPECT_EQ(RunMoonport({"new", game.string()}, dir_ / "again.log"), 2);
    EXPECT_NE(Read(dir_ / "again.log").find("is not empty; nothing was written"), std::string::npos);
}

TEST_F(PlayerTest, TheConsoleEvaluatesInTheRunningGame) {
    const fs::path game = NewGame();
    // Everything is sent at once: the lines wait for the game, then run between frames.
    Moonport run({"run", "--source", game.string(), "--data", (dir_ / "data").string(), "--fixed-step",
                  "--frames", "100000", "--console"},
                 dir_ / "run.log");
    run.Send("return 1 + 2, 'three'");
    run.Send("return require('Game.Screen').Text()");
    run.Send("function Twice(x)");
    run.Send("  return 2 * x");
    run.Send("end");
    run.Send("return Twice(21)");
    run.Send("return nosuch.field");
    run.Send("Application.Quit(0)");
    std::string out;
    EXPECT_EQ(run.Wait(&out), 0) << Read(dir_ / "run.log");
    EXPECT_EQ(out,
              "3\tthree\n"
              "Hello from a new Moonport game\n"
              "42\n"
              "error: console:1: attempt to index a nil value (global 'nosuch')\n");
}

TEST_F(PlayerTest, TheFixedStepGivesTheSamePicturesAndSoundOnEveryRun) {
    std::vector<std::map<std::string, std::string>> pictures;
    std::vector<std::string> sounds;
    for (int i = 0; i < 2; ++i) {
        const fs::path run = dir_ / ("run" + std::to_string(i));
        fs::create_directories(run);
        ASSERT_EQ(RunMoonport(
                      {"run", "--source", kSample.string(), "--data", (run / "data").string(), "--fixed-step",
                       "--frames", "100", "--input", (kSample / "Raw" / "demo-input.txt").string(),
                       "--capture", (run / "captures").string(), "--capture-frames", "20,70,100", "--set",
                       "engine.audio.output=wav:" + (run / "sound.wav").string()},
                      run / "run.log"),
                  0)
            << Read(run / "run.log");
        pictures.push_back(Captures(run / "captures"));
        sounds.push_back(Read(run / "sound.wav"));
    }
    EXPECT_EQ(pictures[0].size(), 3u);
    EXPECT_TRUE(pictures[0] == pictures[1]) << "the captures differ";
    EXPECT_GT(sounds[0].size(), 100000u);  // 100 frames of 48 kHz stereo
    EXPECT_TRUE(sounds[0] == sounds[1]) << "the sound differs";
}

// The sample's opening show falls on the same frames of the run however long the start took: from
// its source (no update) as from a package, the light's flares are out while the cube covers the
// light (frame 57) and at full strength before and after it (frames 52 and 63), where the demo
// captures them.
TEST_F(PlayerTest, TheSampleShowsFlaresFadingBehindTheCubeOnTheDemosFrames) {
    ASSERT_EQ(RunMoonport({"run", "--source", kSample.string(), "--data", (dir_ / "data").string(),
                           "--fixed-step", "--frames", "64", "--capture", (dir_ / "captures").string(),
                           "--capture-frames", "52,57,63"},
                          dir_ / "run.log"),
              0)
        << Read(dir_ / "run.log");
    // The light's place on the screen, and a ghost of its flare away from the cube (from the top).
    auto at = [&](int frame, int x, int y) {
        char name[64];
        std::snprintf(name, sizeof name, "frame-%05d-screen.png", frame);
        auto picture = engine::render::ReadPng(dir_ / "captures" / name);
        return picture->GetPixel(x, picture->height() - 1 - y);
    };
    const engine::Color background = at(57, 720, 513);
    for (int frame : {52, 63}) {
        EXPECT_GT(at(frame, 880, 385).b, 0.9f) << "frame " << frame << ": the white light";
        EXPECT_GT(at(frame, 720, 513).b, background.b + 0.05f) << "frame " << frame << ": its flare";
    }
    EXPECT_LT(at(57, 880, 385).b, 0.5f) << "the yellow cube covers the light";
    EXPECT_LT(at(57, 720, 513).b, 0.2f) << "no flare while it does";
}

TEST_F(PlayerTest, ARecordedSessionPlaysBackToTheSameFrames) {
    const fs::path game = NewGame();
    // A session once the game runs (from frame 14 or so): two taps on the button, a drag, a key.
    Write(dir_ / "session.txt", "20 tap 800 510\n24 drag 700 700 900 650 4\n30 key escape\n34 tap 800 510\n");
    auto run = [&](const std::string& name, const fs::path& input, bool record) {
        std::vector<std::string> args = {"run",
                                         "--source",
                                         game.string(),
                                         "--data",
                                         (dir_ / name).string(),
                                         "--fixed-step",
                                         "--frames",
                                         "50",
                                         "--input",
                                         input.string(),
                                         "--capture",
                                         (dir_ / name / "captures").string(),
                                         "--capture-frames",
                                         "15,22,40,50"};
        if (record) {
            args.insert(args.end(), {"--record-input", (dir_ / "recorded.txt").string()});
        }
        EXPECT_EQ(RunMoonport(args, dir_ / (name + ".log")), 0) << Read(dir_ / (name + ".log"));
        return Captures(dir_ / name / "captures");
    };
    const auto live = run("live", dir_ / "session.txt", true);
    const std::string recorded = Read(dir_ / "recorded.txt");
    EXPECT_NE(recorded.find("\n20 touch down 0 800 510\n21 touch up 0\n"), std::string::npos) << recorded;
    EXPECT_NE(recorded.find("\n30 key escape\n"), std::string::npos) << recorded;
    const auto replay = run("replay", dir_ / "recorded.txt", false);
    EXPECT_EQ(live.size(), 4u);
    EXPECT_TRUE(live == replay) << "the replay's captures differ";
    EXPECT_NE(Read(dir_ / "replay.log").find("the button was tapped (2)"), std::string::npos);
}

TEST_F(PlayerTest, WatchReloadsAModuleALayoutAndASoundInOneRun) {
    const fs::path game = NewGame();
    const fs::path sounds = kSample / "Assets/ArtResources/Audio";
    fs::create_directories(game / "Assets/ArtResources/Audio");
    fs::copy_file(sounds / "sfx_chime.ogg", game / "Assets/ArtResources/Audio/sfx_chime.ogg");
    Write(game / "bundles.txt",
          Read(game / "bundles.txt") + "assets/artresources/audio builtIn manifest=art\n");
    Moonport run({"run", "--source", game.string(), "--data", (dir_ / "data").string(), "--fixed-step",
                  "--frames", "1000000", "--watch", "--console"},
                 dir_ / "run.log");
    const std::string screenText = "return require('Game.Screen').Text()";
    ASSERT_EQ(run.Ask(screenText), "Hello from a new Moonport game");
    const std::string labelOfAFreshLoad =
        "local o = GameObject.Instantiate(Assets.LoadAsset('Assets/UI/Start/StartScreen.prefab', "
        "'GameObject').asset) local t = o.transform:Find('button/label'):GetComponent('Text').text "
        "GameObject.Destroy(o) return t";
    ASSERT_EQ(run.Ask(labelOfAFreshLoad), "Tap me");
    // A player of the sound; its clip's length tells which file it plays.
    ASSERT_EQ(run.Ask("Chime = GameObject.Find('AudioManager'):GetComponent('AudioManager'):CreateSFX() "
                      "Chime.AssetName = 'sfx_chime' return 'loading'"),
              "loading");
    const std::string chimeLength =
        "local s = Chime.audioSource s.time = 1000 local t = s.time s.time = 0 return string.format('%.1f "
        "s', t)";
    ASSERT_EQ(run.Ask(chimeLength), "0.6 s");

    // A module: the file is saved before the question is sent, so the frame that reads the question
    // has seen the change. The module's table stays the same one.
    ASSERT_EQ(run.Ask("ScreenBefore = require('Game.Screen') return 'kept'"), "kept");
    Replace(game / "Lua/Game/Screen.lua", "  return text.text\n", "  return 'v2: ' .. text.text\n");
    EXPECT_EQ(run.Ask(screenText), "v2: Hello from a new Moonport game");
    EXPECT_EQ(run.Ask("return ScreenBefore == require('Game.Screen')"), "true");

    // A layout: rebuilt into the package, read anew by the next load.
    Replace(game / "Assets/UI/Start/StartScreen.prefab", "\"Tap me\"", "\"Press me\"");
    EXPECT_EQ(run.Ask(labelOfAFreshLoad), "Press me");

    // A sound: the player that held the old clip plays the new file at its next play, and loads
    // it when its name is set again.
    fs::copy_file(sounds / "bgm_title.ogg", game / "Assets/ArtResources/Audio/sfx_chime.ogg",
                  fs::copy_options::overwrite_existing);
    EXPECT_EQ(run.Ask("Chime:Play(0) return tostring(Chime.audioSource.isPlaying)"), "true");
    EXPECT_EQ(run.Ask(chimeLength), "12.0 s");
    EXPECT_EQ(run.Ask("Chime.AssetName = 'sfx_chime' return 'set'"), "set");
    EXPECT_EQ(run.Ask(chimeLength), "12.0 s");

    // A module that does not compile: reported with its file and line; the old code goes on.
    Replace(game / "Lua/Game/Screen.lua", "return Screen\n", "return Screen +\n");
    EXPECT_EQ(run.Ask(screenText), "v2: Hello from a new Moonport game");

    run.Send("Application.Quit(0)");
    EXPECT_EQ(run.Wait(), 0);
    const std::string log = Read(dir_ / "run.log");
    EXPECT_EQ(
        Count(log, "[Lua] Reloaded 'Game.Screen' from '" + (game / "Lua/Game/Screen.lua").string() + "'."), 1)
        << log;
    EXPECT_EQ(Count(log, "[App] Rebuilt '"), 2) << log;
    EXPECT_EQ(Count(log, "Failed to reload '" + (game / "Lua/Game/Screen.lua").string() +
                             "': " + (game / "Lua/Game/Screen.lua").string() + ":"),
              1)
        << log;
}

// ---- the window, on a virtual X server ---------------------------------------------------------

std::string FindProgram(const char* name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const fs::path p = fs::path(dir) / name;
        if (access(p.c_str(), X_OK) == 0) {
            return p.string();
        }
    }
    return {};
}

class PlayerWindowTest : public PlayerTest {
  protected:
    void SetUp() override {
        PlayerTest::SetUp();
#if defined(__SANITIZE_ADDRESS__)
        // As in tests/render/test_window.cpp: the player's window surface bypasses Mesa's GL
        // driver, whose leaks the checker cannot name once the driver is unloaded.
        ::setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
#endif
        const std::string xvfb = FindProgram("Xvfb");
        if (xvfb.empty()) {
            GTEST_SKIP() << "Xvfb is needed (scripts/install-deps installs xvfb)";
        }
        for (int n = 400; n < 700 && display_ == 0; ++n) {
            if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
                !fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
                display_ = n;
            }
        }
        ASSERT_GT(display_, 0);
        name_ = ":" + std::to_string(display_);
        std::vector<std::string> args = {xvfb, name_, "-screen", "0", "1700x1000x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&server_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // The server is up once it takes a connection (waiting for another process, not for time).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((x_ = XOpenDisplay(name_.c_str())) == nullptr && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_NE(x_, nullptr) << "Xvfb did not start on " << name_;
    }
    void TearDown() override {
        if (x_ != nullptr) {
            XCloseDisplay(x_);
        }
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
        PlayerTest::TearDown();
    }

    // The top-level window whose title starts with "Moonport", or 0.
    Window GameWindow() {
        Window root = DefaultRootWindow(x_), parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (XQueryTree(x_, root, &root, &parent, &children, &count) != 0) {
            for (unsigned i = 0; i < count && found == 0; ++i) {
                char* title = nullptr;
                if (XFetchName(x_, children[i], &title) != 0 && title != nullptr) {
                    found = std::string(title).rfind("Moonport", 0) == 0 ? children[i] : 0;
                    XFree(title);
                }
            }
            XFree(children);
        }
        return found;
    }
    // The pixels of a rectangle of the screen (the window lies at the top-left corner), as RGB text.
    std::string Pixels(int x, int y, int w, int h) {
        XImage* image = XGetImage(x_, DefaultRootWindow(x_), x, y, w, h, AllPlanes, ZPixmap);
        std::string rgb;
        for (int j = 0; image != nullptr && j < h; ++j) {
            for (int i = 0; i < w; ++i) {
                const unsigned long p = XGetPixel(image, i, j);
                rgb += {static_cast<char>((p >> 16) & 0xff), static_cast<char>((p >> 8) & 0xff),
                        static_cast<char>(p & 0xff)};
            }
        }
        if (image != nullptr) {
            XDestroyImage(image);
        }
        return rgb;
    }
    void Click(int x, int y) {
        XTestFakeMotionEvent(x_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(x_, 1, True, CurrentTime);
        XTestFakeButtonEvent(x_, 1, False, CurrentTime);
        XSync(x_, False);
    }
    // What a window manager sends when the window's close button is pressed.
    void PressCloseButton(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x_, window, False, NoEventMask, &event);
        XSync(x_, False);
    }
    std::vector<std::string> Env() const {
        return {"DISPLAY=" + name_, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"};
    }

    int display_ = 0;
    std::string name_;
    pid_t server_ = -1;
    Display* x_ = nullptr;
};

// A person plays the sample: the button is clicked with the X server's own input, the window shows
// the changed label, the close button ends the run well, and the session's recording played back
// headless gives the same captures, byte for byte.
TEST_F(PlayerWindowTest, AClickOnTheSampleButtonChangesTheLabelAndTheSessionReplays) {
    Moonport live({"run", "--source", kSample.string(), "--data", (dir_ / "live").string(), "--window",
                   "--fixed-step", "--console", "--record-input", (dir_ / "session.txt").string(),
                   "--capture", (dir_ / "live-captures").string()},
                  dir_ / "live.log", Env());
    ASSERT_TRUE(live.started());
    // The frame that answers (its end: its pictures are shown and captured right after), or -1
    // once the run is gone; and a wait, frame by frame, for a condition on it.
    auto frame = [&live] {
        const std::string answer = live.Ask("return Time.frameCount");
        return answer.empty() ? -1 : std::atoi(answer.c_str());
    };
    auto waitFor = [&frame](auto&& condition) {
        for (int f = frame(); f >= 0; f = frame()) {
            if (condition(f)) {
                return true;
            }
        }
        return false;
    };
    // Past the sample's opening show (frame 74), the interface screen takes clicks.
    ASSERT_TRUE(waitFor([](int f) { return f >= 80; })) << Read(dir_ / "live.log");
    const Window window = GameWindow();
    ASSERT_NE(window, 0u) << Read(dir_ / "live.log");
    // The button (60, 340)-(420, 430) and the status text under it (60, 450)-(660, 570), in capture
    // pixels, as the window shows them.
    const std::string labelBefore = Pixels(60, 340, 360, 90);
    const std::string statusBefore = Pixels(60, 450, 600, 120);
    Click(240, 385);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string taps;
    while ((taps = live.Ask("return require('Game.Screen').Taps()")) == "0" &&
           std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_EQ(taps, "1") << Read(dir_ / "live.log");
    // Two frames later the window shows a frame drawn after the click.
    const int clicked = frame();
    ASSERT_TRUE(waitFor([clicked](int f) { return f >= clicked + 2; }));
    EXPECT_NE(Pixels(60, 340, 360, 90), labelBefore) << "the window still shows the old label";
    EXPECT_NE(Pixels(60, 450, 600, 120), statusBefore) << "the window still shows the old status";
    // A resize: the screen the cameras and canvases draw follows the window (and the session
    // records it).
    XResizeWindow(x_, window, 1200, 700);
    XSync(x_, False);
    ASSERT_TRUE(waitFor([this](int) {
        return Read(dir_ / "session.txt").find(" screen 1200 700\n") != std::string::npos;
    })) << Read(dir_ / "session.txt");
    // On past a captured frame (every 60th), the pointer out of the window, then the close button.
    const int resized = frame();
    int lastCaptured = 0;
    ASSERT_TRUE(waitFor([resized, &lastCaptured](int f) {
        lastCaptured = f - 1;
        return f > resized && f % 60 == 1;
    }));
    char name[64];
    std::snprintf(name, sizeof name, "frame-%05d-screen.png", lastCaptured);
    const std::string png = Read(dir_ / "live-captures" / name);
    ASSERT_GE(png.size(), 24u) << name;
    auto word = [&png](std::size_t at) {  // the PNG header's big-endian width and height
        return (unsigned(static_cast<unsigned char>(png[at])) << 24) |
               (unsigned(static_cast<unsigned char>(png[at + 1])) << 16) |
               (unsigned(static_cast<unsigned char>(png[at + 2])) << 8) |
               unsigned(static_cast<unsigned char>(png[at + 3]));
    };
    EXPECT_EQ(word(16), 1200u);
    EXPECT_EQ(word(20), 700u);
    XTestFakeMotionEvent(x_, -1, 1690, 990, CurrentTime);
    XSync(x_, False);
    const int left = frame();
    ASSERT_TRUE(waitFor([left](int f) { return f >= left + 1; }));
    PressCloseButton(window);
    EXPECT_EQ(live.Wait(), 0) << Read(dir_ / "live.log");
    const std::string log = Read(dir_ / "live.log");
    EXPECT_NE(log.find("the button was tapped (1)"), std::string::npos) << log;
    EXPECT_NE(log.find("[Audio] Playing through the audio device (driver dummy"), std::string::npos) << log;
    std::smatch stopped;
    ASSERT_TRUE(std::regex_search(log, stopped, std::regex("Stopped after (\\d+) frames"))) << log;
    const std::string session = Read(dir_ / "session.txt");
    EXPECT_NE(session.find("1 screen 1600 900\n"), std::string::npos) << session;
    EXPECT_NE(session.find(" mouse down 240 385\n"), std::string::npos) << session;
    EXPECT_NE(session.find(" mouse up 240 385\n"), std::string::npos) << session;

    const auto captured = Captures(dir_ / "live-captures");
    ASSERT_GE(captured.size(), 2u);
    EXPECT_EQ(RunMoonport({"run", "--source", kSample.string(), "--data", (dir_ / "replay").string(),
                           "--fixed-step", "--frames", stopped[1].str(), "--input",
                           (dir_ / "session.txt").string(), "--capture", (dir_ / "replay-captures").string()},
                          dir_ / "replay.log"),
              0)
        << Read(dir_ / "replay.log");
    EXPECT_NE(Read(dir_ / "replay.log").find("the button was tapped (1)"), std::string::npos);
    EXPECT_TRUE(Captures(dir_ / "replay-captures") == captured) << "the replay's captures differ";
}

TEST_F(PlayerTest, WithoutADisplayTheWindowFailsClearly) {
    const fs::path game = NewGame();
    // With the X11 driver named, and with none named (SDL would fall back to an invisible window).
    for (const std::string driver : {"SDL_VIDEODRIVER=x11", "SDL_VIDEODRIVER="}) {
        const int status = RunMoonport({"run", "--source", game.string(), "--data", (dir_ / "data").string(),
                                        "--window", "--frames", "5"},
                                       dir_ / "run.log", nullptr, {"DISPLAY=", "WAYLAND_DISPLAY=", driver});
        EXPECT_EQ(status, 1) << driver;
        EXPECT_NE(
            Read(dir_ / "run.log").find("moonport run: cannot play in a window: Failed to open a window"),
            std::string::npos)
            << driver << "\n"
            << Read(dir_ / "run.log");
    }
}

}  // namespace
