/*
 * Parses a text script of timed input and feeds it to the engine frame by frame. InstallText turns
 * each line into steps filed under their frame number, and merges them into the shared map only
 * when the whole text has parsed. A hook at the end of each frame then calls Apply for the
 * following frame, which plays that frame's steps in order and erases them. Positions stay in
 * script coordinates until they are applied, because they depend on the screen height at that
 * moment.
 */
#include "engine/widgets/InputScript.h"

#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/Application.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Input.h"
#include "engine/core/Time.h"
#include "engine/widgets/UiDefaults.h"

namespace engine {
namespace {

// One input change. x and y hold a position, the scroll amounts or the screen size, depending on
// the kind. The origin is kept per step, since an origin line can change it partway through a
// script.
struct Step {
    enum Kind { TouchSet, TouchUp, MouseMove, MouseDown, MouseUp, Scroll, Key, Screen } kind = TouchSet;
    double x = 0, y = 0;
    bool topLeft = true;
    int id = 0;  // finger or mouse button
    std::string key;
};

struct State {
    std::map<long long, std::vector<Step>> steps;
    bool installed = false;
};

// Far beyond any run, and far from the end of the frame counter's range.
constexpr long long kLastFrame = 1LL << 48;

State& S() {
    static State s;
    return s;
}

// A position of the script as the engine's pointers take it (from the bottom-left corner). The
// difference is taken in double precision, so a recorded float comes back exactly.
Vector2 EnginePosition(const Step& step) {
    // The height is read when the step is applied, so a screen step earlier in the same frame
    // already counts. At height 1080, a top-left y of 80 becomes 1000; with the bottom-left origin
    // y passes unchanged.
    const double height = Application::Instance().screenHeight();
    return {static_cast<float>(step.x), static_cast<float>(step.topLeft ? height - step.y : step.y)};
}

// Plays the steps filed under exactly this frame, in script order; a frame without steps changes
// nothing.
void Apply(long long frame) {
    auto& steps = S().steps;
    auto it = steps.find(frame);
    if (it == steps.end()) {
        return;
    }
    for (const Step& step : it->second) {
        switch (step.kind) {
            case Step::TouchSet:
                Input::SetTouch(engine::Touch{step.id, EnginePosition(step), 1});
                break;
            case Step::TouchUp:
                Input::RemoveTouch(step.id);
                break;
            case Step::MouseMove:
                Input::SetMousePosition(EnginePosition(step));
                break;
            case Step::MouseDown:
            case Step::MouseUp:
                // The position goes in before the button, so the press or release happens at the
                // place the script names.
                Input::SetMousePosition(EnginePosition(step));
                Input::SetMouseButton(step.id, step.kind == Step::MouseDown);
                break;
            case Step::Scroll:
                Input::Scroll({static_cast<float>(step.x), static_cast<float>(step.y)});
                break;
            case Step::Key:
                Input::PressKey(step.key);
                break;
            case Step::Screen:
                Application::Instance().SetScreenSize(static_cast<int>(step.x), static_cast<int>(step.y));
                break;
        }
    }
    // Each step is played once, and pending() counts down as frames are used up.
    steps.erase(it);
}

}  // namespace

// Without a precision, to_chars gives the shortest text that reads back as the same double, and it
// ignores the locale. The recorder relies on this for exact replays.
std::string InputScript::FormatNumber(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

void InputScript::InstallText(std::string_view text, std::string_view origin) {
    std::istringstream in{std::string(text)};
    std::string line;
    int lineNo = 0;
    bool topLeft = true;
    // Steps gather here first, so a script that fails on a late line leaves the installed steps as
    // they were.
    std::map<long long, std::vector<Step>> parsed;
    const long long maxSteps =
        BuildSettings::GetInt(ui_defaults::kInputScriptMaxStepsSetting, ui_defaults::kInputScriptMaxSteps);
    // Counted per call: the limit applies to one script, not to several installed together.
    long long steps = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // A # may also follow an action; the rest of the line is dropped.
        if (auto hash = line.find('#'); hash != std::string::npos) {
            line.resize(hash);
        }
        auto bad = [&](const std::string& why) {
            return std::runtime_error("Failed to read the input script '" + std::string(origin) + "': line " +
                                      std::to_string(lineNo) + ": " + why + ".");
        };
        std::istringstream words(line);
        long long frame = 0;
        std::string action;
        // A line without a leading number is blank, an origin line or an error. Blank lines,
        // including those left empty by a comment, are skipped.
        if (!(words >> frame)) {
            std::istringstream again(line);
            std::string first;
            if (!(again >> first)) {
                continue;
            }
            if (first == "origin") {
                std::string corner;
                again >> corner;
                if (corner != "top-left" && corner != "bottom-left") {
                    throw bad("origin is top-left or bottom-left");
                }
                // Holds for the lines that follow, until another origin line; steps already made
                // keep theirs.
                topLeft = corner == "top-left";
                continue;
            }
            throw std::runtime_error("Failed to read the input script '" + std::string(origin) + "': line " +
                                     std::to_string(lineNo) + " does not start with a frame number.");
        }
        if (frame < 1) {
            throw bad("frames count from 1");
        }
        // Also keeps the sums below in range: a drag adds at most an int's worth of frames to this
        // number.
        if (frame > kLastFrame) {
            throw bad("frame " + std::to_string(frame) + " is past the last frame " +
                      std::to_string(kLastFrame));
        }
        // Checked before the steps are made.
        auto room = [&](long long more) {
            // Throws before anything is stored, so a drag with a huge frame count fails here
            // instead of filling memory.
            if (steps + more > maxSteps) {
                throw bad("the script holds more than " + std::to_string(maxSteps) + " input steps (" +
                          std::string(ui_defaults::kInputScriptMaxStepsSetting) + ")");
            }
            steps += more;
        };
        if (!(words >> action)) {
            throw bad("an action (tap, drag, touch, mouse, scroll, key, screen) is missing");
        }
        // The reference stays valid while tap and drag add later frames, because inserting into a
        // std::map does not move its entries.
        auto& slot = parsed[frame];
        auto at = [&](Step::Kind kind, double x, double y, int id = 0) {
            Step step;
            step.kind = kind;
            step.x = x;
            step.y = y;
            step.topLeft = topLeft;
            step.id = id;
            return step;
        };
        if (action == "tap") {
            double x, y;
            if (!(words >> x >> y)) {
                throw bad("tap needs x and y");
            }
            // The touch goes down in this frame and up in the next, both as finger 0: a tap at
            // frame 5 is released at frame 6.
            room(2);
            slot.push_back(at(Step::TouchSet, x, y));
            parsed[frame + 1].push_back(at(Step::TouchUp, 0, 0));
        } else if (action == "drag") {
            double x0, y0, x1, y1;
            int n;
            if (!(words >> x0 >> y0 >> x1 >> y1 >> n) || n < 1) {
                throw bad("drag needs x0 y0 x1 y1 and a frame count of at least 1");
            }
            // One step for the start, n for the moves and one for the release, so a drag over 10
            // frames counts as 12. Widening n first keeps the sum from overflowing an int.
            room(static_cast<long long>(n) + 2);
            slot.push_back(at(Step::TouchSet, x0, y0));
            for (int i = 1; i <= n; ++i) {
                // Moves in equal parts: "5 drag 0 0 100 50 4" touches 0, 0 at frame 5, reaches 25,
                // 12.5 at frame 6 and 100, 50 at frame 9, and lifts at frame 10. As n is at least
                // 1, the division is never by zero.
                double k = static_cast<double>(i) / n;
                parsed[frame + i].push_back(at(Step::TouchSet, x0 + (x1 - x0) * k, y0 + (y1 - y0) * k));
            }
            parsed[frame + n + 1].push_back(at(Step::TouchUp, 0, 0));
        } else if (action == "touch") {
            std::string what;
            int finger = 0;
            double x = 0, y = 0;
            if (!(words >> what >> finger) || (what != "down" && what != "move" && what != "up")) {
                throw bad("touch needs down, move or up and a finger number");
            }
            room(1);
            // An up line needs only the finger. Down and move make the same step, which sets where
            // that finger is.
            if (what == "up") {
                slot.push_back(at(Step::TouchUp, 0, 0, finger));
            } else {
                if (!(words >> x >> y)) {
                    throw bad("touch " + what + " needs a finger, x and y");
                }
                slot.push_back(at(Step::TouchSet, x, y, finger));
            }
        } else if (action == "mouse") {
            std::string what, button = "left";
            double x, y;
            if (!(words >> what >> x >> y) || (what != "move" && what != "down" && what != "up")) {
                throw bad("mouse needs move, down or up, then x and y");
            }
            // If the line ends here, the failed read leaves "left" in place.
            words >> button;
            // An unknown name becomes -1 and is rejected. The name is checked on a move line too,
            // although a move does not use it.
            const int id = button == "left" ? 0 : button == "right" ? 1 : button == "middle" ? 2 : -1;
            if (id < 0) {
                throw bad("the mouse button is left, right or middle, not '" + button + "'");
            }
            room(1);
            slot.push_back(at(what == "move"   ? Step::MouseMove
                              : what == "down" ? Step::MouseDown
                                               : Step::MouseUp,
                              x, y, id));
        } else if (action == "scroll") {
            double dx, dy;
            if (!(words >> dx >> dy)) {
                throw bad("scroll needs dx and dy");
            }
            room(1);
            slot.push_back(at(Step::Scroll, dx, dy));
        } else if (action == "key") {
            std::string key;
            if (!(words >> key)) {
                throw bad("key needs a key name");
            }
            room(1);
            Step step = at(Step::Key, 0, 0);
            step.key = key;
            slot.push_back(step);
        } else if (action == "screen") {
            int w = 0, h = 0;
            if (!(words >> w >> h) || w < 1 || h < 1) {
                throw bad("screen needs a width and a height of at least 1");
            }
            room(1);
            // Later positions in the same frame are turned with this new height, so a screen line
            // belongs before them.
            slot.push_back(at(Step::Screen, w, h));
        } else {
            throw bad("unknown action '" + action + "'");
        }
    }
    auto& s = S();
    for (auto& [frame, steps] : parsed) {
        auto& slot = s.steps[frame];
        // Steps from an earlier script for the same frame stay first, and the new ones play after
        // them.
        slot.insert(slot.end(), steps.begin(), steps.end());
    }
    // Reset clears the steps but not this flag, so installing again does not add a second hook.
    if (!s.installed) {
        s.installed = true;
        // At the end of each frame, the next frame's input goes in place.
        Application::Instance().AddFrameHook(FramePhase::DrawEnd, [] { Apply(Time::frameCount() + 1); });
    }
    // The hook has not run for these steps yet, so the coming frame's input is put in place now.
    // Without this, a script installed before frame 1 would miss its steps for that frame.
    Apply(Time::frameCount() + 1);
}

void InputScript::Install(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("Failed to read the input script '" + path.string() +
                                 "': it cannot be opened.");
    }
    std::stringstream text;
    text << in.rdbuf();
    // The path serves as the origin, so a parse error names the file along with the line.
    InstallText(text.str(), path.string());
}

// Counts frames that still have steps, not the steps: a tap waiting to be played counts as 2, a
// frame with three keys as 1.
int InputScript::pending() {
    return static_cast<int>(S().steps.size());
}

void InputScript::Reset() {
    S().steps.clear();
}

}  // namespace engine
