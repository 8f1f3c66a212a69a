#include "engine/widgets/InputScript.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/Application.h"
#include "engine/core/Input.h"
#include "engine/core/Time.h"

namespace engine {
namespace {

struct Step {
    enum Kind { Touch, Release, Key } kind = Touch;
    Vector2 position{};
    std::string key;
};

struct State {
    std::map<long long, std::vector<Step>> steps;
    bool installed = false;
};

State& S() {
    static State s;
    return s;
}

void Apply(long long frame) {
    auto& steps = S().steps;
    auto it = steps.find(frame);
    if (it == steps.end()) {
        return;
    }
    for (const Step& step : it->second) {
        switch (step.kind) {
            case Step::Touch:
                Input::SetTouches({engine::Touch{0, step.position, 1}});
                break;
            case Step::Release:
                Input::ClearTouches();
                break;
            case Step::Key:
                Input::PressKey(step.key);
                break;
        }
    }
    steps.erase(it);
}

}  // namespace

void InputScript::InstallText(std::string_view text, std::string_view origin) {
    std::istringstream in{std::string(text)};
    std::string line;
    int lineNo = 0;
    std::map<long long, std::vector<Step>> parsed;
    while (std::getline(in, line)) {
        ++lineNo;
        if (auto hash = line.find('#'); hash != std::string::npos) {
            line.resize(hash);
        }
        std::istringstream words(line);
        long long frame = 0;
        std::string action;
        if (!(words >> frame)) {
            std::string rest;
            if (std::istringstream(line) >> rest) {
                throw std::runtime_error("Failed to read the input script '" + std::string(origin) +
                                         "': line " + std::to_string(lineNo) +
                                         " does not start with a frame number.");
            }
            continue;
        }
        auto bad = [&](const std::string& why) {
            return std::runtime_error("Failed to read the input script '" + std::string(origin) + "': line " +
                                      std::to_string(lineNo) + ": " + why + ".");
        };
        if (frame < 1) {
            throw bad("frames count from 1");
        }
        if (!(words >> action)) {
            throw bad("an action (tap, drag, key) is missing");
        }
        if (action == "tap") {
            float x, y;
            if (!(words >> x >> y)) {
                throw bad("tap needs x and y");
            }
            parsed[frame].push_back({Step::Touch, {x, y}, {}});
            parsed[frame + 1].push_back({Step::Release, {}, {}});
        } else if (action == "drag") {
            float x0, y0, x1, y1;
            int n;
            if (!(words >> x0 >> y0 >> x1 >> y1 >> n) || n < 1) {
                throw bad("drag needs x0 y0 x1 y1 and a frame count of at least 1");
            }
            parsed[frame].push_back({Step::Touch, {x0, y0}, {}});
            for (int i = 1; i <= n; ++i) {
                float k = static_cast<float>(i) / static_cast<float>(n);
                parsed[frame + i].push_back({Step::Touch, {x0 + (x1 - x0) * k, y0 + (y1 - y0) * k}, {}});
            }
            parsed[frame + n + 1].push_back({Step::Release, {}, {}});
        } else if (action == "key") {
            std::string key;
            if (!(words >> key)) {
                throw bad("key needs a key name");
            }
            parsed[frame].push_back({Step::Key, {}, key});
        } else {
            throw bad("unknown action '" + action + "'");
        }
    }
    auto& s = S();
    for (auto& [frame, steps] : parsed) {
        auto& slot = s.steps[frame];
        slot.insert(slot.end(), steps.begin(), steps.end());
    }
    if (!s.installed) {
        s.installed = true;
        // At the end of each frame, the next frame's input goes in place.
        Application::Instance().AddFrameHook(FramePhase::DrawEnd, [] { Apply(Time::frameCount() + 1); });
    }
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
    InstallText(text.str(), path.string());
}

int InputScript::pending() {
    return static_cast<int>(S().steps.size());
}

}  // namespace engine
