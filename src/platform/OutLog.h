// On-screen error console: keeps the last error and exception lines of the log and shows them
// (or the time-stamped log lines) in a window on demand; four fingers open the scripts' GM window.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/core/Component.h"
#include "engine/core/Math.h"

namespace moonport {

class OutLog : public engine::Component {
  public:
    static constexpr std::size_t kMaxLines = 21;

    // When set, nothing is recorded.
    static inline bool isNotPrintAndRecord = false;
    // Recorded lines, oldest first.
    static inline std::deque<std::string> lines_;
    static inline std::string strBuild = [] {
        std::string s;
        s.reserve(512);
        return s;
    }();

    // Records one line made of the parts joined by ", "; the oldest line goes beyond kMaxLines.
    static void Log(std::initializer_list<std::string_view> objs);

    bool WindowSwitch = false;
    engine::Rect windowRect;
    engine::Vector2 pos{0, 0};
    int btn1W = 120;
    int btn1H = 40;
    int fontSize = 26;
    // true shows the error page, false the log page.
    bool state = true;

    void Awake() override;
    void Start() override;
    void Update() override;
    void OnGUI() override;
    void OnDestroy() override;
    const char* TypeName() const override { return "OutLog"; }

  private:
    void DrawWindow(int id);

    int listenerId_ = 0;
};

}  // namespace moonport
