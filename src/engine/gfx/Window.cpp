// The live window: shows the interface image every frame and turns the window's events into the
// engine's input (see FrameOutputs.h).
#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/core/Application.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "engine/gfx/FrameOutputs.h"
#include "engine/gfx/RenderPipeline.h"
#include "engine/gfx/RenderTexture.h"

namespace engine::render {
namespace {

// One window event waiting to reach the input. Positions are window pixels from the top-left
// corner; a finger's are fractions of the window.
struct Pending {
    enum Kind { MouseMove, MouseButton, Wheel, FingerSet, FingerUp, Key, Resize } kind = MouseMove;
    float x = 0, y = 0;
    int id = 0;  // mouse button (0 left, 1 right, 2 middle) or finger
    bool down = false;
    bool fingerDown = false;  // a finger's first contact
    std::string key;

    bool pointer() const {
        return kind == MouseMove || kind == MouseButton || kind == FingerSet || kind == FingerUp;
    }
    bool edge() const { return kind == MouseButton || kind == FingerUp || (kind == FingerSet && fingerDown); }
};

struct Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int textureW = 0, textureH = 0;
    int outputId = 0;
    std::string title;
    std::deque<Pending> pending;
    // SDL's finger ids -> the small finger numbers the input uses (the lowest free one).
    std::map<SDL_FingerID, int> fingers;
    // The readout in the title: frames shown since the last update of it.
    std::chrono::steady_clock::time_point readoutSince{};
    int readoutFrames = 0;

    void Close() {
        if (texture != nullptr) {
            SDL_DestroyTexture(texture);
        }
        if (renderer != nullptr) {
            SDL_DestroyRenderer(renderer);
        }
        if (window != nullptr) {
            SDL_DestroyWindow(window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
        texture = nullptr;
        renderer = nullptr;
        window = nullptr;
        textureW = textureH = 0;
        pending.clear();
        fingers.clear();
    }
};

Window& TheWindow() {
    static Window w;
    return w;
}

// The input's name of a key: SDL's name in lower case with '_' for spaces ("return", "escape",
// "left", "a", "left_shift"); the phone's back key is "escape", as on the devices.
std::string KeyName(SDL_Keycode key) {
    if (key == SDLK_AC_BACK) {
        return "escape";
    }
    std::string name = SDL_GetKeyName(key);
    for (char& c : name) {
        c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

int FingerNumber(Window& w, SDL_FingerID id, bool create) {
    if (auto it = w.fingers.find(id); it != w.fingers.end()) {
        return it->second;
    }
    if (!create) {
        return -1;
    }
    int number = 0;
    while (
        std::any_of(w.fingers.begin(), w.fingers.end(), [number](auto& f) { return f.second == number; })) {
        ++number;
    }
    w.fingers[id] = number;
    return number;
}

void Queue(Window& w, const SDL_Event& event) {
    Pending p;
    switch (event.type) {
        case SDL_QUIT:
            Application::Instance().Quit();
            return;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                Application::Instance().Quit();
            } else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                p.kind = Pending::Resize;
                p.x = static_cast<float>(event.window.data1);
                p.y = static_cast<float>(event.window.data2);
                w.pending.push_back(p);
            }
            return;
        case SDL_MOUSEMOTION:
            if (event.motion.which == SDL_TOUCH_MOUSEID) {
                return;  // SDL's mouse copy of a finger: the finger itself counts
            }
            p.kind = Pending::MouseMove;
            p.x = static_cast<float>(event.motion.x);
            p.y = static_cast<float>(event.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (event.button.which == SDL_TOUCH_MOUSEID) {
                return;
            }
            p.kind = Pending::MouseButton;
            p.id = event.button.button == SDL_BUTTON_LEFT     ? 0
                   : event.button.button == SDL_BUTTON_RIGHT  ? 1
                   : event.button.button == SDL_BUTTON_MIDDLE ? 2
                                                              : -1;
            if (p.id < 0) {
                return;
            }
            p.down = event.type == SDL_MOUSEBUTTONDOWN;
            p.x = static_cast<float>(event.button.x);
            p.y = static_cast<float>(event.button.y);
            break;
        case SDL_MOUSEWHEEL: {
            if (event.wheel.which == SDL_TOUCH_MOUSEID) {
                return;
            }
            const float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            p.kind = Pending::Wheel;
            p.x = flip * static_cast<float>(event.wheel.x);
            p.y = flip * static_cast<float>(event.wheel.y);
            break;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
            p.kind = Pending::FingerSet;
            p.fingerDown = event.type == SDL_FINGERDOWN || w.fingers.count(event.tfinger.fingerId) == 0;
            p.id = FingerNumber(w, event.tfinger.fingerId, true);
            p.x = event.tfinger.x;
            p.y = event.tfinger.y;
            break;
        case SDL_FINGERUP:
            p.kind = Pending::FingerUp;
            p.id = FingerNumber(w, event.tfinger.fingerId, false);
            if (p.id < 0) {
                return;
            }
            w.fingers.erase(event.tfinger.fingerId);
            break;
        case SDL_KEYDOWN:
            if (event.key.repeat != 0) {
                return;
            }
            p.kind = Pending::Key;
            p.key = KeyName(event.key.keysym.sym);
            break;
        default:
            return;
    }
    w.pending.push_back(std::move(p));
}

// The queued events reach the input for the next frame. A press and the release after it (or
// two presses of fingers) never share a frame: the frame would see neither. So once a pointer
// went down or up, the pointer events after it wait for the next frame; keys and the wheel go
// through in order with them.
void Deliver(Window& w) {
    auto& app = Application::Instance();
    int ww = 1, wh = 1;
    SDL_GetWindowSize(w.window, &ww, &wh);
    bool edge = false;
    while (!w.pending.empty()) {
        Pending& p = w.pending.front();
        if (p.pointer() && edge) {
            break;
        }
        const float sw = static_cast<float>(app.screenWidth());
        const float sh = static_cast<float>(app.screenHeight());
        // Window pixels from the top-left corner -> screen pixels from the bottom-left corner.
        auto screen = [&](float x, float y) {
            return Vector2{x * sw / static_cast<float>(std::max(ww, 1)),
                           sh - y * sh / static_cast<float>(std::max(wh, 1))};
        };
        switch (p.kind) {
            case Pending::MouseMove:
                Input::SetMousePosition(screen(p.x, p.y));
                break;
            case Pending::MouseButton:
                Input::SetMousePosition(screen(p.x, p.y));
                Input::SetMouseButton(p.id, p.down);
                break;
            case Pending::Wheel:
                Input::Scroll({p.x, p.y});
                break;
            case Pending::FingerSet:
                Input::SetTouch(Touch{p.id, Vector2{p.x * sw, sh - p.y * sh}, 1});
                break;
            case Pending::FingerUp:
                Input::RemoveTouch(p.id);
                break;
            case Pending::Key:
                Input::PressKey(p.key);
                break;
            case Pending::Resize:
                if (p.x >= 1 && p.y >= 1) {
                    app.SetScreenSize(static_cast<int>(p.x), static_cast<int>(p.y));
                    ww = static_cast<int>(p.x);
                    wh = static_cast<int>(p.y);
                }
                break;
        }
        edge = edge || p.edge();
        w.pending.pop_front();
    }
}

void UpdateReadout(Window& w) {
    ++w.readoutFrames;
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - w.readoutSince).count();
    if (seconds < 0.5) {
        return;
    }
    char text[160];
    const long long late = Application::Instance().lateFrames();
    std::snprintf(text, sizeof text, "%s · %.1f fps%s", w.title.c_str(), w.readoutFrames / seconds,
                  late > 0 ? (", " + std::to_string(late) + " late").c_str() : "");
    SDL_SetWindowTitle(w.window, text);
    w.readoutSince = now;
    w.readoutFrames = 0;
}

void Present(Window& w) {
    if (const RenderTexture* image = InterfaceImage()) {
        if (w.texture == nullptr || w.textureW != image->width() || w.textureH != image->height()) {
            if (w.texture != nullptr) {
                SDL_DestroyTexture(w.texture);
            }
            // RGBA bytes in memory order.
            w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING,
                                          image->width(), image->height());
            if (w.texture == nullptr) {
                throw std::runtime_error(std::string("the window's picture cannot be made: ") +
                                         SDL_GetError());
            }
            w.textureW = image->width();
            w.textureH = image->height();
        }
        SDL_UpdateTexture(w.texture, nullptr, image->pixels(), image->width() * 4);
        SDL_RenderClear(w.renderer);
        SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
        SDL_RenderPresent(w.renderer);
    }
    UpdateReadout(w);
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        Queue(w, event);
    }
    Deliver(w);
}

}  // namespace

int InstallWindow(const std::string& title) {
    Window& w = TheWindow();
    if (w.window != nullptr) {
        return w.outputId;
    }
    // The phone's way: a finger is a finger, not also a mouse.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        throw std::runtime_error(std::string("Failed to open a window: ") + SDL_GetError() +
                                 " (is there a display? DISPLAY or WAYLAND_DISPLAY names it).");
    }
    // Without a display SDL falls back to a window nobody sees: a player would be left with nothing
    // on the screen. Such a driver is used only when SDL_VIDEODRIVER asks for it by name.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    const bool unseen =
        driver != nullptr && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
    if (unseen && (asked == nullptr || SDL_strcasecmp(asked, driver) != 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw std::runtime_error(
            "Failed to open a window: there is no display (DISPLAY or WAYLAND_DISPLAY names it; SDL "
            "offered only its invisible '" +
            std::string(driver) + "' driver).");
    }
    auto& app = Application::Instance();
    w.window = SDL_CreateWindow(title.c_str(), 0, 0, std::max(1, app.screenWidth()),
                                std::max(1, app.screenHeight()), SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (w.window != nullptr) {
        w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (w.window == nullptr || w.renderer == nullptr) {
        const std::string why = SDL_GetError();
        w.Close();
        throw std::runtime_error("Failed to open a window: " + why + ".");
    }
    // The window manager may have given another size than asked for: that is the screen now.
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w.window, &ww, &wh);
    if (ww > 0 && wh > 0) {
        app.SetScreenSize(ww, wh);
    }
    SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
    SDL_RenderClear(w.renderer);
    SDL_RenderPresent(w.renderer);
    app.SetBatchMode(false);
    w.title = title;
    w.readoutSince = std::chrono::steady_clock::now();
    w.readoutFrames = 0;
    w.outputId = RenderPipeline::AddFrameOutput([] {
        Window& window = TheWindow();
        if (window.window == nullptr) {
            return;
        }
        try {
            Present(window);
        } catch (const std::exception& e) {
            // A window that cannot show the game ends the run: it must not go on unseen.
            window.Close();
            Application::Instance().Quit(1);
            throw std::runtime_error(std::string("show the frame in the window: ") + e.what());
        }
    });
    return w.outputId;
}

bool WindowOpen() {
    return TheWindow().window != nullptr;
}

void CloseWindow() {
    Window& w = TheWindow();
    if (w.outputId != 0) {
        RenderPipeline::RemoveCallback(w.outputId);
        w.outputId = 0;
    }
    w.Close();
    Application::Instance().SetBatchMode(true);
}

}  // namespace engine::render
