// Where finished frames go: PNG captures at chosen frames, and a real window (SDL2) showing the
// interface camera's image and taking the player's input (Window.cpp). Both run as frame outputs
// of the render pipeline, after the cameras and the immediate-mode layer have drawn.
//
// A capture writes, for each listed frame N, "frame-N-screen.png" (the screen image; where
// nothing drew, the background a screen shows) and "frame-N-<camera>.png" for every camera with a target
// texture (camera names with characters other than letters, digits, '-' and '_' have them replaced).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class RenderTexture;

namespace render {

struct CaptureOptions {
    std::filesystem::path directory;
    // Frames (Time::frameCount) to capture; empty: every `every`-th frame.
    std::vector<long long> frames;
    long long every = 60;
};

// Parses "1,30,60-90" (numbers and inclusive ranges, at least 1). Throws std::invalid_argument
// with a message naming the bad item.
std::vector<long long> ParseFrameList(std::string_view list);

// Starts capturing. Answers the frame-output id (RenderPipeline::RemoveCallback ends it).
int InstallCapture(const CaptureOptions& options);
// Every file written so far, in order.
const std::vector<std::filesystem::path>& CapturedFiles();
// At the end of a run: warns naming each listed frame that no frame reached, and answers them.
std::vector<long long> ReportMissedCaptures();

// The image the window shows: the colour target of the camera named "UIRoot", else the screen
// image; null when neither exists yet.
const RenderTexture* InterfaceImage();

// Opens a resizable window titled `title`, the size of the screen, and from then on shows the
// interface image after every frame. The window is the player's input: the mouse (position,
// buttons, wheel as scroll) and fingers become the input's pointers, positions turned to screen
// pixels from the bottom-left corner; a pressed key goes in under its name (SDL's name in lower
// case, spaces as '_': "return", "escape", "left", "a"; the back key is "escape"); a resize
// changes the screen size; closing the window quits the application. The events of one frame
// reach the input before the next frame starts, a press and its release in different frames.
// The title shows the frames per second and the frames that missed their budget. Throws
// std::runtime_error when no display can be opened; a window that fails later quits the
// application with status 1. Answers the frame-output id.
int InstallWindow(const std::string& title);
// Whether the window is open.
bool WindowOpen();
// Closes the window (if open) and stops showing frames.
void CloseWindow();

}  // namespace render
}  // namespace engine
