// The update window drawn on a terminal for headless runs: the status text, a progress bar with
// the bytes fetched and the speed, and the version line, as the window on its object shows them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"

namespace moonport {

class UpdateWindow;

// A component next to an UpdateWindow. Each frame it reads what the window shows and redraws
// when that changed, at most every `redrawFrames` frames; a last redraw happens when it is
// destroyed. On a terminal it redraws one line in place; into a file or pipe it writes a line per
// redraw, at most one every "update.terminal_file_line_ms" (of the app's clock).
class TerminalUpdateView : public engine::Component {
  public:
    static constexpr const char* kTypeName = "TerminalUpdateView";

    struct Transfer {
        std::int64_t position = 0;  // bytes fetched
        std::int64_t size = 0;      // bytes to fetch
        float speed = 0;            // bytes per second
        bool operator==(const Transfer&) const = default;
    };
    // What a redraw shows.
    struct Snapshot {
        std::string status;
        float progress = 0;
        std::string version;
        std::optional<Transfer> transfer;
        bool operator==(const Snapshot&) const = default;
    };

    // The running download, if any. The default reads the update manager's download queues.
    using TransferSource = std::function<std::optional<Transfer>()>;
    static TransferSource transferSource;
    static std::optional<Transfer> UpdateManagerTransfer();

    // `out` is not owned and must outlive the component. `inPlace` defaults to whether `out` is
    // a terminal.
    TerminalUpdateView(std::FILE* out, int redrawFrames, std::optional<bool> inPlace = std::nullopt);

    // One line: "[####----]  50%  1.00MB / 2.00MB  512.00KB/s | status | version"; the bytes and
    // speed only while a download runs, the bar clamped to 0..1.
    static std::string Render(const Snapshot& snapshot, int barWidth);

    // The window whose content is drawn: the one on this object unless set.
    void SetWindow(UpdateWindow* window);
    int drawCount() const { return draws_; }

    void Update() override;
    // Samples again after the frame's routines: a window they change and then destroy in the
    // same frame is drawn as it ended.
    void LateUpdate() override;
    void OnDestroy() override;
    const char* TypeName() const override { return kTypeName; }

  private:
    std::optional<Snapshot> Sample();
    void Draw(const Snapshot& snapshot);

    std::FILE* out_;
    int redrawFrames_;
    bool inPlace_;
    engine::Handle<UpdateWindow> window_;
    std::optional<Snapshot> drawn_;
    std::optional<Snapshot> latest_;  // sampled, maybe not drawn yet
    std::int64_t frame_ = 0;
    std::int64_t drawnFrame_ = 0;
    double drawnTime_ = 0;
    double lineSeconds_ = 0;  // into a file: the fewest seconds between two lines
    int draws_ = 0;
};

}  // namespace moonport
