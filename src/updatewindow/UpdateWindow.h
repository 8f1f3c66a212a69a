// The update window: the full-screen layout of the update phase (background, logo, status text,
// progress bar, version line), the listener through which the update manager drives it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/widgets/Graphics.h"
#include "update/IUpdater.h"

namespace moonport {

class BundleRequest;

// A component on the root of the window's layout. Its four bound elements are children named in
// the layout's fields ("bg", "version", "progressBar", "progressText": paths below the root,
// each defaulting to its own name); the root also has the children "logo", "remindTxt" and
// "Slider". Main thread only.
class UpdateWindow : public engine::Component, public IUpdater {
  public:
    static constexpr const char* kTypeName = "UpdateWindow";

    engine::Handle<engine::Image> bg;
    engine::Handle<engine::Text> version;
    engine::Handle<engine::Image> progressBar;
    engine::Handle<engine::Text> progressText;
    // The background's bundle, held while the window lives.
    std::shared_ptr<BundleRequest> request;

    // Where the bound elements are, below the root.
    std::string bgPath = "bg";
    std::string versionPath = "version";
    std::string progressBarPath = "progressBar";
    std::string progressTextPath = "progressText";

    void OnStart() override {}
    void OnMessage(const std::string& msg) override;
    // The bar becomes progress x 1266 wide and 16 high; progress is not clamped.
    void OnProgress(float progress) override;
    // The version line becomes "APP: 4.0    RES: " + ver.
    void OnVersion(const std::string& ver) override;
    void OnClear() override {}

    // The last progress shown (0 until the first OnProgress after start).
    float progress() const { return progress_; }

    // Reads the element paths of a layout entry.
    void ApplyFields(const nlohmann::json& fields);

    void Awake() override;
    // Becomes the update manager's listener, empties the bar, loads the background and applies
    // the configuration's logo switch.
    void Start() override;
    // Gives the background's bundle back, and stops being the update manager's listener.
    void OnDestroy() override;
    const char* TypeName() const override { return kTypeName; }

  private:
    void Bind();
    void LoadBackground();
    void ApplyLogoSwitch();

    float progress_ = 0.0f;
};

// Makes "UpdateWindow" known to the layout loader. Safe to call again.
void RegisterUpdateWindow();

// The update manager's window creation: lays out the screen's margins, instantiates the layout
// asset under "UIRoot/RootCanvas/ShowArea" and scales its "bg" child by the interface scale.
// Without the layout asset it logs "没有找到UpdateWindow预设" and answers null (the update goes
// on without a window). With a terminal given to InstallUpdateWindow, the instance also gets a
// TerminalUpdateView writing there.
engine::GameObject* ShowUpdateWindow();

// Registers the components and installs ShowUpdateWindow as the update manager's window
// creation. `terminal` (not owned; null: none) receives the terminal front end's drawing, at
// most every `redrawFrames` frames (0 or less: the "update.terminal_redraw_frames" setting).
void InstallUpdateWindow(std::FILE* terminal = nullptr, int redrawFrames = 0);

}  // namespace moonport
