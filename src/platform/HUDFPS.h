// Frame-rate readout in the bottom-left corner: the rate over the last update interval and its
// average over about ten seconds, and the count of frames that missed their budget.
#pragma once

#include <string>
#include <vector>

#include "engine/core/Component.h"
#include "engine/widgets/Gui.h"

namespace moonport {

class HUDFPS : public engine::Component {
  public:
    float f_UpdateInterval = 0.5f;
    // Real time (seconds since start) of the next update of the readout.
    double timePassed = 0;
    int frameCount_ = 0;
    float fps_ = 0;
    bool isCalcAve = true;
    int ind = -1;
    int arrLen = 0;
    // The last arrLen rates; -1 marks a slot not filled yet.
    std::vector<float> fpsArr;
    float aveFPS = 0;
    engine::GuiStyle guiSty;

    void Start() override;
    void Update() override;
    void OnGUI() override;
    // "FPS:<rate> , <average>", one decimal each.
    std::string Text() const;
    // "late:<frames>": the frames whose work took longer than the frame budget (1 / the target
    // frame rate); drawn above the rate once there is one.
    std::string LateText() const;
    const char* TypeName() const override { return "HUDFPS"; }
};

}  // namespace moonport
