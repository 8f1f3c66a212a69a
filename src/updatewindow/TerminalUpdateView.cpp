/*
 * Draws an update window's state as one line of text, for runs without graphics. Each frame Update
 * samples the window and the running download into latest_, and draws it if it differs from drawn_
 * and the frame and time limits allow. LateUpdate only refreshes latest_, and OnDestroy draws what
 * is still outstanding, regardless of the limits. A sample that finds no window leaves latest_
 * alone, so the last known state can still be drawn after the window is gone.
 */
#include "updatewindow/TerminalUpdateView.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "download/Downloader.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Time.h"
#include "update/VersionManager.h"
#include "updatewindow/Defaults.h"
#include "updatewindow/UpdateWindow.h"

namespace moonport {

TerminalUpdateView::TransferSource TerminalUpdateView::transferSource =
    TerminalUpdateView::UpdateManagerTransfer;

std::optional<TerminalUpdateView::Transfer> TerminalUpdateView::UpdateManagerTransfer() {
    VersionManager* manager = VersionManager::Instance();
    if (manager == nullptr) {
        return std::nullopt;
    }
    // The main queue is asked before the patch queue, and the first one running with a known size
    // is reported; the two are not added up.
    for (const Downloader* queue : {manager->downloader(), manager->patchDownloader()}) {
        if (queue != nullptr && queue->isRunning() && queue->size > 0) {
            return Transfer{queue->position, queue->size, queue->speed};
        }
    }
    return std::nullopt;
}

// The frame limit is raised to at least 1. lineSeconds_ reads inPlace_, so inPlace_ must stay
// declared before it in the class. In place there is no time limit; otherwise the default of 1000
// ms gives 1.0 second.
TerminalUpdateView::TerminalUpdateView(std::FILE* out, int redrawFrames, std::optional<bool> inPlace)
    : out_(out),
      redrawFrames_(std::max(1, redrawFrames)),
      inPlace_(inPlace.value_or(out != nullptr && ::isatty(::fileno(out)) == 1)),
      lineSeconds_(
          inPlace_ ? 0.0
                   : static_cast<double>(engine::BuildSettings::GetInt(
                         update_window_defaults::kFileLineMsSetting, update_window_defaults::kFileLineMs)) /
                         1000.0) {}

std::string TerminalUpdateView::Render(const Snapshot& s, int barWidth) {
    // During a transfer the bar and the percentage follow its bytes, so they agree with the byte
    // counts beside them; otherwise they show the phase's progress.
    float progress = s.progress;
    if (s.transfer && s.transfer->size > 0) {
        progress = static_cast<float>(static_cast<double>(s.transfer->position) /
                                      static_cast<double>(s.transfer->size));
    }
    // Clamping does not remove NaN, so a value that is not finite is shown as 0; this also keeps
    // both string lengths below from going negative.
    const float shown = std::isfinite(progress) ? std::clamp(progress, 0.0f, 1.0f) : 0.0f;
    const int filled = static_cast<int>(std::lround(shown * static_cast<float>(barWidth)));
    std::string line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(barWidth - filled), '-') + "] ";
    // Rounded down, so 100% appears only at the end: 0.995 shows 99% although the 24-character bar
    // is already full. The small addition keeps a product just under a whole number from losing a
    // percent.
    const std::string percent = std::to_string(static_cast<int>(std::floor(shown * 100.0f + 1e-3f))) + "%";
    // Pads to four characters so the text after it does not shift: "5%" gets two spaces, "100%"
    // none. The min keeps the unsigned subtraction from wrapping.
    line += std::string(4 - std::min<std::size_t>(4, percent.size()), ' ') + percent;
    if (s.transfer) {
        line += "  downloading " + Downloader::GetDisplaySize(s.transfer->position) + " / " +
                Downloader::GetDisplaySize(s.transfer->size) + "  " +
                Downloader::GetDisplaySpeed(s.transfer->speed);
    }
    if (!s.status.empty()) {
        line += " | " + s.status;
    }
    if (!s.version.empty()) {
        line += " | " + s.version;
    }
    return line;
}

void TerminalUpdateView::SetWindow(UpdateWindow* window) {
    window_ = engine::Handle<UpdateWindow>(window);
}

std::optional<TerminalUpdateView::Snapshot> TerminalUpdateView::Sample() {
    // An empty handle is looked up again at each sample, so the window may be added to the object
    // after this component.
    if (!window_) {
        if (UpdateWindow* own = gameObject()->GetComponent<UpdateWindow>()) {
            window_ = engine::Handle<UpdateWindow>(own);
        }
    }
    UpdateWindow* window = window_.get();
    if (window == nullptr) {
        return std::nullopt;
    }
    Snapshot s;
    if (engine::Text* text = window->progressText.get()) {
        s.status = text->text();
    }
    s.progress = window->progress();
    if (engine::Text* text = window->version.get()) {
        s.version = text->text();
    }
    if (transferSource) {
        s.transfer = transferSource();
    }
    return s;
}

// Callers must have checked out_ for null. The snapshot, frame and time stored here are what
// Update measures the next redraw against.
void TerminalUpdateView::Draw(const Snapshot& snapshot) {
    const std::string line = Render(snapshot, update_window_defaults::kTerminalBarWidth);
    if (inPlace_) {
        // Back to the line start, the new text, then clear what a longer old line left behind.
        std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    } else {
        std::fprintf(out_, "%s\n", line.c_str());
    }
    // The in-place line has no newline, so without a flush it could stay in the stream's buffer.
    std::fflush(out_);
    drawn_ = snapshot;
    drawnFrame_ = frame_;
    drawnTime_ = engine::Time::realtimeSinceStartup();
    ++draws_;
}

void TerminalUpdateView::LateUpdate() {
    if (out_ == nullptr) {
        return;
    }
    if (auto snapshot = Sample()) {
        latest_ = std::move(snapshot);
    }
}

void TerminalUpdateView::Update() {
    ++frame_;
    if (out_ == nullptr) {
        return;
    }
    if (auto snapshot = Sample()) {
        latest_ = std::move(snapshot);
    }
    if (!latest_ || latest_ == drawn_) {
        return;
    }
    // The first draw is immediate; later ones need both limits: with 6 frames, a line drawn at
    // frame 10 is followed at frame 16 at the earliest. A change held back is not lost, as latest_
    // keeps differing from drawn_ until a later frame draws it.
    if (draws_ == 0 || (frame_ - drawnFrame_ >= redrawFrames_ &&
                        engine::Time::realtimeSinceStartup() - drawnTime_ >= lineSeconds_)) {
        Draw(*latest_);
    }
}

void TerminalUpdateView::OnDestroy() {
    if (out_ == nullptr) {
        return;
    }
    // The window usually goes first, in the same destruction; then its last sample stands.
    if (auto snapshot = Sample()) {
        latest_ = std::move(snapshot);
    }
    if (latest_ && latest_ != drawn_) {
        Draw(*latest_);
    }
    // Ends the in-place line so that later output starts on a line of its own; if nothing was
    // drawn, no blank line is left.
    if (inPlace_ && draws_ > 0) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}

}  // namespace moonport
