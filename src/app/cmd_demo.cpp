// moonport demo: the product's main job end to end on loopback. It builds the sample content
// into a package at resource version 1 and a content-server tree at version 2 (changed and added
// bundles, a deferred file, an extra file, a newer code patch), starts the content server and the
// game server, runs the shell through the whole update into the game, runs it a second time
// (everything current, nothing downloaded), prints a summary and stops its servers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/ChildProcess.h"
#include "app/Cli.h"
#include "app/Commands.h"
#include "engine/sound/AudioOutput.h"

namespace moonport::app {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDemoAbout =
    "Runs the sample game end to end on loopback:\n"
    "  1. packs DIR/content into a package at resource version 1 (with the first scene) and\n"
    "     DIR/content + DIR/content-v2 into a content-server tree at version 2;\n"
    "  2. starts `moonport serve` on the server tree and `moonport gameserver`;\n"
    "  3. runs the shell on the package: the update downloads version 2 (with progress), enters the\n"
    "     game, the game talks to the game server and finishes its deferred downloads;\n"
    "  4. runs the shell again: everything is current, nothing is downloaded (pictures: the lens\n"
    "     flares fading behind a passing cube, then a pop-up over the blurred screen); a third run\n"
    "     plays the interface screen under a scripted tap and drag, a fourth the list screen, then\n"
    "     the virtual-disk package updates into its disk on the SDK channel \"demo\";\n"
    "  5. prints a summary and stops the servers.\n"
    "With --no-update only the runs on the package are made, on the desktop path: no server tree,\n"
    "no content server and no update (the game server still answers the game's login).\n"
    "The work directory is emptied first only when an earlier demo made it (it holds the file\n"
    "\".moonport-demo\"); a directory with other files is refused.";

// Where the demo's own lines go: standard output, or log entries (tag "Demo") with a JSON log.
std::FILE* Out() {
    static std::FILE* out = OutputStream("Demo", stdout);
    return out;
}

struct DemoOptions {
    std::string sample;  // empty: ./sample in a source tree, else the installed sample
    std::string work;    // empty: build/demo in a source tree, else ./moonport-demo
    bool noUpdate = false;
    LogOptions log;
};

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "res=2\ndll=2\n" as "res=2, dll=2".
std::string OneLine(const std::string& text) {
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            out += (out.empty() ? "" : ", ") + line;
        }
    }
    return out.empty() ? "(none)" : out;
}

constexpr int kDeferredBytes = 1200 * 1024;
// The frames the runs on the fixed step capture: the show (it starts at frame 50 of the run: the flares
// at full strength, fading as the cube reaches the light, gone behind it, back once it has passed,
// then the pop-up over the blurred 3D scene); the interface screen before and after the tap, during and
// after the drag, then under the pop-up; the list screen through its input script.
constexpr const char* kPictureFrames = "52,55,57,63,66,72";
constexpr const char* kScreenFrames = "78,84,90,96,115";
constexpr const char* kListFrames = "160,200,260,320,370,400,440";
constexpr int kServerRate = 600 * 1024;  // bytes per second, so the downloads can be watched

// Runs a step; with `log` its log is also kept there, to read back what happened.
int Step(const std::string& what, const std::vector<std::string>& args, std::string* log = nullptr) {
    std::fprintf(Out(), "\nmoonport demo: %s\n", what.c_str());
    std::fflush(Out());
    int status = RunChild(args, log);
    if (status != 0) {
        PrintError("moonport demo: " + what + " failed (status " + std::to_string(status) + ")");
    }
    return status;
}

// What the interface screen's run did, as its log tells: the button's taps and where the list
// was scrolled to last (in percent), -1 when the log never said.
struct ScreenPlay {
    int taps = 0;
    int listPercent = -1;
    bool played() const { return taps > 0 && listPercent > 0; }
};

ScreenPlay ReadScreenPlay(const std::string& log) {
    ScreenPlay play;
    auto last = [&log](const std::string& before, const std::string& after) {
        int value = -1;
        for (size_t at = log.find(before); at != std::string::npos; at = log.find(before, at + 1)) {
            const size_t start = at + before.size();
            const size_t end = log.find(after, start);
            if (end != std::string::npos && end > start && end - start < 8) {
                value = std::atoi(log.substr(start, end - start).c_str());
            }
        }
        return value;
    };
    play.taps = std::max(0, last("demo screen: the button was tapped (", ")"));
    play.listPercent = last("demo screen: the list scrolled to ", "%");
    return play;
}

// Runs `run` with the sample screen `screen` (MOONPORT_SAMPLE_SCREEN).
int StepOnScreen(const std::string& what, const std::vector<std::string>& run, const char* screen,
                 std::string* log = nullptr) {
    ::setenv("MOONPORT_SAMPLE_SCREEN", screen, 1);
    const int status = Step(what, run, log);
    ::unsetenv("MOONPORT_SAMPLE_SCREEN");
    return status;
}

// Files and bytes under a folder, for the summary.
std::pair<int, std::uintmax_t> Census(const fs::path& dir) {
    int files = 0;
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(dir, ec)) {
        if (e.is_regular_file()) {
            ++files;
            bytes += e.file_size();
        }
    }
    return {files, bytes};
}

bool HoldsSample(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / "content" / "Raw" / "Start.scene", ec);
}

// The sample installed beside the program: <prefix>/share/moonport/sample for <prefix>/bin/moonport.
fs::path InstalledSample() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("sample") : self.parent_path().parent_path() / "share" / "moonport" / "sample";
}

// The source tree the program was built in, found from where it lies (the build tree's program
// is <tree>/build/<preset>/src/app/moonport), or empty.
fs::path ProgramSourceTree() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return {};
    }
    for (fs::path dir = self.parent_path(); !dir.empty() && dir != dir.parent_path();
         dir = dir.parent_path()) {
        if (HoldsSample(dir / "sample") && fs::is_regular_file(dir / "CMakeLists.txt", ec)) {
            return dir;
        }
    }
    return {};
}

// The file that marks a work directory as the demo's own: only such a directory is emptied.
constexpr const char* kWorkMarker = ".moonport-demo";

// Makes `work` an empty directory of the demo's own; answers what stands in the way, or empty.
// An existing directory is removed only when it carries the marker; an empty one is taken over.
std::string PrepareWorkDirectory(const fs::path& work) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(work, ec))) {
        if (!fs::is_directory(fs::symlink_status(work, ec))) {
            return "the work directory '" + work.string() + "' exists and is not a directory";
        }
        const bool empty = fs::is_empty(work, ec);
        if (!empty && !fs::is_regular_file(work / kWorkMarker, ec)) {
            return "the work directory '" + work.string() +
                   "' holds files the demo did not make; choose another --work or remove it yourself";
        }
        if (!empty) {
            fs::remove_all(work, ec);
            if (ec) {
                return "cannot empty the work directory '" + work.string() + "': " + ec.message();
            }
        }
    }
    fs::create_directories(work, ec);
    std::ofstream marker(work / kWorkMarker);
    marker << "Made by moonport demo; the next demo run with this --work removes this directory.\n";
    if (ec || !marker) {
        return "cannot create the work directory '" + work.string() + "'" + (ec ? ": " + ec.message() : "");
    }
    return {};
}

// The platform bridges on show: a loopback collector of crash reports that every run reports to,
// and one run on a channel with the publisher SDK (the desktop stand-in answers its login).
class BridgeDemo {
  public:
    BridgeDemo() {
        // The body is read here and its form parsed by hand: httplib refuses a form body above 8 KB
        // (413), and a report with a long stack trace is larger.
        server_.Post("/crash/report", [this](const httplib::Request&, httplib::Response& res,
                                             const httplib::ContentReader& reader) {
            std::string body;
            reader([&body](const char* data, size_t size) {
                body.append(data, size);
                return true;
            });
            httplib::Params form;
            httplib::detail::parse_query_text(body, form);
            std::lock_guard lock(mutex_);
            if (auto it = form.find("report"); it != form.end()) {
                reports_.push_back(it->second);
            }
            res.set_content("ok", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~BridgeDemo() {
        server_.stop();
        thread_.join();
    }
    void AddReporting(std::vector<std::string>& run) const {
        run.insert(run.end(), {"--set", "uploadUrl=http://127.0.0.1:" + std::to_string(port_)});
    }
    void UseSdkChannel(const fs::path& package, const fs::path& work, std::vector<std::string>& run) const {
        std::ofstream(package / "sdkConfig.txt", std::ios::trunc)
            << "channel=demo\npackage=1\nisDebug=true\n";
        std::ofstream(work / "sdk-script.json")
            << R"({"Login": ["{\"event\":\"login\",\"code\":0,\"uid\":\"demo-player\"}"]})";
        run.insert(run.end(),
                   {"--set", "engine.java.native.sdk_script=" + (work / "sdk-script.json").string()});
    }
    void PrintSummary() const {
        std::lock_guard lock(mutex_);
        std::fprintf(Out(), "  crash reports at the collector (127.0.0.1:%d): %zu\n", port_, reports_.size());
        for (auto& text : reports_) {
            auto report = nlohmann::json::parse(text, nullptr, false);
            if (report.is_object()) {
                std::string message = report.value("message", "");
                std::fprintf(Out(), "    [%s] %s\n", report.value("category", "").c_str(),
                             OneLine(message.substr(0, message.find('\n'))).c_str());
            }
        }
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> reports_;
};

}  // namespace

int RunDemo(const DemoOptions& options);

Verb AddDemoVerb(CLI::App& root) {
    auto o = std::make_shared<DemoOptions>();
    CLI::App* cmd = AddVerbCommand(
        root, "demo", "run the sample game end to end on loopback (update, game, servers)", kDemoAbout);
    cmd->add_option("--sample", o->sample,
                    "the sample sources (default: ./sample in a source tree, else the installed "
                    "share/moonport/sample, else the sample of the source tree the program was built in)")
        ->type_name("DIR");
    cmd->add_option(
           "--work", o->work,
           "where the builds, the server tree and the data directories go (default: build/demo of the "
           "sample's source tree, else ./moonport-demo)")
        ->type_name("DIR");
    cmd->add_flag("--no-update", o->noUpdate,
                  "run the game on the package only, on the desktop path: no server tree, no content "
                  "server, no update, no virtual-disk run (the game server still answers the login)");
    AddLogOptions(*cmd, o->log);
    return {cmd, [o] { return RunDemo(*o); }};
}

int RunDemo(const DemoOptions& options) {
    std::error_code ec;
    // The sample: --sample; else the source tree we stand in; else the one installed beside the
    // program; else the source tree the program was built in. The work goes to build/demo of that
    // source tree, or ./moonport-demo beside an installed sample.
    fs::path tree;
    if (fs::is_directory("sample/content", ec)) {
        tree = ".";
    } else if (!HoldsSample(InstalledSample())) {
        tree = ProgramSourceTree();
    }
    const fs::path sample = !options.sample.empty() ? fs::path(options.sample)
                            : !tree.empty()         ? tree / "sample"
                                                    : InstalledSample();
    const fs::path work = !options.work.empty() ? fs::path(options.work)
                          : tree == "."         ? fs::path("build/demo")
                          : !tree.empty()       ? tree / "build" / "demo"
                                                : fs::path("moonport-demo");
    const bool update = !options.noUpdate;
    // The sample game ends by itself (after its deferred downloads); run by hand it plays on.
    ::setenv("MOONPORT_SAMPLE_QUIT", "1", 1);
    if (!fs::is_directory(sample / "content", ec) ||
        !fs::is_regular_file(sample / "content/Raw/Start.scene", ec)) {
        PrintError("moonport demo: the sample sources '" + sample.string() + "' are missing (see --sample)");
        return 2;
    }
    if (std::string problem = PrepareWorkDirectory(work); !problem.empty()) {
        PrintError("moonport demo: " + problem);
        return 2;
    }
    const fs::path package = work / "package";
    const fs::path packageVfs = work / "package-vfs";
    const fs::path dataVfs = work / "data-vfs";
    const fs::path server = work / "server";
    const fs::path data = work / "data";
    const fs::path sourceV2 = work / "content-v2";

    // 1. The package (version 1) and the server tree (version 2 = the sources plus the changes).
    if (Step("packing the package at resource version 1",
             {"pack", (sample / "content").string(), package.string(), "--res-version", "1", "--dll-version",
              "1"}) != 0 ||
        (update && Step("packing the same package for the virtual disk",
                        {"pack", (sample / "content").string(), packageVfs.string(), "--res-version", "1",
                         "--dll-version", "1", "--vfs"}) != 0)) {
        return 1;
    }
    if (update) {
        // The first scene and the channel file come with the package (the source's Raw/ folder).
        fs::copy(sample / "content", sourceV2, fs::copy_options::recursive, ec);
        fs::copy(sample / "content-v2", sourceV2,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        if (ec) {
            PrintError("moonport demo: cannot assemble the version 2 sources: " + ec.message());
            return 1;
        }
        // bundles.txt of the changes lists only the bundles added in version 2.
        std::ofstream(sourceV2 / "bundles.txt", std::ios::binary | std::ios::trunc)
            << ReadText(sample / "content" / "bundles.txt")
            << ReadText(sample / "content-v2" / "bundles.txt");
        {
            // A deferred file large enough to watch in game (generated, so the repository stays small).
            std::ofstream out(sourceV2 / "Assets" / "Music" / "ambience.bytes", std::ios::binary);
            std::uint32_t x = 2463534242u;
            for (int i = 0; i < kDeferredBytes; ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                out.put(static_cast<char>(x & 0xFF));
            }
        }
        if (Step("packing the content server's tree at resource version 2",
                 {"pack", sourceV2.string(), (server / "Android").string(), "--res-version", "2",
                  "--dll-version", "2"}) != 0) {
            return 1;
        }
    }

    // 2. The servers.
    std::unique_ptr<ChildProcess> contentServer;
    std::unique_ptr<ChildProcess> gameServer;
    int contentPort = 0;
    int gamePort = 0;
    try {
        // The center server's answer, served by the same development server.
        std::ofstream(work / "client-config.json") << R"({"is_ts":"0","openBugly":1})";
        if (update) {
            contentServer = std::make_unique<ChildProcess>(std::vector<std::string>{
                "serve", server.string(), "--port", "0", "--quiet", "--rate", std::to_string(kServerRate),
                "--client-config", (work / "client-config.json").string()});
            contentPort = PortFromLine(contentServer->WaitForLine("listening on"));
        }
        gameServer = std::make_unique<ChildProcess>(std::vector<std::string>{"gameserver", "--port", "0"});
        gamePort = PortFromLine(gameServer->WaitForLine("listening on"));
    } catch (const std::exception& e) {
        PrintError(std::string("moonport demo: cannot start the servers: ") + e.what());
        return 1;
    }
    if (update) {
        std::fprintf(Out(), "moonport demo: content server on 127.0.0.1:%d, game server on 127.0.0.1:%d\n",
                     contentPort, gamePort);
    } else {
        std::fprintf(Out(), "moonport demo: no content server (--no-update), game server on 127.0.0.1:%d\n",
                     gamePort);
    }

    const std::string base = update ? "http://127.0.0.1:" + std::to_string(contentPort) : std::string();
    std::vector<std::string> run = {"run",
                                    "--package",
                                    package.string(),
                                    "--data",
                                    data.string(),
                                    "--platform",
                                    update ? "android" : "windows",
                                    "--yes",
                                    "--frames",
                                    "3600",
                                    "--set",
                                    "checkVersion=" + std::string(update ? "true" : "false"),
                                    "--set",
                                    "enableVFS=false",
                                    "--set",
                                    "resServerUrl=" + (update ? base + "/" : std::string()),
                                    "--set",
                                    "centerServerUrl=" + base,
                                    "--set",
                                    "otherParam=127.0.0.1:" + std::to_string(gamePort),
                                    "--log-level",
                                    options.log.level,
                                    "--log-format",
                                    options.log.format};

    BridgeDemo bridges;
    bridges.AddReporting(run);

    // 3. and 4. The update into the game, then a run with everything current.
    // The first run's sound (the sample's music and effects) goes to a WAV file to listen to.
    const fs::path sound = work / "audio.wav";
    std::vector<std::string> runWithSound = run;
    runWithSound.insert(runWithSound.end(), {"--set", "engine.audio.output=wav:" + sound.string()});
    int first = Step(update ? "running the shell: update to version 2, then the game"
                            : "running the shell: the game on the package (--no-update)",
                     runWithSound);
    auto afterFirst = Census(data);
    // The next runs play on the fixed step, so their scripted input and their captures fall on
    // the same frames on every machine.
    // The second run leaves pictures: the flares fading behind a passing cube, then the pop-up
    // over the blurred screen.
    const fs::path pictures = work / "pictures";
    std::vector<std::string> runWithPictures = run;
    runWithPictures.insert(runWithPictures.end(), {"--fixed-step", "--capture", pictures.string(),
                                                   "--capture-frames", kPictureFrames});
    int second = Step(update ? "running the shell again: everything is current"
                             : "running the shell again: the show's pictures",
                      runWithPictures);
    // A third run plays the interface screen on its own: a scripted tap and drag, then the pop-up
    // over the interface screen blurred behind it (frames 100-129), with captures. What the tap and
    // the drag did is read back from its log.
    const fs::path captures = work / "captures";
    std::vector<std::string> runWithScreen = run;
    runWithScreen.insert(runWithScreen.end(),
                         {"--fixed-step", "--input", (package / "demo-input.txt").string(), "--capture",
                          captures.string(), "--capture-frames", kScreenFrames});
    std::string screenLog;
    int screen = StepOnScreen("running the shell a third time: the interface screen under scripted input",
                              runWithScreen, "interface", &screenLog);
    const ScreenPlay play = ReadScreenPlay(screenLog);
    // The sample's list screen on its own: a 10 000-cell grid, a chat list, pages in a list and a
    // guide step, driven by its input script, with captures.
    const fs::path listCaptures = work / "lists";
    std::vector<std::string> runWithLists = run;
    runWithLists.insert(runWithLists.end(),
                        {"--fixed-step", "--input", (sample / "content" / "Raw" / "lists-input.txt").string(),
                         "--capture", listCaptures.string(), "--capture-frames", kListFrames});
    int lists = StepOnScreen("running the shell a fourth time: the list screen under scripted input",
                             runWithLists, "lists");
    // The same update into the virtual disk: downloads are merged into "res", no deferred files.
    int third = 0;
    if (update) {
        std::vector<std::string> runVfs = run;
        for (size_t i = 0; i + 1 < runVfs.size(); ++i) {
            if (runVfs[i] == "--package")
                runVfs[i + 1] = packageVfs.string();
            if (runVfs[i] == "--data")
                runVfs[i + 1] = dataVfs.string();
            if (runVfs[i + 1] == "enableVFS=false")
                runVfs[i + 1] = "enableVFS=true";
        }
        bridges.UseSdkChannel(packageVfs, work, runVfs);
        third = Step(
            "running the shell on the virtual-disk package (SDK channel \"demo\"): update merged into the "
            "disk",
            runVfs);
    }

    // 5. The summary.
    const int contentStatus = contentServer ? contentServer->Stop() : 0;
    int gameStatus = gameServer->Stop();
    std::fprintf(Out(), "\nmoonport demo: summary\n");
    std::fprintf(Out(), "  package (version 1):        %s\n", package.c_str());
    if (update) {
        std::fprintf(Out(), "  server tree (version 2):    %s/Android\n", server.c_str());
    }
    std::fprintf(Out(), "  data directory after run 1: %d files, %ju bytes\n", afterFirst.first,
                 afterFirst.second);
    std::fprintf(Out(), "  installed \"version\":        %s\n", OneLine(ReadText(data / "version")).c_str());
    std::fprintf(Out(), "  first run:  %s\n",
                 first != 0 ? "FAILED"
                 : update   ? "updated and played"
                            : "played (no update)");
    std::fprintf(Out(), "  second run: %s\n",
                 second != 0 ? "FAILED"
                 : update    ? "current, played"
                             : "played (no update)");
    std::fprintf(
        Out(),
        "  third run: %s: the button was tapped %d time%s, the list scrolled to %d%%; screen captures "
        "(the tap, the drag, then the pop-up over the blurred interface screen): %s\n",
        screen == 0 && play.played() ? "interface screen played" : "FAILED", play.taps,
        play.taps == 1 ? "" : "s", std::max(play.listPercent, 0), captures.c_str());
    std::fprintf(Out(),
                 "  fourth run: %s; list screen captures (grid, chat, pages, guide; frames 160-440): %s\n",
                 lists == 0 ? "list screen played" : "FAILED", listCaptures.c_str());
    if (update) {
        std::fprintf(Out(), "  virtual-disk run: %s (disk %s)\n",
                     third == 0 ? "updated and played" : "FAILED", (dataVfs / "res").c_str());
    } else {
        std::fprintf(Out(), "  virtual-disk run: not made (--no-update)\n");
    }
    try {
        auto wav = engine::SummarizeWav(sound);
        std::fprintf(Out(), "  sound of run 1: %s, %.2f s, RMS %.1f dBFS, peak %.1f dBFS\n", sound.c_str(),
                     wav.seconds, 20 * std::log10(std::max(wav.rms, 1e-9)),
                     20 * std::log10(std::max(wav.peak, 1e-9)));
    } catch (const std::exception& e) {
        std::fprintf(Out(), "  sound of run 1: %s\n", e.what());
    }
    std::vector<fs::path> shots;
    for (const auto& entry : fs::directory_iterator(pictures, ec)) {
        if (entry.path().extension() == ".png") {
            shots.push_back(entry.path());
        }
    }
    std::sort(shots.begin(), shots.end());
    std::fprintf(Out(), "  pictures of run 2 (lens flares, then the pop-up over the blurred screen): %zu\n",
                 shots.size());
    for (const auto& shot : shots) {
        std::fprintf(Out(), "    %s\n", shot.c_str());
    }
    bridges.PrintSummary();
    std::fprintf(Out(), "  servers stopped (content %d, game %d)\n", contentStatus, gameStatus);
    return first == 0 && second == 0 && screen == 0 && play.played() && lists == 0 && third == 0 ? 0 : 1;
}

}  // namespace moonport::app
