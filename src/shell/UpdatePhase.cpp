/*
 * Answers message boxes on a text stream and installs the callbacks that add the update manager
 * and start the game phase. InstallUpdatePhase sets the stream and makes Ask the responder; Ask
 * prints the dialog and decides from the fixed answer or a line of input. With Yes, AnswerYes
 * counts repeats and may queue the answer, which the frame hook AnswerDelayed delivers later. They
 * share one HeadlessState, so counts and queue last for the whole run.
 */
#include "shell/UpdatePhase.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "boot/AppFacade.h"
#include "boot/GameInit.h"
#include "engine/core/Application.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "engine/core/Time.h"
#include "shell/Defaults.h"
#include "ui/MessageBox.h"
#include "update/UpdateHooks.h"
#include "update/VersionManager.h"

namespace moonport::app {
namespace {

struct DelayedAnswer {
    std::shared_ptr<MessageBox> box;
    std::string content;
    double at = 0;
};

struct HeadlessState {
    std::map<std::string, long long> seen;  // dialog text -> times shown
    std::vector<DelayedAnswer> delayed;
    std::string gaveUp;
    int hook = 0;
    std::FILE* out = stdout;  // where the dialogs are shown
};

HeadlessState& State() {
    static HeadlessState state;
    return state;
}

// Answers the dialogs whose pause has passed (a frame hook).
void AnswerDelayed() {
    auto& delayed = State().delayed;
    const double now = engine::Time::realtimeSinceStartup();
    // Due answers leave the queue before any is delivered: if handling one shows another dialog,
    // AnswerYes pushes onto that same vector, which would invalidate a loop over it.
    std::vector<DelayedAnswer> due;
    for (auto it = delayed.begin(); it != delayed.end();) {
        if (it->at <= now) {
            due.push_back(std::move(*it));
            it = delayed.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& answer : due) {
        // A box closed meanwhile (or reused for another dialog) is left alone.
        if (answer.box->visible_ && answer.box->content == answer.content) {
            answer.box->HandleEvent(MessageBox::EventId::Ok);
        }
    }
}

std::optional<MessageBox::EventId> AnswerYes(MessageBox& box) {
    auto& state = State();
    // Title and text together identify a dialog, so a changed text starts a new count at 1.
    const std::string key = box.title + "\n" + box.content;
    const long long shown = ++state.seen[key];
    if (shown == 1) {
        std::fprintf(State().out, "[%s] (answered by --yes)\n", box.okText.c_str());
        std::fflush(State().out);
        return MessageBox::EventId::Ok;
    }
    const long long repeats = shown - 1;
    const long long limit =
        engine::BuildSettings::GetInt(app_defaults::kRetryLimitSetting, app_defaults::kRetryLimit);
    // With a limit of 3, showings 2 to 4 get a delayed Ok and showing 5, the fourth repeat, is
    // declined.
    if (repeats > limit) {
        state.gaveUp = box.content;
        engine::Log::Error("[App] Giving up after " + std::to_string(limit) +
                           " repeated answers by --yes to the same dialog: " + box.content);
        std::fprintf(State().out, "[%s] (--yes gave up)\n", box.noText.c_str());
        std::fflush(State().out);
        return MessageBox::EventId::No;
    }
    // A negative delay becomes 0, and a cap below the base is raised to the base.
    const long long base = std::max(
        0LL, engine::BuildSettings::GetInt(app_defaults::kRetryDelaySetting, app_defaults::kRetryDelayMs));
    const long long cap = std::max(base, engine::BuildSettings::GetInt(app_defaults::kRetryDelayCapSetting,
                                                                       app_defaults::kRetryDelayCapMs));
    long long delayMs = base;
    // Doubles once for each repeat after the first: base 3000 and cap 10000 give 3000, 6000, then
    // 12000 cut to 10000.
    for (long long i = 1; i < repeats && delayMs < cap; ++i) {
        delayMs *= 2;
    }
    delayMs = std::min(delayMs, cap);
    std::fprintf(State().out, "[%s] (answered by --yes in %.1f s, repeat %lld of %lld)\n", box.okText.c_str(),
                 static_cast<double>(delayMs) / 1000.0, repeats, limit);
    std::fflush(State().out);
    // The shared pointer keeps the box alive through the pause; the copied text lets AnswerDelayed
    // notice that the box now shows something else.
    state.delayed.push_back(DelayedAnswer{box.shared_from_this(), box.content,
                                          engine::Time::realtimeSinceStartup() + delayMs / 1000.0});
    // One hook serves all later pauses, so it is added only at the first.
    if (state.hook == 0) {
        state.hook =
            engine::Application::Instance().AddFrameHook(engine::FramePhase::BeforeUpdate, AnswerDelayed);
    }
    return std::nullopt;
}

std::optional<MessageBox::EventId> Ask(MessageBox& box, DialogAnswer answer) {
    std::fprintf(State().out, "\n== %s ==\n%s\n", box.title.c_str(), box.content.c_str());
    if (answer == DialogAnswer::Yes) {
        return AnswerYes(box);
    }
    if (answer == DialogAnswer::No) {
        std::fprintf(State().out, "[%s] (answered by --no)\n", box.noText.c_str());
        std::fflush(State().out);
        return MessageBox::EventId::No;
    }
    // A modal dialog: the frame loop waits for the player's answer, as the window would.
    std::fprintf(State().out, "y = %s, n = %s > ", box.okText.c_str(), box.noText.c_str());
    std::fflush(State().out);
    std::string line;
    if (!std::getline(std::cin, line)) {
        std::fprintf(State().out, "(no input: %s)\n", box.noText.c_str());
        return MessageBox::EventId::No;
    }
    // Only the first character counts: "yes" is Ok, while an empty line or " y" with a leading
    // space is No.
    return (!line.empty() && (line[0] == 'y' || line[0] == 'Y')) ? MessageBox::EventId::Ok
                                                                 : MessageBox::EventId::No;
}

}  // namespace

// The stream is borrowed and must stay open as long as dialogs can appear. A second call swaps
// stream and answer but keeps the repeat counts.
void InstallUpdatePhase(DialogAnswer answer, std::FILE* out) {
    State().out = out != nullptr ? out : stdout;
    ConnectUpdateHooks();
    AppFacade::Instance().addVersionManager = [] { AppFacade::Instance().AddManager<VersionManager>(); };
    VersionManager::startGamePhase = [] { AppFacade::Instance().StartUp(false); };
    GameInit::copyPackageDisk = [](std::string packaged, std::string disk,
                                   std::shared_ptr<PackageDiskCopy> result) {
        return VersionManager::CopyPackageDisk(std::move(packaged), std::move(disk), std::move(result));
    };
    MessageBox::responder = [answer](MessageBox& box) { return Ask(box, answer); };
}

// Refers to the shared state, not a copy, so a reference taken early also shows a later give-up.
const std::string& UpdateGaveUp() {
    return State().gaveUp;
}

}  // namespace moonport::app
