// Wires the screen effects and the pictures into the program.
//
// InstallRender: the blur and flare shaders, the scene-file types of the render core
// ("Camera", "MeshFilter", "MeshRenderer", "BoxCollider", "SphereCollider") and of the effects
// ("BlurImg", "FlareSource", "FlareBatch"), the dual blur feature in the render pipeline (its
// settings read from the pipeline settings asset the first time the blur is shown), and asset
// loads for flare atlases and materials through the asset manager.
//
// InstallPictures: the run's --capture DIR, --capture-frames LIST and --window options; frames
// are then drawn only when one of them (or a reader of a render texture) takes the picture.
#pragma once

#include <string>

namespace moonport {

void InstallRender();

struct PictureOptions {
    std::string captureDirectory;  // empty: no captures
    std::string captureFrames;     // "1,30,60-90"; empty: every 60th frame
    bool window = false;
};

// Throws std::invalid_argument for a bad frame list and std::runtime_error when the capture
// directory or the window cannot be made.
void InstallPictures(const PictureOptions& options);
// At the end of the run: warns naming each listed capture frame the run did not reach.
void FinishPictures();

}  // namespace moonport
