/*
 * Keeps recent error text from the log and shows it in a window. Start registers a log listener
 * that feeds Log, which writes to static storage shared by all instances; OnGUI offers a button
 * once something is recorded, and DrawWindow shows either those lines or LogManager's list. Apart
 * from that, Update watches the touch count and asks the scripts to open their own window.
 */
#include "platform/OutLog.h"

#include <exception>

#include "engine/core/Application.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "engine/core/ScriptHost.h"
#include "engine/widgets/Gui.h"
#include "util/LogManager.h"

namespace moonport {
namespace {

constexpr engine::Color kRed{1, 0, 0, 1};
constexpr engine::Color kWhite{1, 1, 1, 1};
constexpr int kGmTouchCount = 3;  // more than this many fingers open the GM window

}  // namespace

void OutLog::Log(std::initializer_list<std::string_view> objs) {
    strBuild.clear();
    bool first = true;
    for (std::string_view part : objs) {
        if (!first) {
            strBuild += ", ";
        }
        strBuild += part;
        first = false;
    }
    // Room is made before the push: with 21 lines stored the oldest goes first, so the count never
    // passes kMaxLines through this method.
    if (lines_.size() > kMaxLines - 1) {
        lines_.pop_front();
    }
    lines_.push_back(strBuild);
}

void OutLog::Awake() {
    auto& app = engine::Application::Instance();
    const int w = app.screenWidth();
    const int h = app.screenHeight();
    // The division is done in integers before the scaling: a width of 1920 gives 192 * 9.5 = 1824,
    // centred with a margin of 48.
    const float width = static_cast<float>(w / 10) * 9.5f;
    const float height = static_cast<float>(h / 10) * 8.0f;
    windowRect = engine::Rect{(static_cast<float>(w) - width) / 2, static_cast<float>(h / 10), width, height};
}

void OutLog::Start() {
    isNotPrintAndRecord = false;
    // A nonzero id means the listener is registered; a second registration would record each error
    // twice.
    if (listenerId_ != 0) {
        return;
    }
    listenerId_ = engine::Log::AddListener(
        [](const std::string& text, const std::string& stack, engine::LogLevel level) {
            if (isNotPrintAndRecord) {
                return;
            }
            if (level == engine::LogLevel::Error || level == engine::LogLevel::Exception) {
                Log({text, "\n", stack});
            }
        });
}

void OutLog::OnDestroy() {
    if (listenerId_ != 0) {
        engine::Log::RemoveListener(listenerId_);
        // Back to 0 so that a later Start can register again.
        listenerId_ = 0;
    }
}

void OutLog::Update() {
    auto* host = engine::ScriptHost::Current();
    // The snippet needs a loaded script host. Nothing remembers an earlier call, so it runs on
    // each update while enough fingers are down.
    if (host == nullptr || !host->IsLoaded() || engine::Input::touchCount() <= kGmTouchCount) {
        return;
    }
    try {
        host->RunSnippet("GOpenWindow('GMWindow')", "chunk");
    } catch (const std::exception& e) {
        engine::Log::Exception(std::string("[OutLog] Failed to open 'GMWindow': ") + e.what() + "\n" +
                               engine::CaptureStackTrace(1));
    }
}

void OutLog::OnGUI() {
    if (!lines_.empty()) {
        engine::Rect button{270, 1, static_cast<float>(btn1W), static_cast<float>(btn1H)};
        if (engine::Gui::Button(button, "有  错", kRed)) {
            WindowSwitch = !WindowSwitch;
        }
    }
    if (WindowSwitch) {
        // The returned rectangle is stored and passed in again next time, so a change the window
        // makes to it lasts.
        windowRect = engine::Gui::Window(
            0, windowRect, [this](int id) { DrawWindow(id); }, "错误窗口");
    }
}

void OutLog::DrawWindow(int) {
    const engine::GuiStyle style{fontSize, false, kWhite};
    pos = engine::Gui::BeginScrollView(pos);
    if (state) {
        engine::Gui::LayoutLabel("Error", style);
        for (const auto& line : lines_) {
            engine::Gui::LayoutLabel(line, style);
        }
    } else {
        engine::Gui::LayoutLabel("Log", style);
        const auto& lines = LogManager::getInstance().list;
        // Walks backwards to put the newest entry on top, unlike the error page, which runs oldest
        // first.
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            engine::Gui::LayoutLabel(*it, style);
        }
    }
    engine::Gui::EndScrollView();

    const auto height = static_cast<float>(btn1H);
    if (engine::Gui::LayoutButton("Clean", height)) {
        // Empties only the recorded errors; LogManager's list stays. The window remains open,
        // since WindowSwitch is separate from the button's condition.
        lines_.clear();
    }
    if (engine::Gui::LayoutButton("ShowLog", height)) {
        state = !state;
    }
    if (engine::Gui::LayoutButton("Close", height)) {
        WindowSwitch = false;
    }
}

}  // namespace moonport
