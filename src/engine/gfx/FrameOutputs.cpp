/*
 * Writes chosen frames to PNG files and finds the image a window should show. InstallCapture
 * registers a frame output that, on a wanted frame, saves the screen image and then the cameras'
 * target textures. Written paths and still-awaited frame numbers live in two process-wide lists
 * shared by all captures, without locking. ReportMissedCaptures empties the awaited list, so it
 * belongs after the last frame.
 */
#include "engine/gfx/FrameOutputs.h"

#include <cctype>
#include <charconv>
#include <set>
#include <stdexcept>

#include "engine/core/Application.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/core/Time.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/ImageFile.h"
#include "engine/gfx/RenderPipeline.h"

namespace engine::render {
namespace {

std::vector<std::filesystem::path>& Files() {
    static std::vector<std::filesystem::path> files;
    return files;
}

// The listed frames of the captures installed so far that have not been written yet.
std::set<long long>& Pending() {
    static std::set<long long> frames;
    return frames;
}

// "UI Root/2" becomes "UI_Root_2", and an empty name "camera". The cast matters because isalnum is
// undefined for negative char values.
std::string SafeName(const std::string& name) {
    std::string out = name.empty() ? "camera" : name;
    for (char& c : out) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
            c = '_';
        }
    }
    return out;
}

// The whole item must be consumed, so "", "12x", " 5" and numbers too large for long long are
// rejected along with 0.
long long ParseNumber(std::string_view item, std::string_view whole) {
    long long v = 0;
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
    if (ec != std::errc() || end != item.data() + item.size() || v < 1) {
        throw std::invalid_argument("bad frame '" + std::string(item) + "' in '" + std::string(whole) +
                                    "' (frames are numbers from 1, or ranges A-B)");
    }
    return v;
}

// The path is listed only once WritePng has returned; a write that throws leaves no entry.
void Write(const RenderTexture& image, const std::filesystem::path& path) {
    WritePng(image, path);
    Files().push_back(path);
    Log::Info("[Render] Wrote '" + path.string() + "'.");
}

}  // namespace

// Order and duplicates are kept: "3,1-3" gives 3, 1, 2, 3. The loop also runs when start equals
// the size, so an empty list or a trailing comma yields an empty item, which ParseNumber rejects.
std::vector<long long> ParseFrameList(std::string_view list) {
    std::vector<long long> frames;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        std::string_view item =
            list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // A leading dash counts as a range with an empty start, so "-5" fails in ParseNumber;
        // "1-2-3" fails on its second half, "2-3".
        if (std::size_t dash = item.find('-'); dash != std::string_view::npos) {
            long long a = ParseNumber(item.substr(0, dash), list);
            long long b = ParseNumber(item.substr(dash + 1), list);
            // Bounds one range to 100001 frames, since each becomes a list entry.
            if (b < a || b - a > 100000) {
                throw std::invalid_argument("bad frame range '" + std::string(item) + "' in '" +
                                            std::string(list) + "'");
            }
            for (long long f = a; f <= b; ++f) {
                frames.push_back(f);
            }
        } else {
            frames.push_back(ParseNumber(item, list));
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return frames;
}

int InstallCapture(const CaptureOptions& options) {
    std::error_code ec;
    std::filesystem::create_directories(options.directory, ec);
    // This check decides, not `ec`: an existing directory is fine, while a plain file at that path
    // throws.
    if (!std::filesystem::is_directory(options.directory)) {
        throw std::runtime_error("Failed to capture into '" + options.directory.string() +
                                 "': the directory cannot be made.");
    }
    // Captures by interval list no frames, so they add nothing here and are never reported as
    // missed.
    Pending().insert(options.frames.begin(), options.frames.end());
    // Holds its own copy of the options because it outlives this call. With no list and `every` at
    // 60 it accepts frames 60, 120 and so on; `every` of 0 or less accepts none, and is tested
    // first to avoid a modulo by zero.
    auto wanted = [options] {
        const long long frame = Time::frameCount();
        return options.frames.empty()
                   ? options.every > 0 && frame % options.every == 0
                   : std::find(options.frames.begin(), options.frames.end(), frame) != options.frames.end();
    };
    return RenderPipeline::AddFrameOutput(
        [options, wanted] {
            if (!wanted()) {
                return;
            }
            const long long frame = Time::frameCount();
            // Erased before writing, so a frame whose write throws still counts as reached. When
            // two captures list the same frame, the first to run clears it for both.
            Pending().erase(frame);
            char number[32];
            // Frame 7 gives "frame-00007"; longer numbers are not cut, and the largest long long
            // still fits the buffer.
            std::snprintf(number, sizeof number, "frame-%05lld", frame);
            // A frame in which nothing drew to the screen shows what a screen would: its background.
            RenderPipeline::ClearScreenOnce();
            Write(ScreenImage(), options.directory / (std::string(number) + "-screen.png"));
            // Cameras without a target texture draw into the screen image, which is already saved
            // above.
            for (Camera* camera : Camera::allCameras()) {
                if (camera->targetTexture()) {
                    Write(*camera->targetTexture(),
                          options.directory /
                              (std::string(number) + "-" + SafeName(camera->gameObject()->name()) + ".png"));
                }
            }
        },
        wanted);
}

const std::vector<std::filesystem::path>& CapturedFiles() {
    return Files();
}

std::vector<long long> ReportMissedCaptures() {
    // Copied from a set, so the frames come out ascending and without duplicates; clearing it
    // makes a second call answer an empty list.
    std::vector<long long> missed(Pending().begin(), Pending().end());
    Pending().clear();
    if (!missed.empty()) {
        std::string list;
        for (long long frame : missed) {
            list += (list.empty() ? "" : ", ") + std::to_string(frame);
        }
        Log::Warning("[Render] Failed to capture frame" + std::string(missed.size() == 1 ? " " : "s ") +
                     list + ": the run ended after frame " + std::to_string(Time::frameCount()) + ".");
    }
    return missed;
}

// The first match in drawing order wins. The pointer is borrowed from the camera's target or the
// screen image. HasScreenImage is asked first because ScreenImage would create the image.
const RenderTexture* InterfaceImage() {
    for (Camera* camera : Camera::allCameras()) {
        if (camera->gameObject()->name() == "UIRoot") {
            return &camera->colorTarget();
        }
    }
    return HasScreenImage() ? &ScreenImage() : nullptr;
}

}  // namespace engine::render
