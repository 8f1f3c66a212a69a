// Utility.MethodSet: engine features the scripts reach through one multiplexed call (the HDR
// flag, a camera's overlay stack, a ray from the pointer, points on the walkable surfaces).
#include <charconv>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "bootconfig/EnvConfig.h"
#include "engine/core/GameObject.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/Navigation.h"
#include "engine/gfx/Physics.h"
#include "ui/Utility.h"

namespace moonport {
namespace {

// Upper limit on the random points case 5 tests in one call, so a centre with no walkable surface
// nearby ends in an empty result, not an endless search.
constexpr int kSampleTries = 30;

// Builds the exception but leaves the throw to the caller, so the index of the failing call is in
// each message and the compiler sees that the path ends there.
std::invalid_argument Bad(int index, const std::string& why) {
    return std::invalid_argument("Utility.MethodSet " + std::to_string(index) + ": " + why);
}

// Reads the whole text as one number. Leading spaces, a leading plus sign, trailing characters and
// values outside the range of T all end in the exception: "12" gives 12, while "12px" stops at the
// p, so ptr is not end.
template <class T>
T Parse(int index, const Utility::MethodParam& param, const char* what) {
    T value{};
    const std::string& text = param.text;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) {
        throw Bad(index, std::string(what) + " '" + text + "' is not " +
                             (std::is_integral_v<T> ? "an integer" : "a number"));
    }
    return value;
}

// Accepts either the pipeline data itself or the camera it belongs to. A dynamic_cast of a null
// pointer gives null, so a missing component falls through both tests to the exception.
engine::CameraPipelineData& PipelineData(int index, const Utility::MethodParam& param) {
    if (auto* data = dynamic_cast<engine::CameraPipelineData*>(param.component)) {
        return *data;
    }
    if (auto* camera = dynamic_cast<engine::Camera*>(param.component)) {
        return engine::CameraPipelineData::Of(*camera);
    }
    throw Bad(index, "the first argument is not a camera's pipeline data");
}

// The pointer: the first touch, else the mouse.
engine::Vector2 PointerPosition() {
    if (engine::Input::touchCount() > 0) {
        return engine::Input::GetTouch(0).position;
    }
    return engine::Input::mousePosition();
}

// A uniformly random point inside the unit sphere (a fixed sequence, so that runs repeat).
engine::Vector3 InsideUnitSphere() {
    // The generator is static, so successive calls continue one sequence and do not start it
    // again. Reseeding per call would make each sampling loop test the same point over and over.
    static std::mt19937 random(0x5eed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (;;) {
        const engine::Vector3 p{unit(random), unit(random), unit(random)};
        // Points of the surrounding cube that lie outside the sphere are drawn again, which keeps
        // the density even. The sphere fills about 52% of the cube, so a point takes about two
        // draws on average.
        if (engine::Vector3::Dot(p, p) <= 1.0f) {
            return p;
        }
    }
}

}  // namespace

Utility::MethodResult Utility::MethodSet(int index, const MethodParam& param1, const MethodParam& param2,
                                         const MethodParam& param3, const MethodParam& param4) {
    // Logged before any argument is checked, so calls that go on to throw leave a trace too. The
    // texts are joined without separators.
    engine::Log::Info(std::to_string(index) + param1.text + param2.text + param3.text + param4.text);
    switch (index) {
        case 1:
            return static_cast<std::int64_t>(EnvConfig::Instance != nullptr ? EnvConfig::Instance->enableHDR
                                                                            : 0);
        case 2: {
            engine::CameraPipelineData& data = PipelineData(index, param1);
            const int position = Parse<int>(index, param2, "the position");
            auto* camera = dynamic_cast<engine::Camera*>(param3.component);
            if (camera == nullptr) {
                throw Bad(index, "the third argument is not a camera");
            }
            auto& stack = data.cameraStack;
            data.stack();
            if (position < 0) {
                throw Bad(index, "the position " + param2.text + " is negative");
            }
            // A position below the count puts the camera in front of the one now there; any other
            // leaves the stack as it is. The cast keeps the comparison signed.
            if (position < static_cast<int>(stack.size())) {
                stack.insert(stack.begin() + position, engine::Handle<engine::Camera>(camera));
            }
            return std::monostate{};
        }
        case 3: {
            engine::CameraPipelineData& data = PipelineData(index, param1);
            data.stack();
            auto& stack = data.cameraStack;
            for (auto it = stack.begin(); it != stack.end(); ++it) {
                // Handles that no longer give a camera are skipped before the name is read.
                if (engine::Camera* camera = it->get(); camera != nullptr && camera->name() == param2.text) {
                    // The erase invalidates the iterator, so the loop has to end here. Only the
                    // first camera with the name goes; a second one of that name stays.
                    stack.erase(it);
                    break;
                }
            }
            return std::monostate{};
        }
        case 4: {
            const int distance = Parse<int>(index, param1, "the distance");
            engine::Camera* camera = engine::Camera::main();
            if (camera == nullptr) {
                throw Bad(index, "there is no main camera");
            }
            const engine::Vector2 pointer = PointerPosition();
            const engine::Ray ray = camera->ScreenPointToRay({pointer.x, pointer.y, 0});
            engine::RaycastHit hit;
            // The distance limits the ray's length. When nothing is hit the script gets the empty
            // result, not a zero point that it could mistake for a real hit.
            if (engine::Physics::Raycast(ray.origin, ray.direction, &hit, static_cast<float>(distance))) {
                return hit.point;
            }
            return std::monostate{};
        }
        case 5: {
            if (!param1.vector) {
                throw Bad(index, "the first argument is not a Vector3");
            }
            const float radius = Parse<float>(index, param2, "the radius");
            const int distance = Parse<int>(index, param3, "the distance");
            for (int i = 0; i < kSampleTries; ++i) {
                // Scales the unit offset by the radius around the centre: with radius 4, the
                // offset (0.5, 0, -0.5) becomes (2, 0, -2).
                const engine::Vector3 point = *param1.vector + InsideUnitSphere() * radius;
                engine::NavMeshHit hit;
                // The first point that finds a surface ends the search. The result is the position
                // on that surface, not the random point itself.
                if (engine::NavMesh::SamplePosition(point, hit, static_cast<float>(distance),
                                                    engine::NavMesh::AllAreas)) {
                    return hit.position;
                }
            }
            return std::monostate{};
        }
        // An unknown index is no error: it is logged above and gives the empty result.
        default:
            return std::monostate{};
    }
}

}  // namespace moonport
