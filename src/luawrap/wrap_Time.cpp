// The script class "Time": the frame loop's clock (frame time, scaled and unscaled time, the time
// scale, the physics step, the frame counter).
#include <cstdint>

#include "engine/core/Time.h"
#include "lua/bind/Binding.h"

namespace moonport {

const lua::bind::ClassInfo& WrapTime() {
    using engine::Time;
    using D = lua::bind::Def<>;
    static const lua::bind::ClassInfo info = D::StaticClass(
        "Time",
        {
            D::StaticReadOnly("deltaTime", &Time::deltaTime),
            D::StaticReadOnly("unscaledDeltaTime", &Time::unscaledDeltaTime),
            D::StaticProperty("timeScale", &Time::timeScale, [](float scale) { Time::SetTimeScale(scale); }),
            D::StaticReadOnly("fixedDeltaTime", &Time::fixedDeltaTime),
            D::StaticReadOnly("time", &Time::time),
            D::StaticReadOnly("unscaledTime", &Time::unscaledTime),
            D::StaticReadOnly("realtimeSinceStartup", &Time::realtimeSinceStartup),
            D::StaticReadOnly("timeSinceLevelLoad", &Time::timeSinceLevelLoad),
            D::StaticReadOnly("frameCount", [] { return static_cast<std::int64_t>(Time::frameCount()); }),
        });
    return info;
}

}  // namespace moonport
